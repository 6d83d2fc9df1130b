// The two halves of the page's bridge. The relay lives in an isolated script world, where the native
// message handler is registered, so no page world of any frame can reach the handler; the page world
// only gets a small invoke object. They talk through DOM events whose details are strings: calls as
// JSON texts, answers as the call's id, a colon, and the answer's tagged text (see `reply_text`), a long one
// in pieces.
#include "shell/shell.hpp"

namespace platform::shell {

const char* const kBridgeWorld = "recollectar-bridge";
const char* const kBridgeHandler = "recollectar";

std::string relay_script() {
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.recollectar;
  if (!native) return;
  const send = (detail) => document.dispatchEvent(new CustomEvent('recollectar:answer', { detail }));
  document.addEventListener('recollectar:call', (e) => {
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
})();)JS";
}

std::string page_bridge_script() {
  return R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__RECOLLECTAR__')) return;
  const pending = new Map();
  let next = 1;
  const settle = (waiter, kind, payload) => {
    if (kind === 's') { waiter.resolve(waiter.pieces ? [payload] : payload); return; }
    if (kind === 'e') { waiter.reject(payload); return; }
    let value;
    try { value = kind === 'j' ? JSON.parse(payload) : undefined; } catch (_) { value = undefined; }
    if (value === undefined) waiter.reject('malformed answer'); else waiter.resolve(value);
  };
  // An answer is "ID:" then s and the string value itself, j and the value's JSON text, or e and the
  // error text; or, for a long one, p and a piece of such a text with more to follow, and l and its
  // last piece.
  document.addEventListener('recollectar:answer', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    if (colon < 1) return;
    const id = Number(detail.slice(0, colon));
    const waiter = pending.get(id);
    if (!waiter) return;
    const kind = detail[colon + 1];
    const payload = detail.slice(colon + 2);
    if (kind === 'p') { waiter.parts.push(payload); return; }
    pending.delete(id);
    if (kind !== 'l') { settle(waiter, kind, payload); return; }
    const parts = waiter.parts;
    parts.push(payload);
    const tag = parts[0][0];
    // A long string stays in its pieces for a caller that takes them: joined, a text of tens of
    // megabytes with a single character beyond Latin-1 becomes one string two bytes a character,
    // made in one go.
    if (tag === 's' && waiter.pieces) {
      parts[0] = parts[0].slice(1);
      waiter.resolve(parts);
      return;
    }
    const text = parts.join('');
    settle(waiter, text[0], text.slice(1));
  });
  // With { pieces: true }, a string answer comes as the array of the pieces it crossed in, in order
  // (one for a short one); every other answer is the same either way.
  const invoke = (cmd, args, options) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject, pieces: Boolean(options && options.pieces === true), parts: [] });
    let detail;
    try {
      detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      pending.delete(id);
      reject(String(err));
      return;
    }
    document.dispatchEvent(new CustomEvent('recollectar:call', { detail }));
  });
  Object.defineProperty(window, '__RECOLLECTAR__', {
    value: Object.freeze({ invoke }), enumerable: false, writable: false, configurable: false,
  });
})();)JS";
}

}  // namespace platform::shell
