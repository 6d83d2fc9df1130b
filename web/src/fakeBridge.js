// Test double for the shell's command bridge: answers each command from a table of handlers and records
// every call in order. A handler is a value, or a function of the arguments returning a value or a
// promise; a command without a handler is rejected the way the shell rejects an unknown command.
export function installFakeBridge(handlers = {}) {
  const calls = [];
  window.__RECOLLECTAR__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!(cmd in handlers)) return Promise.reject(`Command ${cmd} not found`);
      const handler = handlers[cmd];
      try {
        return Promise.resolve(typeof handler === 'function' ? handler(args) : handler);
      } catch (err) {
        return Promise.reject(err);
      }
    },
  };
  return {
    calls,
    names: () => calls.map((call) => call.cmd),
    argsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    count: (cmd) => calls.filter((call) => call.cmd === cmd).length,
  };
}

export const fail = (text) => () => Promise.reject(text);

// A promise the test settles when it wants, to hold a command in flight.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Handlers that hand out one deferred per call, in call order.
export function queued() {
  const pending = [];
  const handler = () => {
    const d = deferred();
    pending.push(d);
    return d.promise;
  };
  return { handler, pending };
}

export function node(path, children = null) {
  const name = path.split('/').pop();
  return { name, path, is_dir: children !== null, children };
}

export function vaultTree(root, nodes, folders, files) {
  return { root, nodes, stats: { folders, files } };
}

export const connected = {
  any_connected: true,
  agents: [
    { name: 'Claude Code', connected: true, message: 'connected (user scope)' },
    { name: 'Codex', connected: false, message: 'not installed' },
  ],
};

export const notConnected = {
  any_connected: false,
  agents: [
    { name: 'Claude Code', connected: false, message: 'not connected' },
    { name: 'Codex', connected: false, message: 'not installed' },
  ],
};
