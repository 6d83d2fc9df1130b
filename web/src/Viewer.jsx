import { Fragment as ReactFragment, memo, useEffect, useMemo, useState } from 'react';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import { urlAttributes } from 'html-url-attributes';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import { defaultUrlTransform } from 'react-markdown';
import { visit } from 'unist-util-visit';
import { EXTERNAL_SCHEMES, opensWithDefaultApp } from '../../platform/shell/scripts/link_click.js';
import { openUrl } from './bridge.js';
import { markdownToHast } from './markdown.worker.js';
import MarkdownWorker from './markdown.worker.js?worker&inline';

// Above this many characters a Markdown note is shown as plain text. The Markdown parse grows faster
// than the note, and beyond this size it would hold the page's only script thread for longer than a
// click may wait (bench/web measures the parse by size and kind of note).
export const MARKDOWN_LIMIT = 20_000;
export const TOO_LARGE_NOTICE = 'Shown as plain text: this note is too large to render as Markdown.';

// Long plain text is drawn in blocks of about this many characters that the web view lays out only
// near the visible part of the pane (content-visibility), so a large file opens as fast as a small one.
const BLOCK_CHARS = 16_384;
// For the height a block is given before it is first laid out: the raw text's line height (13 px at
// 1.5) and a guess at how many characters fit on a wrapped line.
const LINE_PX = 19.5;
const CHARS_PER_LINE = 80;

export function isMarkdownPath(path) {
  const lower = path.toLowerCase();
  return lower.endsWith('.md') || lower.endsWith('.markdown');
}

// The scheme a link names itself, or null for a relative link (which would resolve against the app's
// own page, not against the vault).
function ownScheme(href) {
  const match = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(href);
  return match ? `${match[1].toLowerCase()}:` : null;
}

// Links in a note must never take the window away from the app. A plain click on a web, mail or phone
// link hands it to the default application; a footnote jump scrolls within the note; every other link
// does nothing. Ctrl- and Shift-clicks on external links are left to the shell's own link handling,
// which opens them the same way.
function handleNoteClick(event) {
  if (event.defaultPrevented) return;
  const anchor = event.target instanceof Element ? event.target.closest('a') : null;
  if (!anchor) return;
  const href = anchor.getAttribute('href') ?? '';
  const scheme = ownScheme(href);
  const external = scheme !== null && EXTERNAL_SCHEMES.has(scheme);
  if (opensWithDefaultApp(event, anchor.getAttribute('target') ?? '', scheme)) return;
  event.preventDefault();
  if (event.button !== 0 || event.metaKey || event.altKey) return;
  if (external) {
    let url;
    try {
      url = new URL(href).href;
    } catch {
      return;
    }
    openUrl(url).catch(() => {});
  } else if (href.startsWith('#') && href.length > 1) {
    // A note may hold any fragment; one that is not valid percent-encoding names nothing.
    let id;
    try {
      id = decodeURIComponent(href.slice(1));
    } catch {
      return;
    }
    const target = document.getElementById(id);
    if (target && typeof target.scrollIntoView === 'function') target.scrollIntoView();
  }
}

// A middle click would otherwise ask the web view for a new window.
function handleNoteAuxClick(event) {
  const anchor = event.target instanceof Element ? event.target.closest('a') : null;
  if (anchor) event.preventDefault();
}

// Where the block at the start of `stretch` ends: the whole stretch when it holds no more than
// BLOCK_CHARS characters (the text's end), else just after its last line break within the limit, or
// for a line longer than a block, after its last space (else at the limit, never between the two
// halves of a surrogate pair).
function blockEnd(stretch) {
  if (BLOCK_CHARS >= stretch.length) return stretch.length;
  const lineBreak = stretch.lastIndexOf('\n', BLOCK_CHARS - 1);
  if (lineBreak >= 0) return lineBreak + 1;
  const space = stretch.lastIndexOf(' ', BLOCK_CHARS - 1);
  if (space > 0) return space + 1;
  const code = stretch.charCodeAt(BLOCK_CHARS - 1);
  return code >= 0xd800 && code <= 0xdbff ? BLOCK_CHARS - 1 : BLOCK_CHARS;
}

// Lines a block takes on screen, counting a long line as several wrapped ones.
function estimatedLines(text) {
  let lines = 0;
  for (let from = 0; from < text.length; ) {
    const lineBreak = text.indexOf('\n', from);
    const stop = lineBreak === -1 ? text.length : lineBreak;
    lines += Math.max(1, Math.ceil((stop - from) / CHARS_PER_LINE));
    from = stop + 1;
  }
  return lines;
}

// A long text is drawn this many blocks at a time, each lot in a task of its own and in a box of its
// own. Blocks side by side cost the web view a little each whenever one is added, laid out or not: the
// 3,200 blocks of a 50 MB file drawn at once held the page for half a second, and added in lots to one
// box up to 170 ms a lot. A box that is not itself skipped when out of sight: blocks inside a skipped
// box are all laid out the moment it shows (1.6 s for one box of 2 MB).
export const BLOCKS_PER_GROUP = 128;

// A text is the pieces it arrived in (see invokeText); a place in it is a piece and an offset there.
const START = { piece: 0, offset: 0 };
const atEnd = (pieces, at) => at.piece >= pieces.length;

// The place `count` characters on from `at`, past the end of a piece into the next one.
function advance(pieces, at, count) {
  let { piece, offset } = at;
  let left = count;
  while (piece < pieces.length && offset + left >= pieces[piece].length) {
    left -= pieces[piece].length - offset;
    piece += 1;
    offset = 0;
  }
  return { piece, offset: offset + left };
}

// At most `size` characters from `at` on, across the seams between pieces: what a block is cut from.
// Only this short stretch is ever joined, never the whole text.
function stretchAt(pieces, at, size) {
  let stretch = '';
  for (let piece = at.piece, from = at.offset; piece < pieces.length && stretch.length < size; piece += 1) {
    stretch += pieces[piece].slice(from, from + size - stretch.length);
    from = 0;
  }
  return stretch;
}

// The blocks that follow `start`, at most BLOCKS_PER_GROUP of them. One character more than a block
// is looked at, so that a block knows whether the text goes on after it; where the pieces meet has no
// bearing on where the blocks end.
function nextGroup(pieces, start) {
  const blocks = [];
  let end = start;
  while (blocks.length < BLOCKS_PER_GROUP && !atEnd(pieces, end)) {
    const stretch = stretchAt(pieces, end, BLOCK_CHARS + 1);
    const text = stretch.slice(0, blockEnd(stretch));
    blocks.push({ text, lines: estimatedLines(text) });
    end = advance(pieces, end, text.length);
  }
  return { blocks, end };
}

// A text as pieces: one string is one piece, and empty pieces add nothing.
const piecesOf = (content) => (typeof content === 'string' ? [content] : content).filter((piece) => piece.length > 0);
const lengthOf = (pieces) => pieces.reduce((sum, piece) => sum + piece.length, 0);
const textOf = (content) => (typeof content === 'string' ? content : content.join(''));

// The text (a string, or its pieces) cut into consecutive blocks that together hold every character
// once, in order.
export function textBlocks(content) {
  const pieces = piecesOf(content);
  const blocks = [];
  for (let start = START; !atEnd(pieces, start); ) {
    const group = nextGroup(pieces, start);
    blocks.push(...group.blocks);
    start = group.end;
  }
  return blocks;
}

const heightStyle = (lines) => `auto ${lines * LINE_PX}px`;

// Drawn once: a group never changes once it is on the page.
const TextGroup = memo(function TextGroup({ group }) {
  return (
    <span className="raw-group">
      {group.blocks.map((block, index) => (
        <span
          // The blocks of one text never move, so their place is their identity.
          key={index}
          className="raw-block"
          style={{ containIntrinsicBlockSize: heightStyle(block.lines) }}
        >
          {block.text}
        </span>
      ))}
    </span>
  );
});

// A long text shows its first group at once and gains one more in each following task.
function PlainText({ content }) {
  const parts = useMemo(() => {
    const pieces = piecesOf(content);
    return lengthOf(pieces) > BLOCK_CHARS ? { pieces, groups: [], end: START } : null;
  }, [content]);
  const [drawn, setDrawn] = useState({ parts: null, count: 0 });
  const count = drawn.parts === parts ? drawn.count : 1;
  if (parts !== null) {
    while (parts.groups.length < count && !atEnd(parts.pieces, parts.end)) {
      const group = nextGroup(parts.pieces, parts.end);
      parts.groups.push(group);
      parts.end = group.end;
    }
  }
  const more = parts !== null && !atEnd(parts.pieces, parts.end);
  useEffect(() => {
    if (!more) return undefined;
    const timer = setTimeout(() => setDrawn({ parts, count: count + 1 }), 0);
    return () => clearTimeout(timer);
  }, [parts, count, more]);
  if (parts === null) return <pre className="raw">{textOf(content)}</pre>;
  return (
    <pre className="raw">
      {parts.groups.slice(0, count).map((group, index) => (
        <TextGroup key={index} group={group} />
      ))}
    </pre>
  );
}

// The note's tree as react-markdown makes it: raw HTML becomes the text it is, and every URL that is
// not relative, web, mail or chat becomes empty, so a javascript: link does nothing.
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

function hastToReact(tree) {
  return toJsxRuntime(tree, {
    Fragment,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
}

// A long note reaches the page in pieces of about this many nodes, each drawn in a task of its own:
// thousands of table cells and list items drawn at once would hold the page for a second.
const PIECE_NODES = 200;

function nodeCount(node) {
  let count = 1;
  if (node.children) for (const child of node.children) count += nodeCount(child);
  return count;
}

// The note's top-level blocks in consecutive pieces, each a tree of its own.
function pieces(tree) {
  const all = [];
  let children = [];
  let nodes = 0;
  for (const child of tree.children) {
    children.push(child);
    nodes += nodeCount(child);
    if (nodes >= PIECE_NODES) {
      all.push({ type: 'root', children });
      children = [];
      nodes = 0;
    }
  }
  if (children.length > 0 || all.length === 0) all.push({ type: 'root', children });
  return all;
}

// The Markdown parse runs in one worker, off the page's script thread. A note chosen while another is
// still being parsed ends that worker, so a click never waits behind a parse nobody wants any more.
let worker = null;
let inFlight = false;
let workerBroken = false;
const workerUsable = () => !workerBroken && typeof Worker !== 'undefined';

// A worker for the next parse, unless one is there or none can run.
function startWorker() {
  if (worker !== null || !workerUsable()) return;
  try {
    worker = new MarkdownWorker();
  } catch {
    workerBroken = true;
  }
}

function parseOffThread(text, done) {
  if (worker !== null && inFlight) {
    worker.terminate();
    worker = null;
  }
  startWorker();
  if (worker === null) {
    done(markdownToHast(text));
    return;
  }
  const own = worker;
  inFlight = true;
  own.onmessage = (event) => {
    inFlight = false;
    done(event.data.tree);
  };
  // A worker that cannot start or fails still leaves the note readable: parsed here, as before.
  own.onerror = (event) => {
    event.preventDefault?.();
    own.terminate();
    if (worker === own) {
      worker = null;
      inFlight = false;
    }
    workerBroken = true;
    done(markdownToHast(text));
  };
  own.postMessage({ text });
}

// The React elements of a Markdown note, or null while its parse runs. The answer for an older note
// is never shown: each request remembers the text it was for.
function useMarkdown(text) {
  const [parsed, setParsed] = useState(null);
  const sync = text !== null && !workerUsable();
  const syncTree = useMemo(() => (sync ? markdownToHast(text) : null), [sync, text]);
  useEffect(() => {
    if (text === null || sync) return undefined;
    let current = true;
    parseOffThread(text, (tree) => {
      if (current) setParsed({ text, tree });
    });
    return () => {
      current = false;
    };
  }, [text, sync]);
  const tree = sync ? syncTree : parsed !== null && parsed.text === text ? parsed.tree : null;
  // Each piece becomes React elements once, when it is first drawn.
  const parts = useMemo(() => (tree === null ? null : { trees: pieces(safeTree(tree)), elements: [] }), [tree]);
  const [drawn, setDrawn] = useState({ parts: null, count: 0 });
  const count = drawn.parts === parts ? drawn.count : 1;
  useEffect(() => {
    if (parts === null || count >= parts.trees.length) return undefined;
    const timer = setTimeout(() => setDrawn({ parts, count: count + 1 }), 0);
    return () => clearTimeout(timer);
  }, [parts, count]);
  if (parts === null) return null;
  for (let index = parts.elements.length; index < count; index += 1) {
    parts.elements.push(hastToReact(parts.trees[index]));
  }
  return parts.elements.slice(0, count).map((part, index) => <ReactFragment key={index}>{part}</ReactFragment>);
}

// Memoised: the pane draws again only when its own inputs change, not on every change of the page's
// state (an agent check, a consolidation), which would parse the note again. `content` is the text,
// as a string or as the pieces it arrived in.
const Viewer = memo(function Viewer({ path, content, loading }) {
  // The worker takes a tenth of a second to start: started once the page is drawn, it is ready when
  // the first note is chosen, which then opens as fast as the next.
  useEffect(() => {
    const timer = setTimeout(startWorker, 0);
    return () => clearTimeout(timer);
  }, []);
  const markdown = Boolean(path) && isMarkdownPath(path);
  const rendered = markdown && !loading && lengthOf(piecesOf(content)) <= MARKDOWN_LIMIT;
  const note = useMarkdown(rendered ? textOf(content) : null);
  if (!path) return <div className="viewer empty">Select a note to read it.</div>;
  if (loading || (rendered && note === null)) return <div className="viewer empty">Loading…</div>;
  return (
    <div className="viewer">
      <div className="viewer-path">{path}</div>
      {markdown && !rendered && <div className="viewer-notice">{TOO_LARGE_NOTICE}</div>}
      {rendered ? (
        <div className="markdown" onClick={handleNoteClick} onAuxClick={handleNoteAuxClick}>
          {note}
        </div>
      ) : (
        <PlainText content={content} />
      )}
    </div>
  );
});

export default Viewer;
