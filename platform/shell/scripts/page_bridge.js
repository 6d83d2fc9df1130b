// The page world's half of the page's bridge: `window.__RECOLLECTAR__.invoke`, which dispatches each
// call to the relay (relay.js) and settles it from the relay's answers.

// An invoke function that talks to a relay through events on `channel`.
export function bridgeOver(channel) {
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
  channel.addEventListener('recollectar:answer', (e) => {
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
  return (cmd, args, options) => new Promise((resolve, reject) => {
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
    channel.dispatchEvent(new CustomEvent('recollectar:call', { detail }));
  });
}

export function install() {
  if (Object.prototype.hasOwnProperty.call(window, '__RECOLLECTAR__')) return;
  const invoke = bridgeOver(document);
  Object.defineProperty(window, '__RECOLLECTAR__', {
    value: Object.freeze({ invoke }), enumerable: false, writable: false, configurable: false,
  });
}
