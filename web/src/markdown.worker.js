// The Markdown parse, off the page's script thread: a note's text comes in, its drawing goes back in
// stretches as they are parsed (markdown/render.js), so the note's start shows before the rest is
// parsed; the stretches of a long note may be shared among several workers, each making its `part`.
// Between two stretches the worker looks at its messages, so a newer note ends the work on an older
// one. The page evaluates this same source itself where no worker can run (markdown/client.js).
import { noteTrees, pieces } from './markdown/render.js';

function serve(scope) {
  let current = null;
  scope.onmessage = (event) => {
    const { id, text, part, of } = event.data;
    if (id === undefined) {
      current = null;
      return;
    }
    const job = { trees: noteTrees(typeof text === 'string' ? text : text.join(''), { part, of }) };
    current = job;
    const step = () => {
      if (current !== job) return;
      const next = job.trees.next();
      if (next.done) {
        current = null;
        scope.postMessage({ id, idle: true });
        return;
      }
      const { tree, index, last, more } = next.value;
      scope.postMessage({ id, index, pieces: pieces(tree), last, more });
      setTimeout(step, 0);
    };
    step();
  };
}

// A note with one of each kind of block, parsed once as the worker starts, so that the first note
// the user opens finds the parser's code already compiled.
const SAMPLE = [
  '# Title',
  'Some *text* with **strong** words, `code`, ~~struck~~, a [link](https://example.com), [a reference][r], a footnote[^1] and www.example.com.',
  '- [ ] a task\n  - a nested item\n- [x] done\n\n1. one\n2. two',
  '> a quote\n> > nested',
  '| a | b |\n|:--|--:|\n| 1 | *2* |',
  '```js\nconst a = 1;\n```\n\n    indented',
  '<div>\n<b>html</b>\n</div>',
  '[r]: https://example.com/r "title"\n\n[^1]: The footnote.',
].join('\n\n');

function warm() {
  for (const { tree } of noteTrees(SAMPLE, { first: 1, longest: 1 })) pieces(tree);
}

if ((typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) || self.inPage === true) {
  serve(self);
  // In a worker only: on the page it would hold the page's thread.
  if (self.inPage !== true) setTimeout(warm, 0);
}
