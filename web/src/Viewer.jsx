import { memo, useMemo } from 'react';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openUrl } from './bridge.js';

const remarkPlugins = [remarkGfm];
const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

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
  if (external && event.button === 0 && !event.metaKey && !event.altKey && (event.ctrlKey || event.shiftKey)) {
    return;
  }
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

// Where a block of at most BLOCK_CHARS characters starting at `start` ends: just after its last line
// break, or for a line longer than a block, after its last space (else at the limit, never between
// the two halves of a surrogate pair).
function blockEnd(text, start) {
  const limit = start + BLOCK_CHARS;
  if (limit >= text.length) return text.length;
  const lineBreak = text.lastIndexOf('\n', limit - 1);
  if (lineBreak >= start) return lineBreak + 1;
  const space = text.lastIndexOf(' ', limit - 1);
  if (space > start) return space + 1;
  const code = text.charCodeAt(limit - 1);
  return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
}

// Lines a block takes on screen, counting a long line as several wrapped ones.
function estimatedLines(text, start, end) {
  let lines = 0;
  for (let from = start; from < end; ) {
    const lineBreak = text.indexOf('\n', from);
    const stop = lineBreak === -1 || lineBreak >= end ? end : lineBreak;
    lines += Math.max(1, Math.ceil((stop - from) / CHARS_PER_LINE));
    from = stop + 1;
  }
  return lines;
}

// The text cut into consecutive blocks that together hold every character once, in order.
export function textBlocks(text) {
  const blocks = [];
  for (let start = 0; start < text.length; ) {
    const end = blockEnd(text, start);
    blocks.push({ text: text.slice(start, end), lines: estimatedLines(text, start, end) });
    start = end;
  }
  return blocks;
}

function PlainText({ text }) {
  const blocks = useMemo(() => (text.length > BLOCK_CHARS ? textBlocks(text) : null), [text]);
  if (blocks === null) return <pre className="raw">{text}</pre>;
  return (
    <pre className="raw">
      {blocks.map((block, index) => (
        <span
          // The blocks of one text never move, so their place is their identity.
          key={index}
          className="raw-block"
          style={{ containIntrinsicBlockSize: `auto ${block.lines * LINE_PX}px` }}
        >
          {block.text}
        </span>
      ))}
    </pre>
  );
}

// Memoised: the pane draws again only when its own inputs change, not on every change of the page's
// state (an agent check, a consolidation), which would parse the note again.
const Viewer = memo(function Viewer({ path, content, loading }) {
  if (!path) return <div className="viewer empty">Select a note to read it.</div>;
  if (loading) return <div className="viewer empty">Loading…</div>;
  const markdown = isMarkdownPath(path);
  const rendered = markdown && content.length <= MARKDOWN_LIMIT;
  return (
    <div className="viewer">
      <div className="viewer-path">{path}</div>
      {markdown && !rendered && <div className="viewer-notice">{TOO_LARGE_NOTICE}</div>}
      {rendered ? (
        <div className="markdown" onClick={handleNoteClick} onAuxClick={handleNoteAuxClick}>
          <Markdown remarkPlugins={remarkPlugins}>{content}</Markdown>
        </div>
      ) : (
        <PlainText text={content} />
      )}
    </div>
  );
});

export default Viewer;
