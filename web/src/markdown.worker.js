// Turns a note's Markdown into its HTML syntax tree (hast), as plain data that can be posted from a
// worker. The parse is the slow part of showing a note: done here, in a worker, it never holds the
// page's script thread; the page builds the React elements from the tree it receives (Viewer.jsx).
// The same function parses on the page itself where there is no worker.
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';

// What react-markdown runs: raw HTML is kept in the tree as `raw` nodes, which the page shows as text.
const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true });

// Without the positions in the source, which nothing on the page reads: a third of what is posted.
function withoutPositions(node) {
  delete node.position;
  if (node.children) for (const child of node.children) withoutPositions(child);
  return node;
}

export function markdownToHast(text) {
  return withoutPositions(processor.runSync(processor.parse(text)));
}

// Only when loaded as a worker: on the page this module just lends its function to the fallback.
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  self.onmessage = (event) => {
    const { id, text } = event.data;
    self.postMessage({ id, tree: markdownToHast(text) });
  };
}
