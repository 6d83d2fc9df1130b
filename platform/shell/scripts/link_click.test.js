import { describe, expect, it } from 'vitest';
import { opensWithDefaultApp } from './link_click.js';
import linkClickSource from './link_click.js?raw';
import { pageWith } from './shipped.js';

const plain = { button: 0, ctrlKey: false, shiftKey: false, metaKey: false, altKey: false };

describe('which link clicks open with the default application', () => {
  it.each([
    ['a plain click on a link for the page itself', {}, '', 'https:', false],
    ['a plain click on a link for a new window', {}, '_blank', 'https:', true],
    ['a link for a named window, any case', {}, 'Notes', 'http:', true],
    ['a link for the page itself by name, any case', {}, '_SELF', 'https:', false],
    ['a link for the parent or the top, the page itself', {}, '_parent', 'https:', false],
    ['a link for the top', {}, '_top', 'mailto:', false],
    ['a Ctrl-click', { ctrlKey: true }, '', 'mailto:', true],
    ['a Shift-click', { shiftKey: true }, '', 'tel:', true],
    ['a Ctrl-click with Alt', { ctrlKey: true, altKey: true }, '', 'https:', false],
    ['a Shift-click with Meta', { shiftKey: true, metaKey: true }, '', 'https:', false],
    ['a middle click on a link for a new window', { button: 1 }, '_blank', 'https:', false],
    ['a Ctrl-click on a link of another scheme', { ctrlKey: true }, '', 'ftp:', false],
    ['a link for a new window to the app itself', {}, '_blank', 'app:', false],
    ['a link with no scheme of its own', { ctrlKey: true }, '', null, false],
  ])('%s', (_case, keys, target, protocol, opens) => {
    expect(opensWithDefaultApp({ ...plain, ...keys }, target, protocol)).toBe(opens);
  });
});

describe('the opener page script', () => {
  function page() {
    const calls = [];
    const window = pageWith([linkClickSource], (w) => {
      w.__RECOLLECTAR__ = {
        invoke: (cmd, args) => {
          calls.push({ cmd, args });
          return Promise.resolve(null);
        },
      };
    });
    window.document.body.innerHTML = `
      <a id="new" href="HTTPS://Example.com/a b" target="_blank"><span>new</span></a>
      <a id="own" href="https://example.com/own">own</a>
      <a id="app" href="/index.html" target="_blank">app</a>
      <a id="handled" href="https://example.com/handled" target="_blank">handled</a>`;
    window.document
      .getElementById('handled')
      .addEventListener('click', (e) => e.preventDefault());
    // Whether the script took the click; the test's page then navigates nowhere either way.
    let taken = null;
    window.addEventListener('click', (e) => {
      taken = e.defaultPrevented;
      e.preventDefault();
    });
    const click = (id, keys = {}) => {
      const anchor = window.document.getElementById(id);
      const event = new window.MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...keys });
      (anchor.firstElementChild ?? anchor).dispatchEvent(event);
      return taken;
    };
    return { click, calls };
  }

  it.each([
    ['a link for a new window, from inside it', 'new', {}, 'https://example.com/a%20b'],
    ['a Ctrl-click on a link for the page', 'own', { ctrlKey: true }, 'https://example.com/own'],
    ['a plain click on a link for the page', 'own', {}, null],
    ["a link for a new window to the app's own page", 'app', {}, null],
    ['a click that the page has handled already', 'handled', {}, null],
  ])('%s', (_case, id, keys, opened) => {
    const { click, calls } = page();
    expect(click(id, keys)).toBe(opened !== null || id === 'handled');
    expect(calls).toEqual(opened === null ? [] : [{ cmd: 'plugin:opener|open_url', args: { url: opened } }]);
  });
});
