// The two halves of the page's bridge. The relay lives in an isolated script world, where the native
// message handler is registered, so no page world of any frame can reach the handler; the page world
// only gets a small invoke object. They talk through DOM events whose details are JSON texts.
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
  const answer = (reply) => send(JSON.stringify(reply));
  document.addEventListener('recollectar:call', (e) => {
    let call;
    try { call = JSON.parse(e.detail); } catch (_) { return; }
    if (!call || typeof call !== 'object' || typeof call.id !== 'number') return;
    const id = call.id;
    native.postMessage(JSON.stringify({ cmd: call.cmd, args: call.args })).then(
      // The native side answers with the value's JSON text, spliced in as it is: a large answer
      // (the tree of a big vault) then crosses into the page as one string, not as a graph of objects
      // copied between processes and parsed twice.
      (json) => (typeof json === 'string'
        ? send(`{"id":${id},"ok":true,"value":${json}}`)
        : answer({ id, ok: true, value: null })),
      (err) => answer({ id, ok: false, error: err && typeof err.message === 'string' ? err.message : String(err) }));
  });
})();)JS";
}

std::string page_bridge_script() {
  return R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__RECOLLECTAR__')) return;
  const pending = new Map();
  let next = 1;
  document.addEventListener('recollectar:answer', (e) => {
    let reply;
    try { reply = JSON.parse(e.detail); } catch (_) { return; }
    const waiter = reply && pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) waiter.resolve(reply.value); else waiter.reject(reply.error);
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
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
