import { bridgeOver } from '../../platform/shell/scripts/page_bridge.js';
import { relayCalls } from '../../platform/shell/scripts/relay.js';

// Test double for the shell's command bridge: answers each command from a table of handlers and records
// every call in order. A handler is a value, or a function of the arguments returning a value or a
// promise; a command without a handler is rejected the way the shell rejects an unknown command.
//
// The page's side is the shell's own: its invoke object and relay (platform/shell/scripts) talk to a fake
// message handler that answers as the native side does, in tagged texts, and a text longer than
// `pieceChars` in pieces. Each install has a channel of its own, so no test hears another's answers.
export function installFakeBridge(handlers = {}, { pieceChars = FAKE_PIECE_CHARS } = {}) {
  const calls = [];
  const channel = new EventTarget();
  relayCalls(channel, fakeHandler(handlers, calls, pieceChars));
  window.__RECOLLECTAR__ = Object.freeze({ invoke: bridgeOver(channel) });
  return {
    calls,
    names: () => calls.map((call) => call.cmd),
    argsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    count: (cmd) => calls.filter((call) => call.cmd === cmd).length,
  };
}

// Small enough that the long texts of the page's tests cross in several pieces, as long notes do.
const FAKE_PIECE_CHARS = 64 * 1024;

// The text an answer crosses as, as the shell writes it: "s" and a string, else "j" and the JSON text.
function replyText(value) {
  return typeof value === 'string' ? `s${value}` : `j${JSON.stringify(value) ?? 'null'}`;
}

// Where a piece from `from` ends: at most `size` characters on, never between a surrogate pair's halves
// (a piece too small for the pair takes it whole).
function pieceEnd(text, from, size) {
  if (text.length - from <= size) return text.length;
  const end = from + size;
  const code = text.charCodeAt(end - 1);
  if (code < 0xd800 || code > 0xdbff) return end;
  return end - 1 > from ? end - 1 : end + 1;
}

// The native message handler: a call is the JSON text {cmd, args}, a number asks for a transfer's next
// piece. Errors reject with an Error of the error text, as the web view's reply does.
function fakeHandler(handlers, calls, pieceChars) {
  const transfers = new Map();
  let nextToken = 1;
  const firstMessage = (text) => {
    if (text.length <= pieceChars) return text;
    const token = nextToken++;
    const end = pieceEnd(text, 0, pieceChars);
    transfers.set(token, { text, sent: end });
    return `p${token}:${text.slice(0, end)}`;
  };
  const nextMessage = (token) => {
    const open = transfers.get(token);
    if (!open) return Promise.reject(new Error('no such answer'));
    const end = pieceEnd(open.text, open.sent, pieceChars);
    const last = end === open.text.length;
    const message = `${last ? 'l' : 'p'}${open.text.slice(open.sent, end)}`;
    open.sent = end;
    if (last) transfers.delete(token);
    return Promise.resolve(message);
  };
  const errorOf = (err) => new Error(typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));
  const answer = (cmd, args) => {
    if (!(cmd in handlers)) return Promise.reject(`Command ${cmd} not found`);
    const handler = handlers[cmd];
    try {
      return Promise.resolve(typeof handler === 'function' ? handler(args) : handler);
    } catch (err) {
      return Promise.reject(err);
    }
  };
  return {
    postMessage(message) {
      if (typeof message === 'number') return nextMessage(message);
      const { cmd, args } = JSON.parse(message);
      calls.push({ cmd, args });
      return answer(cmd, args).then((value) => firstMessage(replyText(value)), (err) => Promise.reject(errorOf(err)));
    },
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
