// A note's Markdown turned into what the page draws, in consecutive stretches, each parsed alone: the
// start of a long note shows while the rest is parsed. Each stretch begins where a top-level block
// begins (blocks.js), and is given what the whole note would give it: the definitions of links and
// footnotes made anywhere in the note, and the footnotes' numbers and counts of the stretches before
// it. The footnotes' section, which the whole note would end with, comes last, once every reference
// is known. Together the stretches make exactly the tree that the whole note parsed at once makes.
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import { urlAttributes } from 'html-url-attributes';
import { defaultUrlTransform } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { visit } from 'unist-util-visit';
import { noteBlocks } from './blocks.js';
import { FRAGMENT } from './fragment.js';

// The first stretch is short, so that the note's start shows at once; each next one is twice as long
// as the one before, up to the longest, which bounds how long a change of note waits for the parse.
const FIRST_STRETCH = 4_096;
const LONGEST_STRETCH = 65_536;
// Parsers sharing a note share this many of its stretches each, the first parser then going on alone:
// shared to its end, a long note was parsed faster than the page can draw it, and what waited to be
// drawn filled the page's memory until collecting it held the page for a second.
const SHARED_STRETCHES = 4;
// A stretch reaches the page in pieces of about this many nodes, each drawn in a task of its own:
// thousands of table cells and list items drawn at once would hold the page for a second.
const PIECE_NODES = 400;

// The footnotes' numbers and counts so far, which every stretch of one note shares; null outside a
// stretch's run.
let shared = null;

// The root as the default handler makes it, except that the footnotes are numbered and counted
// across the note, and that a stretch leaves the footnotes' section to the end of the note.
function root(state, node) {
  state.footnoteOrder = shared.order;
  state.footnoteCounts = shared.counts;
  const result = { type: 'root', children: state.wrap(state.all(node)) };
  if (!shared.footer) state.footnoteOrder = [];
  state.patch(node, result);
  return state.applyData(node, result);
}

// What react-markdown runs: raw HTML is kept in the tree as `raw` nodes, which become text below.
let wholeProcessor = null;
let stretchProcessor = null;
const whole = () =>
  (wholeProcessor ??= unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }));
const stretched = () =>
  (stretchProcessor ??= unified()
    .use(remarkParse)
    .use(remarkGfm)
    .use(remarkRehype, { allowDangerousHtml: true, handlers: { root } }));

// Without the positions in the source, which nothing on the page reads: a third of what is posted.
function withoutPositions(node) {
  delete node.position;
  if (node.children) for (const child of node.children) withoutPositions(child);
  return node;
}

// The whole note parsed at once, as react-markdown parses it: what the stretches add up to.
export function wholeNoteHast(text) {
  const processor = whole();
  return withoutPositions(processor.runSync(processor.parse(text)));
}

const keyOf = (node) => String(node.identifier).toUpperCase();

// The definitions made anywhere in the note, first one of a name first, found by parsing only the
// blocks that may hold one.
function definitionsOf(text, blocks) {
  const links = new Map();
  const footnotes = new Map();
  const processor = stretched();
  for (const index of blocks.definitions) {
    const end = index + 1 < blocks.starts.length ? blocks.starts[index + 1] : text.length;
    visit(processor.parse(text.slice(blocks.starts[index], end)), (node) => {
      if (node.type === 'definition' && !links.has(keyOf(node))) {
        const { identifier, label, url, title } = node;
        links.set(keyOf(node), { type: 'definition', identifier, label, url, title });
      } else if (node.type === 'footnoteDefinition' && !footnotes.has(keyOf(node))) {
        footnotes.set(keyOf(node), node.identifier);
      }
    });
  }
  return { links, footnotes };
}

// The stretches, as [from, to) offsets, made of whole blocks. Shared among `of` parsers, the length
// doubles after every `of` stretches, so that each parser's first stretch is as short as the first.
function* stretchBounds(starts, length, sizes) {
  let size = sizes.first;
  for (let index = 0, count = 1; index < starts.length; count += 1) {
    const from = starts[index];
    let next = index + 1;
    while (next < starts.length && starts[next] - from < size) next += 1;
    yield [from, next < starts.length ? starts[next] : length];
    index = next;
    if (count % sizes.of === 0) size = Math.min(size * 2, sizes.longest);
  }
}

// Whether the note's stretches can be parsed apart from one another, each by its own parser: when
// nothing in one depends on those before it. Footnotes are numbered across the note, and a stretch
// begins with a line break when something was drawn before it, which is sure when the note's first
// block is not a definition (every other block draws something).
const standsAlone = (blocks, definitions) => definitions.footnotes.size === 0 && blocks.definitions[0] !== 0;

// The note's tree, stretch by stretch, then the footnotes' section when there is one: each a root
// whose children follow those of the one before (`tree`), its place among them (`index`), whether it
// is the note's last (`last`), and whether more of the note's text is to be parsed after it (`more`).
// `sizes` are the stretches' lengths in characters, the first and the longest (as short as a
// character, every block is a stretch). Shared among `of` parsers, this one's (`part`) are every
// `of`-th stretch from the `part`-th on, for the first `together` stretches each, and the first parser's
// all those after, where the stretches stand alone; where they do not, the first parser makes them
// all and the others none.
export function* noteTrees(text, sizes = {}) {
  const { first = FIRST_STRETCH, longest = LONGEST_STRETCH, part = 0, of = 1, together = SHARED_STRETCHES } = sizes;
  const blocks = noteBlocks(text);
  const definitions = definitionsOf(text, blocks);
  const apart = of > 1 && standsAlone(blocks, definitions);
  if (of > 1 && !apart && part > 0) return;
  const footnotes = new Map();
  const note = { order: [], counts: new Map(), footer: false };
  let drawnBefore = false;
  let index = -1;
  for (const [from, to] of stretchBounds(blocks.starts, text.length, { first, longest, of: apart ? of : 1 })) {
    index += 1;
    if (apart && (index < together * of ? index % of !== part : part !== 0)) continue;
    drawnBefore ||= apart && index > 0;
    // The blank lines between two stretches belong to neither: at the end of a text, they would go on
    // with a fence left open in a list item.
    const source = to < text.length ? text.slice(from, to).replace(/(?:\n[ \t]*)+$/, '\n') : text.slice(from, to);
    // A name's first word, in the case the parser compares names in, is in any stretch that uses it.
    const upper = source.toLowerCase().toUpperCase();
    const used = ([key]) => upper.includes(key.split(' ')[0]);
    const links = [...definitions.links].filter(used).map(([, node]) => node);
    const notes = [...definitions.footnotes].filter(used).map(([, identifier]) => identifier);
    // The parser knows a name only as defined in its own text: the names this stretch may use lead
    // it, each a block of its own, then a comment that ends them (an indented line would go on with
    // a footnote's definition), all taken out again once parsed.
    const names = [...notes.map((id) => `[^${id}]: x`), ...links.map((node) => `[${node.identifier}]: x`)];
    const processor = stretched();
    const lead = names.length > 0 ? `${names.join('\n\n')}\n\n<!-- -->\n\n` : '';
    const tree = processor.parse(lead + source);
    // The first definition of a name in the note wins, as in the whole note.
    tree.children.splice(0, names.length > 0 ? names.length + 1 : 0, ...links);
    visit(tree, 'footnoteDefinition', (node) => {
      if (!footnotes.has(keyOf(node))) footnotes.set(keyOf(node), node);
    });
    shared = note;
    let hast;
    try {
      hast = processor.runSync(tree);
    } finally {
      shared = null;
    }
    if (hast.children.length > 0) {
      if (drawnBefore) hast.children.unshift({ type: 'text', value: '\n' });
      drawnBefore = true;
    }
    const more = to < text.length;
    yield { tree: withoutPositions(hast), index, last: !more && note.order.length === 0, more };
  }
  if (note.order.length > 0) {
    note.footer = true;
    shared = note;
    let tree;
    try {
      tree = stretched().runSync({ type: 'root', children: [...definitions.links.values(), ...footnotes.values()] });
    } finally {
      shared = null;
    }
    yield { tree: withoutPositions(tree), index: index + 1, last: true, more: false };
  }
}

// The tree as react-markdown makes it safe: raw HTML becomes the text it is, and every URL that is not
// relative, web, mail or chat becomes empty, so a javascript: link does nothing.
function safeTree(tree) {
  visit(tree, (node, index, parent) => {
    if (node.type === 'raw' && parent && typeof index === 'number') {
      parent.children[index] = { type: 'text', value: node.value };
      return index;
    }
    if (node.type === 'element') {
      for (const key in urlAttributes) {
        if (Object.hasOwn(urlAttributes, key) && Object.hasOwn(node.properties, key)) {
          const test = urlAttributes[key];
          if (test === null || test.includes(node.tagName)) {
            node.properties[key] = defaultUrlTransform(String(node.properties[key] || ''));
          }
        }
      }
    }
    return undefined;
  });
  return tree;
}

function nodeCount(node) {
  let count = 1;
  if (node.children) for (const child of node.children) count += nodeCount(child);
  return count;
}

// One call of the JSX runtime, as plain data that can be posted to the page, which makes the element
// from it (draw.js): type, props without children, key, children, and whether they are static.
const record = (many) => (type, props, key) => {
  const { children, ...rest } = props;
  return { t: type, p: rest, k: key, c: children, s: many };
};
const toRecord = (tree) =>
  toJsxRuntime(safeTree(tree), {
    Fragment: FRAGMENT,
    ignoreInvalidStyle: true,
    jsx: record(false),
    jsxs: record(true),
    passKeys: true,
    passNode: true,
  });

// Characters of text in a tree.
function textLength(node) {
  if (node.type === 'text') return node.value.length;
  let length = 0;
  if (node.children) for (const child of node.children) length += textLength(child);
  return length;
}

// For the height a piece is given on the page before it is first laid out: a line of prose (14 px at
// 1.5) and a guess at how many characters fit on one, and about a line and a half more for each block.
const LINE_PX = 21;
const CHARS_PER_LINE = 90;

// A stretch's top-level blocks in consecutive pieces, each as what the page draws in one task
// (`record`) and how high it is estimated to be, in pixels (`height`).
export function pieces(tree) {
  const all = [];
  let children = [];
  let nodes = 0;
  let lines = 0;
  const add = () => all.push({ record: toRecord({ type: 'root', children }), height: Math.round(lines * LINE_PX) });
  for (const child of tree.children) {
    children.push(child);
    nodes += nodeCount(child);
    if (child.type === 'element') lines += 1.5 + textLength(child) / CHARS_PER_LINE;
    if (nodes >= PIECE_NODES) {
      add();
      children = [];
      nodes = 0;
      lines = 0;
    }
  }
  if (children.length > 0) add();
  return all;
}
