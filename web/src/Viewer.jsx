import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openUrl } from './bridge.js';

const remarkPlugins = [remarkGfm];
const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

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

export default function Viewer({ path, content, loading }) {
  if (!path) return <div className="viewer empty">Select a note to read it.</div>;
  if (loading) return <div className="viewer empty">Loading…</div>;
  return (
    <div className="viewer">
      <div className="viewer-path">{path}</div>
      {isMarkdownPath(path) ? (
        <div className="markdown" onClick={handleNoteClick} onAuxClick={handleNoteAuxClick}>
          <Markdown remarkPlugins={remarkPlugins}>{content}</Markdown>
        </div>
      ) : (
        <pre className="raw">{content}</pre>
      )}
    </div>
  );
}
