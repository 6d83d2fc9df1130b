import { describe, expect, it } from 'vitest';
import pageBridgeSource from './page_bridge.js?raw';
import relaySource from './relay.js?raw';
import { pageWith } from './shipped.js';

// A native message handler that answers each call from `answer(call)` and each request for a piece from
// `pieces`, in order; it records what it was sent.
function page({ answer = () => 'jnull', pieces = [] } = {}) {
  const sent = [];
  const native = {
    postMessage(message) {
      sent.push(message);
      if (typeof message === 'number') {
        const next = pieces.shift();
        return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
      }
      try {
        return Promise.resolve(answer(JSON.parse(message)));
      } catch (err) {
        return Promise.reject(err);
      }
    },
  };
  const window = pageWith([relaySource, pageBridgeSource], (w) => {
    w.webkit = { messageHandlers: { recollectar: native } };
  });
  return { window, sent, invoke: (...args) => window.__RECOLLECTAR__.invoke(...args) };
}

const settled = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error }),
  );

describe('the bridge between the page and the native side', () => {
  it('passes the call on as the command and its arguments', async () => {
    const { invoke, sent } = page({ answer: () => 'sok' });
    await invoke('read_note', { path: 'a.md' });
    await invoke('list_vault');
    expect(sent).toEqual([
      JSON.stringify({ cmd: 'read_note', args: { path: 'a.md' } }),
      JSON.stringify({ cmd: 'list_vault', args: {} }),
    ]);
  });

  it.each([
    ['a string', 'sa note\u0000with a NUL', {}, { value: 'a note\u0000with a NUL' }],
    ['a string asked for in pieces', 'sshort', { pieces: true }, { value: ['short'] }],
    ['a JSON value', 'j{"files":2,"names":["a","b"]}', {}, { value: { files: 2, names: ['a', 'b'] } }],
    ['a JSON value asked for in pieces', 'j[1,2]', { pieces: true }, { value: [1, 2] }],
    ['JSON null', 'jnull', {}, { value: null }],
    ['JSON that does not parse', 'j{', {}, { error: 'malformed answer' }],
    ['a text with another tag', 'xwhat', {}, { value: null }],
    ['no text at all', 42, {}, { value: null }],
  ])('answers %s', async (_case, reply, options, outcome) => {
    const { invoke } = page({ answer: () => reply });
    expect(await settled(invoke('cmd', {}, options))).toEqual(outcome);
  });

  it('rejects with the native error text', async () => {
    const { invoke } = page({
      answer: () => {
        throw new Error('Command nope not found');
      },
    });
    expect(await settled(invoke('nope'))).toEqual({ error: 'Command nope not found' });
  });

  it('rejects arguments that have no JSON text without calling', async () => {
    const { invoke, sent } = page();
    const outcome = await settled(invoke('cmd', { n: 1n }));
    expect(typeof outcome.error).toBe('string');
    expect(sent).toEqual([]);
  });

  it.each([
    ['a long string', 'p7:sfirst ', ['psecond ', 'lthird'], {}, { value: 'first second third' }],
    ['a long string in its pieces', 'p7:sfirst ', ['psecond ', 'lthird'], { pieces: true },
      { value: ['first ', 'second ', 'third'] }],
    ['a long JSON value', 'p7:j{"a":', ['p[1,', 'l2]}'], {}, { value: { a: [1, 2] } }],
    ['a long JSON value asked for in pieces', 'p7:j["x",', ['l"y"]'], { pieces: true }, { value: ['x', 'y'] }],
    ['pieces with a malformed one', 'p7:sfirst', ['zwhat'], {}, { error: 'malformed answer' }],
    ['pieces the native side stops', 'p7:sfirst', [new Error('no such answer')], {}, { error: 'no such answer' }],
  ])('joins %s from its pieces, each asked for by its token', async (_case, first, pieces, options, outcome) => {
    const asked = pieces.length;
    const { invoke, sent } = page({ answer: () => first, pieces });
    expect(await settled(invoke('cmd', {}, options))).toEqual(outcome);
    expect(sent.slice(1)).toEqual(Array(asked).fill(7));
  });

  it('keeps calls apart: each answer settles its own call, whatever the order', async () => {
    const replies = new Map();
    const { invoke } = page({
      answer: ({ cmd }) =>
        new Promise((resolve) => {
          replies.set(cmd, resolve);
        }),
    });
    const a = invoke('a');
    const b = invoke('b');
    await Promise.resolve();
    replies.get('b')('sfor b');
    replies.get('a')('sfor a');
    expect(await Promise.all([a, b])).toEqual(['for a', 'for b']);
  });

  it('ignores answers that name no waiting call', async () => {
    const { window, invoke } = page({ answer: () => 'sright' });
    for (const detail of ['99:swrong', 'garbage', ':sno id', 7])
      window.document.dispatchEvent(new window.CustomEvent('recollectar:answer', { detail }));
    expect(await invoke('cmd')).toBe('right');
  });

  it('gives the page one invoke object, which the page can neither replace nor change', () => {
    const { window } = page();
    const bridge = window.__RECOLLECTAR__;
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(window, '__RECOLLECTAR__')).toMatchObject({
      writable: false,
      configurable: false,
      enumerable: false,
    });
    window.eval('window.__RECOLLECTAR__ = { invoke() {} };');
    expect(window.__RECOLLECTAR__).toBe(bridge);
  });
});
