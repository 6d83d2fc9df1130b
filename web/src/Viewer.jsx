import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { EXTERNAL_SCHEMES, opensWithDefaultApp } from '../../platform/shell/scripts/link_click.js';
import { openUrl } from './bridge.js';
import { parseNote, warmUp } from './markdown/client.js';
import { appendRecord } from './markdown/draw.js';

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

// How long one task may spend drawing a long note's pieces before the page goes on with the rest.
const DRAW_SHARE_MS = 12;

// A long note's pieces are drawn in groups of this many. The groups after the first are each in a
// box of their own (class `markdown-part`) that the web view lays out only near the visible part of
// the pane, as the blocks of a long text: laid out as they are added, the blocks of a long note held
// the page for a tenth of a second a frame, and side by side in one box for a quarter of a second at
// 2 MB. The box is as high as its pieces are estimated to be until it is first laid out.
const GROUP_PIECES = 16;

// A Markdown note (`content`: its text, or the pieces it arrived in) drawn into `body` as its pieces
// come from the parse, as much in each task as its share of time allows; `aria-busy` says whether
// more is to come. Answers a function that stops it. The pieces of an older note are never shown:
// each parse hands its pieces to the note it was asked for.
function drawNote(body, content) {
  const waiting = [];
  let done = false;
  let drawn = 0;
  let group = body;
  let timer = null;
  const busy = () => body.setAttribute('aria-busy', String(!done || waiting.length > 0));
  const drawOne = () => {
    const { record, height } = waiting.shift();
    if (drawn > 0 && drawn % GROUP_PIECES === 0) {
      group = document.createElement('div');
      group.className = 'markdown-part';
      group.dataset.height = '0';
      body.appendChild(group);
    }
    if (group !== body) {
      group.dataset.height = String(Number(group.dataset.height) + height);
      group.style.containIntrinsicBlockSize = `auto ${group.dataset.height}px`;
    }
    appendRecord(group, record);
    drawn += 1;
  };
  const drawMore = () => {
    timer = null;
    const start = performance.now();
    while (waiting.length > 0 && performance.now() - start < DRAW_SHARE_MS) drawOne();
    if (waiting.length > 0) timer = setTimeout(drawMore, 0);
    busy();
  };
  busy();
  const stop = parseNote(content, (pieces, last) => {
    waiting.push(...pieces);
    done = last;
    // A piece that finds the drawing caught up is drawn at once, in the task that brought it.
    if (timer === null && waiting.length > 0) {
      drawOne();
      if (waiting.length > 0) timer = setTimeout(drawMore, 0);
    }
    busy();
  });
  return () => {
    stop();
    if (timer !== null) clearTimeout(timer);
  };
}

// A note left behind is taken away this many of its boxes at a time, a task each: a long note is
// hundreds of thousands of elements, which the web view took away at once only in a long task.
const BOXES_PER_TASK = 4;

// Takes the note drawn into `body` away, hidden at once and its boxes removed a few at a time, then
// calls `gone`. Answers a function that stops it.
function clearAway(body, gone) {
  if (body.getElementsByClassName('markdown-part').length === 0) {
    body.replaceChildren();
    gone();
    return () => {};
  }
  // Out of sight and out of the flow, with nothing the elements inherit changed: their style is
  // kept, and the web view lays out none of them again.
  body.classList.add('leaving');
  body.setAttribute('aria-hidden', 'true');
  let timer = null;
  const next = () => {
    for (let count = 0; count < BOXES_PER_TASK && body.lastChild; count += 1) {
      const box = body.lastChild;
      if (box.nodeType === Node.ELEMENT_NODE && !box.classList.contains('markdown-part')) {
        // The first pieces of the note are drawn into the note's own box; these go last, together.
        body.replaceChildren();
        break;
      }
      box.remove();
    }
    if (body.lastChild) timer = setTimeout(next, 0);
    else gone();
  };
  timer = setTimeout(next, 0);
  return () => clearTimeout(timer);
}

// The note's own box: React makes it, and the note is drawn into it (markdown/draw.js). A note left
// behind (`leaving`) is taken away, then `onGone(id)` tells the pane it may go.
function MarkdownNote({ id, content, leaving, onGone }) {
  const body = useRef(null);
  const stop = useRef(null);
  useEffect(() => {
    stop.current = drawNote(body.current, content);
    return stop.current;
  }, [content]);
  useLayoutEffect(() => {
    if (!leaving) return undefined;
    stop.current?.();
    return clearAway(body.current, () => onGone(id));
  }, [id, leaving, onGone]);
  return (
    <div
      ref={body}
      className="markdown"
      aria-busy="true"
      onClick={handleNoteClick}
      onAuxClick={handleNoteAuxClick}
    />
  );
}

// The Markdown notes in the pane: the one shown (`content`, or none when null), and those left behind
// and not yet taken away, each with its own key, so that a note left stays where it was drawn.
function useMarkdownNotes(content) {
  const [notes, setNotes] = useState({ content: null, list: [], next: 0 });
  const gone = useCallback((key) => setNotes((now) => ({ ...now, list: now.list.filter((note) => note.key !== key) })), []);
  if (notes.content !== content) {
    const list = notes.list.map((note) => (note.leaving ? note : { ...note, leaving: true }));
    if (content !== null) list.push({ key: notes.next, content, leaving: false });
    setNotes({ content, list, next: notes.next + 1 });
  }
  return { list: notes.list, gone };
}

// Memoised: the pane draws again only when its own inputs change, not on every change of the page's
// state (an agent check, a consolidation), which would parse the note again. `content` is the text,
// as a string or as the pieces it arrived in.
const Viewer = memo(function Viewer({ path, content, loading }) {
  // A worker takes a tenth of a second to start: started once the page is drawn, it is ready when
  // the first note is chosen, which then opens as fast as the next.
  useEffect(() => {
    const timer = setTimeout(warmUp, 0);
    return () => clearTimeout(timer);
  }, []);
  const shown = Boolean(path) && !loading;
  const markdown = shown && isMarkdownPath(path);
  const notes = useMarkdownNotes(markdown ? content : null);
  let message = null;
  if (!path) message = 'Select a note to read it.';
  else if (loading) message = 'Loading…';
  // One shape in every state, so that a note left behind is not taken away with the pane around it.
  return (
    <div className={shown ? 'viewer' : 'viewer empty'}>
      {message}
      {shown && <div className="viewer-path">{path}</div>}
      {notes.list.map((note) => (
        <MarkdownNote key={note.key} id={note.key} content={note.content} leaving={note.leaving} onGone={notes.gone} />
      ))}
      {shown && !markdown && <PlainText content={content} />}
    </div>
  );
});

export default Viewer;
