// The opener's page script: links that ask for a new window (or are clicked with Ctrl or Shift) open
// with the default application, as the window itself only ever shows the application's page. The note
// pane (web/src/Viewer.jsx) leaves to this script the clicks that `opensWithDefaultApp` takes.

export const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

// The page has no frames, so every target but the page itself (any case) names a new window.
function targetsNewWindow(target) {
  const name = target.toLowerCase();
  return !(name === '' || name === '_self' || name === '_parent' || name === '_top');
}

// Whether this script opens a link with the default application: a primary-button click without Meta
// or Alt, on a link that targets a new window or with Ctrl or Shift held, whose scheme (`protocol`, as
// "https:") is one of EXTERNAL_SCHEMES. `click` holds the event's button and modifier keys.
export function opensWithDefaultApp(click, target, protocol) {
  if (click.button !== 0 || click.metaKey || click.altKey) return false;
  if (!targetsNewWindow(target) && !click.ctrlKey && !click.shiftKey) return false;
  return EXTERNAL_SCHEMES.has(protocol);
}

export function install() {
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented) return;
    const a = e.target instanceof Element ? e.target.closest('a') : null;
    if (!(a instanceof HTMLAnchorElement) || !a.href) return;
    let url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (!opensWithDefaultApp(e, a.target, url.protocol)) return;
    e.preventDefault();
    const bridge = window.__RECOLLECTAR__;
    if (bridge) bridge.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
}
