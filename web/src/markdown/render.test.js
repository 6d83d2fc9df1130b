// @vitest-environment node
// A note parsed in stretches renders exactly as the whole note parsed at once: over generated notes of
// every kind of block, cut at every place the cutter allows and in stretches of random lengths.
import { describe, expect, it } from 'vitest';
import { noteBlocks } from './blocks.js';
import { noteTrees, pieces, wholeNoteHast } from './render.js';

// A small seeded generator (mulberry32), so that a failing note can be made again from its seed.
function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  return { next, int, pick };
}

const LABELS = ['one', 'Two', 'three four', 'ß-five', 'x'];
const NOTES = ['1', 'note', 'Big', 'n-2'];

function makeNote(seed) {
  const r = random(seed);
  const word = () => r.pick(['alpha', 'beta', 'gamma', 'delta', 'the', 'note', 'agent', '2026', 'ünï']);
  const inline = () => {
    const parts = [];
    for (let i = 0, n = 1 + r.int(6); i < n; i += 1) {
      parts.push(
        r.pick([
          word,
          () => `*${word()}*`,
          () => `**${word()} ${word()}**`,
          () => `\`${word()}\``,
          () => `~~${word()}~~`,
          () => `[${word()}](https://example.com/${word()})`,
          () => `[${r.pick(LABELS)}]`,
          () => `[${word()}][${r.pick(LABELS).toUpperCase()}]`,
          () => `![${word()}][${r.pick(LABELS)}]`,
          () => `[^${r.pick(NOTES)}]`,
          () => `<b>${word()}</b>`,
          () => 'www.example.com',
          () => '[js](javascript:alert(1))',
          () => '&amp; &copy;',
        ])(),
      );
    }
    return parts.join(' ');
  };
  const lines = (n, make) => Array.from({ length: n }, make).join('\n');
  const blocks = [
    () => `${'#'.repeat(1 + r.int(6))} ${inline()}`,
    () => `${inline()}\n${r.pick(['===', '---'])}`,
    () => lines(1 + r.int(3), inline),
    () => lines(1 + r.int(4), () => `${r.pick(['-', '*', '+'])} ${r.pick(['', '[ ] ', '[x] '])}${inline()}`),
    () => lines(1 + r.int(3), (_, i) => `${i + 1}. ${inline()}\n   - ${inline()}`),
    // Loose lists, lists with code, quotes and fences in their items, blank lines within.
    () => `- ${inline()}\n\n  ${inline()}\n\n- ${inline()}`,
    () => `1. ${inline()}\n\n   \`\`\`\n   code\n\n   more\n   \`\`\`\n2. ${inline()}`,
    () => `- ${inline()}\n  \`\`\`\n  in item\n\n${word()} at the margin\n\`\`\``,
    () => `- ${inline()}\n> ${inline()}`,
    () => `- a\n\n    indented in item\n\n${word()}`,
    () => '```js\nconst a = 1;\n\nconst b = 2;\n\nafter blank\n```',
    () => '~~~~\n```\ninner\n\n~~~\nstill\n~~~~',
    () => '   ```\nindented fence\n\nat margin\n   ```',
    () => '```\nunclosed until the end',
    () => `    indented code\n\n    more code`,
    () => `> ${inline()}\n> > ${inline()}\nlazy ${word()}`,
    () => `> - ${inline()}\n> - ${inline()}\n>\n> ${inline()}`,
    () => `> [${r.pick(LABELS)}]: https://quoted.example/${word()}`,
    () => `| a | b |\n|:--|--:|\n| ${inline()} | ${word()} |\n| ${word()} | ${inline()} |`,
    () => `[${r.pick(LABELS)}]: https://example.com/${word()} "${word()}"`,
    () => `[${r.pick(LABELS)}]:\n  https://example.com/split\n  '${word()}'`,
    () => `- item\n\n  [${r.pick(LABELS)}]: https://listed.example/${word()}`,
    () => `[^${r.pick(NOTES)}]: ${inline()}`,
    () => `[^${r.pick(NOTES)}]: ${inline()}\n\n    ${inline()}\n\n    - ${inline()}`,
    () => `<!-- a comment\n\n${word()} inside it\n-->`,
    () => `<pre>\n${word()}\n\n${word()}\n</pre>`,
    () => `<div>\n${inline()}\n</div>`,
    () => '<script>window.x = 1</script>',
    () => '<?php\n\necho 1;\n?>',
    () => r.pick(['---', '***', '* * *']),
    () => `${word()}\n\n\n\n${word()}`,
  ];
  const parts = [];
  for (let i = 0, n = 2 + r.int(14); i < n; i += 1) {
    parts.push(r.pick(blocks)());
    parts.push(r.pick(['\n\n', '\n\n', '\n\n\n', '\n', '\n \n', '\n\t\n']));
  }
  return parts.join('').trimEnd() + r.pick(['', '\n', '\n\n']);
}

// The stretches' trees as one: their children in order.
function stretched(text, sizes) {
  const children = [];
  let count = 0;
  for (const { tree } of noteTrees(text, sizes)) {
    children.push(...tree.children);
    count += 1;
  }
  return { tree: { type: 'root', children }, count };
}

// The stretches that `of` parsers make, each its part, put in their places.
function sharedOut(text, sizes, of) {
  const made = [];
  for (let part = 0; part < of; part += 1) made.push(...noteTrees(text, { ...sizes, part, of }));
  made.sort((a, b) => a.index - b.index);
  expect(made.map(({ index }) => index)).toEqual(made.map((_, at) => at));
  expect(made.map(({ last }) => last)).toEqual(made.map((_, at) => at === made.length - 1));
  return { type: 'root', children: made.flatMap(({ tree }) => tree.children) };
}

describe('a note parsed in stretches', () => {
  it('renders as the whole note does, cut at every place it may be cut', () => {
    let stretches = 0;
    let notes = 0;
    for (let seed = 1; seed <= 1500; seed += 1) {
      const text = makeNote(seed);
      const { tree, count } = stretched(text, { first: 1, longest: 1 });
      // The seed names the note that fails.
      expect({ seed, tree }).toEqual({ seed, tree: wholeNoteHast(text) });
      stretches += count;
      notes += 1;
    }
    // Many of the notes are cut many times: the comparison is not of notes parsed whole.
    expect(stretches).toBeGreaterThan(notes * 4);
  }, 60000);

  it('renders as the whole note does in stretches of any length', () => {
    for (let seed = 1000; seed < 1200; seed += 1) {
      const text = Array.from({ length: 4 }, (_, i) => makeNote(seed * 4 + i)).join('\n\n');
      const r = random(seed);
      const first = 1 + r.int(400);
      expect({ seed, tree: stretched(text, { first, longest: first + r.int(2000) }).tree }).toEqual({
        seed,
        tree: wholeNoteHast(text),
      });
    }
  }, 60000);

  it('renders as the whole note does with its stretches shared among parsers', () => {
    let apart = 0;
    for (let seed = 2000; seed < 2300; seed += 1) {
      const text = makeNote(seed);
      const of = 2 + (seed % 3);
      const sizes = { first: 1, longest: 1 + (seed % 50), together: 1 + (seed % 4) };
      expect({ seed, tree: sharedOut(text, sizes, of) }).toEqual({
        seed,
        tree: wholeNoteHast(text),
      });
      // Notes with footnotes are parsed by the first parser alone; those without by all of them.
      if ([...noteTrees(text, { first: 1, longest: 1, part: 1, of })].length > 0) apart += 1;
    }
    expect(apart).toBeGreaterThan(30);
  }, 60000);

  it.each([
    ['a definition after its use', 'See [one].\n\nMore text.\n\n[one]: https://a.example'],
    ['the first of two definitions of a name', '[ONE]: https://first.example\n\nUse [one].\n\n[one]: https://second.example'],
    [
      'footnotes used in several stretches, again and out of order',
      'A[^b] and B[^a].\n\nC[^b] again.\n\n[^a]: First, pointing on[^c].\n\nD[^a].\n\n[^b]: Second.\n\n[^c]: Third.',
    ],
    ['a fence holding blank lines and text at the margin', '```\ncode\n\nat the margin\n\n# not a heading\n```\n\nafter'],
    ['a comment holding blank lines', '<!--\n\n# hidden\n\n-->\n\nshown'],
    ['a note starting with indented code', '    code [^n]\n\n[^n]: note\n\nuse[^n]'],
  ])('%s', (_case, text) => {
    const { tree, count } = stretched(text, { first: 1, longest: 1 });
    expect(count).toBeGreaterThan(1);
    expect(tree).toEqual(wholeNoteHast(text));
  });

  it('keeps a fence, a comment and a list whole, and cuts between the blocks around them', () => {
    const text = 'one\n\n```\na\n\nb\n```\n\ntwo\n\n- x\n\n- y\n\nthree\n\n<!--\n\nc\n-->\n\nfour';
    const { starts } = noteBlocks(text);
    expect(starts.map((at) => text.slice(at).split('\n')[0])).toEqual(['one', '```', 'two', 'three', '<!--', 'four']);
  });

  it('posts what the page draws, in pieces that keep the order of the blocks', () => {
    const text = Array.from({ length: 300 }, (_, i) => `## Day ${i}\n\n- [link](https://example.com/${i})\n`).join('\n');
    const all = [...noteTrees(text)].flatMap(({ tree }) => pieces(tree));
    expect(all.length).toBeGreaterThan(3);
    // Plain data: it crosses to the page as it is.
    expect(structuredClone(all)).toEqual(all);
    for (const piece of all) expect(piece.height).toBeGreaterThan(0);
    const headings = all.flatMap((piece) => piece.record.c).filter((child) => child?.t === 'h2');
    expect(headings.map((heading) => heading.c)).toEqual(Array.from({ length: 300 }, (_, i) => `Day ${i}`));
  });
});
