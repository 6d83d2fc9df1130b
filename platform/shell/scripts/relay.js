// The isolated world's half of the page's bridge. The relay lives in an isolated script world, where the
// native message handler is registered, so no page world of any frame can reach the handler; the page
// world only gets a small invoke object (page_bridge.js). They talk through DOM events whose details are
// strings: calls as JSON texts, answers as the call's id, a colon, and the answer's tagged text (see
// `reply_text`), a long one in pieces.

// Passes each call dispatched on `channel` to `native` (the message handler) and its answer back.
export function relayCalls(channel, native) {
  const send = (detail) => channel.dispatchEvent(new CustomEvent('recollectar:answer', { detail }));
  channel.addEventListener('recollectar:call', (e) => {
    let call;
    try { call = JSON.parse(e.detail); } catch (_) { return; }
    if (!call || typeof call !== 'object' || typeof call.id !== 'number') return;
    const id = call.id;
    const failed = (err) =>
      send(`${id}:e${err && typeof err.message === 'string' ? err.message : String(err)}`);
    // The native side answers with a tagged text, passed on as it is: a large answer (a long note,
    // the tree of a big vault) crosses into the page as strings, not as a graph of objects copied
    // between processes and parsed twice. A long one comes in pieces, each asked for by its token and
    // passed on as it comes ("p" while more follow, "l" for the last), so that no string of the
    // whole answer is ever made here: the page's bridge decides whether one is needed at all.
    const whole = (text) =>
      send(typeof text === 'string' && (text[0] === 's' || text[0] === 'j') ? `${id}:${text}` : `${id}:jnull`);
    native.postMessage(JSON.stringify({ cmd: call.cmd, args: call.args })).then((reply) => {
      if (typeof reply !== 'string' || reply[0] !== 'p') { whole(reply); return; }
      const colon = reply.indexOf(':');
      const token = Number(reply.slice(1, colon));
      send(`${id}:p${reply.slice(colon + 1)}`);
      const more = () => native.postMessage(token).then((next) => {
        if (typeof next !== 'string' || (next[0] !== 'p' && next[0] !== 'l')) { failed('malformed answer'); return; }
        send(`${id}:${next}`);
        if (next[0] === 'p') more();
      }, failed);
      more();
    }, failed);
  });
}

export function install() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.recollectar;
  if (!native) return;
  relayCalls(document, native);
}
