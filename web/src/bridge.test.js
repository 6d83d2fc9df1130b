// The page's bridge wrapper over the fake bridge, which speaks the shell's own protocol: long answers
// cross in pieces and come back as they were sent.
import { describe, expect, it } from 'vitest';
import { errorText, invoke, invokeText } from './bridge.js';
import { fail, installFakeBridge } from './fakeBridge.js';

const lone = (piece) => /[\ud800-\udbff]$|^[\udc00-\udfff]/.test(piece);

describe('answers through the bridge', () => {
  it('hands a long text over in the pieces it crossed in, no character split between two', async () => {
    const text = `start ${'a😀'.repeat(3000)} end`;
    installFakeBridge({ read_note: () => text }, { pieceChars: 1001 });
    const pieces = await invokeText('read_note', { path: 'a.md' });
    expect(pieces.length).toBeGreaterThan(5);
    expect(pieces.join('')).toBe(text);
    expect(pieces.filter(lone)).toEqual([]);
    expect(await invoke('read_note')).toBe(text);
  });

  it('joins a long JSON answer from its pieces', async () => {
    const tree = { root: '/v', nodes: Array.from({ length: 500 }, (_, i) => ({ name: `n${i}.md`, is_dir: false })) };
    installFakeBridge({ list_vault: tree }, { pieceChars: 256 });
    expect(await invoke('list_vault')).toEqual(tree);
    expect(await invokeText('list_vault')).toEqual(tree);
  });

  it.each([
    ['a failing command', { cmd: fail('the vault is gone') }, 'the vault is gone'],
    ['a command that throws', { cmd: () => { throw new Error('bad state'); } }, 'bad state'],
    ['an unknown command', {}, 'Command cmd not found'],
  ])('rejects %s with its error text', async (_case, handlers, text) => {
    installFakeBridge(handlers);
    const outcome = await invoke('cmd').then(() => null, (err) => err);
    expect(outcome).toBe(text);
    expect(errorText(outcome)).toBe(text);
  });

  it('records each call as the shell receives it', async () => {
    const bridge = installFakeBridge({ a: null, b: 'x' });
    await invoke('a', { path: 'p' });
    await invoke('b');
    expect(bridge.calls).toEqual([
      { cmd: 'a', args: { path: 'p' } },
      { cmd: 'b', args: {} },
    ]);
  });
});
