// The note pane's Markdown rendering (react-markdown with remark-gfm, as the page runs it, rendered
// to a string: the parse, the syntax-tree steps and React's elements, without the web view's layout),
// timed by size for the kinds of note that agents and users write; then the same notes as the page's
// worker parses them, in stretches (web/src/markdown/render.js): until its first stretch is ready to
// post, and until the whole. Each figure is the lowest CPU time of several runs, so other load on the
// machine moves it little.
//
//   bench/web/run.sh                 default sizes
//   BENCH_SIZES=50000,100000 bench/web/run.sh
import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { noteTrees, pieces } from '../../web/src/markdown/render.js';

const SIZES = (process.env.BENCH_SIZES ?? '5000,10000,50000,100000').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);

function repeatTo(size, head, line) {
  const parts = [head];
  let length = head.length;
  for (let i = 0; length < size; i += 1) {
    const next = line(i);
    parts.push(next);
    length += next.length;
  }
  return parts.join('').slice(0, size);
}

const sentence = 'The agent noted what changed in the vault today, why, and what to look at next. ';
const kinds = {
  prose: (n) =>
    repeatTo(n, '# Notes\n\n', (i) => (i % 8 === 7 ? `## Part ${i}\n\n` : `${sentence.repeat(4)}\n\n`)),
  'daily log': (n) =>
    repeatTo(n, '# 2026-12-16\n\n', (i) => `- ${String(8 + (i % 12)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')} Updated notes/plan.md after the review of [the draft](https://example.com/d/${i})\n`),
  'nested list': (n) => repeatTo(n, '', (i) => `- item ${i} with **bold** and \`code\`\n  - a sub-item\n`),
  table: (n) => repeatTo(n, '| # | name | state |\n|---|---|---|\n', (i) => `| ${i} | row ${i} of the table | open |\n`),
  'code block': (n) => `\`\`\`\n${repeatTo(n, '', (i) => `const value${i} = compute(${i}); // note\n`)}\n\`\`\`\n`,
  'one paragraph': (n) => repeatTo(n, '', () => 'words that go on and on, wrapped by the editor\n'),
};

function render(text) {
  return renderToString(createElement(Markdown, { remarkPlugins: [remarkGfm] }, text));
}

function cpuMs(fn) {
  let best = Infinity;
  for (let run = 0; run < RUNS; run += 1) {
    const before = process.cpuUsage();
    fn();
    const spent = process.cpuUsage(before);
    best = Math.min(best, (spent.user + spent.system) / 1000);
  }
  return best;
}

render(kinds.prose(20_000));
const sizes = [...SIZES].sort((a, b) => a - b);
console.log(['kind'.padEnd(14), ...sizes.map((s) => `${s / 1000} K`.padStart(10))].join(''));
for (const [kind, make] of Object.entries(kinds)) {
  const cells = sizes.map((size) => {
    const text = make(size);
    return `${cpuMs(() => render(text)).toFixed(0)} ms`.padStart(10);
  });
  console.log([kind.padEnd(14), ...cells].join(''));
}

// The first stretch as the worker posts it, then the rest.
function firstStretch(text) {
  const trees = noteTrees(text);
  pieces(trees.next().value.tree);
}
function allStretches(text) {
  for (const { tree } of noteTrees(text)) pieces(tree);
}
console.log('\nin stretches, as the worker parses: first stretch / the whole');
console.log(['kind'.padEnd(14), ...sizes.map((s) => `${s / 1000} K`.padStart(16))].join(''));
for (const [kind, make] of Object.entries(kinds)) {
  const cells = sizes.map((size) => {
    const text = make(size);
    return `${cpuMs(() => firstStretch(text)).toFixed(0)} / ${cpuMs(() => allStretches(text)).toFixed(0)} ms`.padStart(16);
  });
  console.log([kind.padEnd(14), ...cells].join(''));
}
