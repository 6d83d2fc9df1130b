// The Markdown parse, off the page's script thread: a note's text comes in, its drawing goes back in
// stretches as they are parsed (markdown/render.js), so the note's start shows before the rest is
// parsed. Between two stretches the worker looks at its messages, so a newer note ends the work on
// an older one. The page evaluates this same source itself where no worker can run (markdown/client.js).
import { noteTrees, pieces } from './markdown/render.js';

function serve(scope) {
  let current = null;
  scope.onmessage = (event) => {
    const { id, text } = event.data;
    if (id === undefined) {
      current = null;
      return;
    }
    const job = { trees: noteTrees(typeof text === 'string' ? text : text.join('')) };
    current = job;
    const step = () => {
      if (current !== job) return;
      const next = job.trees.next();
      if (next.done) {
        current = null;
        scope.postMessage({ id, pieces: [], done: true });
        return;
      }
      const { tree, more } = next.value;
      scope.postMessage({ id, pieces: pieces(tree), done: false, more });
      setTimeout(step, 0);
    };
    step();
  };
}

if ((typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) || self.inPage === true) {
  serve(self);
}
