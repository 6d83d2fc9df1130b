// Where a note may be cut so that each part parses alone exactly as it parses within the whole note,
// found by one pass over its lines without parsing it. A cut lies just before a line that begins at
// its first column, is not inside a fenced code block or an HTML block, and either follows a blank
// line and cannot continue a list, or begins a heading or a fence: there every block before it has
// ended (a paragraph, a table, a quote, a list, indented code), and a part that starts there starts
// fresh. Where the pass
// cannot be sure, it does not cut: fewer cuts only make the parts longer.

const BLANK = /^[ \t]*$/;
const FENCE_OPEN = /^(`{3,}|~{3,})(.*)$/;
const BULLET = /^([-+*])(?:[ \t]|$)/;
const ATX_HEADING = /^#{1,6}(?:[ \t]|$)/;
const THEMATIC_BREAK = /^(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;
const ORDERED = /^(\d{1,9})[.)](?:[ \t]|$)/;
const FOOTNOTE_DEFINITION = /^\[\^[^\]\s]+\]:/;
// The HTML blocks that only end at a marker of their own, and so may hold blank lines.
const HTML_RAW = /^<(?:pre|script|style|textarea)(?:[ \t>]|$)/i;
const HTML_RAW_END = /<\/(?:pre|script|style|textarea)>/i;
// The HTML blocks that end at a blank line: those that begin with one of these names, which never
// hold a fence, and a line of one tag alone, which may also be a paragraph's next line (and a fence
// after it a fence), depending on what came before.
const HTML_BLOCK_NAMES =
  'address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|' +
  'fieldset|figcaption|figure|footer|form|frame|frameset|h1|h2|h3|h4|h5|h6|head|header|hr|html|iframe|legend|li|' +
  'link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|' +
  'th|thead|title|tr|track|ul';
const HTML_NAMED = new RegExp(`^</?(?:${HTML_BLOCK_NAMES})(?:[ \\t>]|/>|$)`, 'i');
const HTML_TAG_ALONE = /^<\/?[A-Za-z][^]*>[ \t]*$/;
const HTML_OTHERS = [
  [/^<!--/, '-->', 4],
  [/^<\?/, '?>', 2],
  [/^<![A-Za-z]/, '>', 2],
  [/^<!\[CDATA\[/, ']]>', 9],
];
// A line that may begin a definition, a link's or a footnote's: its label, closed on that line and
// followed by a colon, or not closed on it at all (a label may go on over more lines).
const DEFINITION_START = /^\[(?:(?:[^\]\\]|\\.)*\]:|(?:[^\]\\]|\\.)*\\?$)/;
// What a container's line may begin with before the content that might be a definition.
const CONTAINER_PREFIX = /^(?:[ \t]{0,3}(?:>[ \t]?|[-+*][ \t]+|\d{1,9}[.)][ \t]+))*[ \t]*/;
const IN_FOOTNOTE = /^\[\^[^\]\s]+\]:[ \t]*\[/;

// The columns of leading white space (tabs to the next multiple of four) and where the rest begins.
function indentOf(line) {
  let columns = 0;
  let at = 0;
  for (; at < line.length; at += 1) {
    const c = line.charCodeAt(at);
    if (c === 32) columns += 1;
    else if (c === 9) columns += 4 - (columns % 4);
    else break;
  }
  return { columns, at };
}

// The column where a list item's content begins, for the item that `rest` (at column `start`) opens.
function itemWidth(rest, start, markerLength) {
  const after = rest.slice(markerLength);
  if (BLANK.test(after)) return start + markerLength + 1;
  const { columns } = indentOf(after);
  return start + markerLength + (columns > 4 ? 1 : columns);
}

// The container a line at `columns` opens, as the column its continuation lines need, or null.
function containerOpened(rest, columns) {
  if (rest.startsWith('>')) return { quote: true, width: Infinity };
  const bullet = BULLET.exec(rest);
  if (bullet) return { quote: false, width: itemWidth(rest, columns, 1) };
  const ordered = ORDERED.exec(rest);
  if (ordered) return { quote: false, width: itemWidth(rest, columns, ordered[1].length + 1) };
  if (FOOTNOTE_DEFINITION.test(rest)) return { quote: false, width: columns + 4 };
  return null;
}

// Whether a line inside a container belongs to it rather than to the top level.
function within(container, columns, rest) {
  if (container.quote) return columns <= 3 && rest.startsWith('>');
  return columns >= container.width;
}

// The note's blocks: `starts` holds each cut (0 first), and `definitions` each block that may hold a
// definition of a link or a footnote, by its index in `starts`.
export function noteBlocks(text) {
  const starts = [0];
  const candidates = [];
  let fence = null;
  let htmlEnd = null;
  let container = null;
  let previousBlank = false;
  // In an HTML block that ends at the next blank line; `unsure` when the line that began it may also
  // have gone on with a paragraph. A fence seen while unsure could be either: no more cuts are made.
  let html = null;
  let lost = false;
  for (let from = 0; from < text.length; ) {
    const newline = text.indexOf('\n', from);
    const end = newline === -1 ? text.length : newline;
    const line = text.charCodeAt(end - 1) === 13 ? text.slice(from, end - 1) : text.slice(from, end);
    const start = from;
    from = end + 1;
    // Looked for on every line, whatever the pass takes it for: the block is parsed to know.
    if (DEFINITION_START.test(line.replace(CONTAINER_PREFIX, '')) || IN_FOOTNOTE.test(line.replace(CONTAINER_PREFIX, ''))) {
      candidates.push(start);
    }
    if (fence !== null) {
      const { columns, at } = indentOf(line);
      const rest = line.slice(at);
      if (columns <= 3 && rest.startsWith(fence.marker) && BLANK.test(rest.replace(/^[`~]+/, '')) && rest[0] === fence.marker[0]) {
        fence = null;
      }
      previousBlank = false;
      continue;
    }
    if (htmlEnd !== null) {
      if (htmlEnd.test(line)) htmlEnd = null;
      previousBlank = false;
      continue;
    }
    if (BLANK.test(line)) {
      previousBlank = true;
      html = null;
      continue;
    }
    const { columns, at } = indentOf(line);
    const rest = line.slice(at);
    if (html !== null) {
      if (html.unsure && (FENCE_OPEN.test(rest) || HTML_RAW.test(rest) || HTML_OTHERS.some(([open]) => open.test(rest)))) {
        lost = true;
      }
      continue;
    }
    const fenceOpen = FENCE_OPEN.exec(rest);
    const opensFence = fenceOpen !== null && !(fenceOpen[1][0] === '`' && fenceOpen[2].includes('`'));
    // After a blank line; or at a heading or a fence, which no paragraph, list or quote goes on over.
    const cut = previousBlank ? !/^[-+*0-9]/.test(rest) : ATX_HEADING.test(rest) || opensFence;
    if (!lost && cut && columns === 0 && start > 0) {
      starts.push(start);
      container = null;
    }
    const afterBlank = previousBlank;
    previousBlank = false;
    const opensBlock = (at) =>
      columns <= 3 &&
      (FENCE_OPEN.test(at) || HTML_RAW.test(at) || HTML_NAMED.test(at) || HTML_OTHERS.some(([open]) => open.test(at)));
    if (container !== null) {
      if (within(container, columns, rest)) {
        // Where the container may have ended, the line may be one of the top level's.
        if (container.maybeEnded && opensBlock(rest)) lost = true;
        continue;
      }
      // Not indented into it: after a blank line the container has ended, and before a block that
      // cannot go on with a paragraph; a line of text may be a lazy continuation of its paragraph or
      // a paragraph of the top level's.
      if (afterBlank || opensBlock(rest) || ATX_HEADING.test(rest) || THEMATIC_BREAK.test(rest)) container = null;
      else container.maybeEnded = true;
    }
    if (columns > 3) continue;
    if (opensFence) {
      fence = { marker: fenceOpen[1] };
      container = null;
      continue;
    }
    if (HTML_RAW.test(rest)) {
      container = null;
      if (!HTML_RAW_END.test(rest)) htmlEnd = HTML_RAW_END;
      continue;
    }
    const other = HTML_OTHERS.find(([open]) => open.test(rest));
    if (other) {
      container = null;
      if (!rest.includes(other[1], other[2])) htmlEnd = { test: (next) => next.includes(other[1]) };
      continue;
    }
    if (HTML_NAMED.test(rest) || HTML_TAG_ALONE.test(rest)) {
      container = null;
      html = { unsure: !HTML_NAMED.test(rest) };
      continue;
    }
    if (THEMATIC_BREAK.test(rest)) {
      container = null;
      continue;
    }
    const opened = containerOpened(rest, columns);
    if (opened !== null) container = opened;
  }
  const definitions = [];
  for (let index = 0, next = 0; next < candidates.length; next += 1) {
    while (index + 1 < starts.length && starts[index + 1] <= candidates[next]) index += 1;
    if (definitions[definitions.length - 1] !== index) definitions.push(index);
  }
  return { starts, definitions };
}
