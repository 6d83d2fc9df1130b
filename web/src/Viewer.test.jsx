import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import Viewer from './Viewer.jsx';
import { installFakeBridge } from './fakeBridge.js';

function show(path, content) {
  return render(<Viewer path={path} content={content} loading={false} />).container;
}

describe('choosing how to show a file', () => {
  it.each([
    ['notes/a.md', 'markdown'],
    ['notes/A.MD', 'markdown'],
    ['notes/a.Markdown', 'markdown'],
    ['notes/a.md.txt', 'raw'],
    ['notes/README', 'raw'],
    ['notes/md', 'raw'],
  ])('%s is shown as %s', (path, kind) => {
    const container = show(path, '# Title');
    expect(container.querySelector('.viewer-path').textContent).toBe(path);
    if (kind === 'markdown') {
      expect(container.querySelector('.markdown h1').textContent).toBe('Title');
      expect(container.querySelector('.raw')).toBeNull();
    } else {
      expect(container.querySelector('pre.raw').textContent).toBe('# Title');
      expect(container.querySelector('.markdown')).toBeNull();
    }
  });
});

describe('rendering a note', () => {
  it('shows raw HTML as text and runs nothing', () => {
    window.pwned = false;
    const container = show('a.md', 'Before\n\n<script>window.pwned = true</script>\n\n<b onclick="x()">bold</b> after');
    expect(container.querySelector('script')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toContain('<script>window.pwned = true</script>');
    expect(container.textContent).toContain('<b onclick="x()">bold</b> after');
    expect(window.pwned).toBe(false);
  });

  it.each([
    ['https://example.com/x', 'https://example.com/x'],
    ['HTTP://example.com', 'HTTP://example.com'],
    ['mailto:ada@example.com', 'mailto:ada@example.com'],
    ['irc://irc.example.net/chan', 'irc://irc.example.net/chan'],
    ['../notes/plan.md', '../notes/plan.md'],
    ['plan.md#goals', 'plan.md#goals'],
    ['file:///etc/passwd', ''],
    ['javascript:alert(1)', ''],
    ['data:text/html,hi', ''],
    ['tel:+15551234', ''],
  ])('a link to %s gets the URL "%s"', (url, kept) => {
    const container = show('a.md', `[link](${url}) and ![img](${url})`);
    expect(container.querySelector('a').getAttribute('href')).toBe(kept);
    expect(container.querySelector('a').getAttribute('target')).toBeNull();
    // React leaves an emptied image source out altogether, so nothing re-requests the page.
    expect(container.querySelector('img').getAttribute('src')).toBe(kept === '' ? null : kept);
  });

  it('renders the GitHub extensions', () => {
    const container = show(
      'a.md',
      '| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ www.example.com\n\n- [x] done\n\nNote[^1]\n\n[^1]: The footnote.',
    );
    expect([...container.querySelectorAll('td')].map((td) => td.textContent)).toEqual(['1', '2']);
    expect(container.querySelector('del').textContent).toBe('old');
    expect(container.querySelector('a[href="http://www.example.com"]')).not.toBeNull();
    expect(container.querySelector('input[type="checkbox"]').checked).toBe(true);
    const heading = container.querySelector('section.footnotes h2');
    expect([heading.textContent, heading.className]).toEqual(['Footnotes', 'sr-only']);
  });
});

describe('clicking a link in a note', () => {
  function click(container, selector, init = {}) {
    const anchor = container.querySelector(selector);
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
    anchor.dispatchEvent(event);
    return event.defaultPrevented;
  }

  const note = [
    '[web](HTTPS://Example.com/page)',
    '[mail](mailto:ada@example.com)',
    '[rel](../notes/plan.md)',
    '[chat](irc://irc.example.net/chan)',
    '[local](file:///etc/passwd)',
  ].join(' ');

  it.each([
    ['a web link', 'a[href^="HTTPS"]', {}, ['https://example.com/page'], true],
    ['a mail link', 'a[href^="mailto"]', {}, ['mailto:ada@example.com'], true],
    ['a relative link', 'a[href^=".."]', {}, [], true],
    ['an irc link', 'a[href^="irc"]', {}, [], true],
    ['an emptied link', 'a[href=""]', {}, [], true],
    ['a web link with Alt', 'a[href^="HTTPS"]', { altKey: true }, [], true],
    // The shell's own link handling takes Ctrl- and Shift-clicks on external links.
    ['a web link with Ctrl', 'a[href^="HTTPS"]', { ctrlKey: true }, [], false],
  ])('%s: opens %j externally, never navigates', (_case, selector, init, opened, prevented) => {
    const bridge = installFakeBridge({ 'plugin:opener|open_url': null });
    const container = show('a.md', note);
    expect(click(container, selector, init)).toBe(prevented);
    expect(bridge.argsOf('plugin:opener|open_url')).toEqual(opened.map((url) => ({ url })));
  });

  it.each([
    ['a footnote reference', 'a[data-footnote-ref]', 'user-content-fn-1'],
    // Not valid percent-encoding: there is nothing to jump to, and nothing may throw.
    ['a malformed fragment', 'a[href^="#%"]', null],
  ])('%s stays within the note', (_case, selector, scrolledTo) => {
    const scrolled = [];
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function scrollIntoView() {
      scrolled.push(this.id);
    };
    const errors = [];
    const onError = (event) => {
      errors.push(event.error ?? event.message);
      event.preventDefault();
    };
    window.addEventListener('error', onError);
    try {
      const bridge = installFakeBridge({});
      const container = show('a.md', 'Note[^1] and [odd](#%FF)\n\n[^1]: The footnote.');
      expect(click(container, selector)).toBe(true);
      expect(errors).toEqual([]);
      expect(scrolled).toEqual(scrolledTo === null ? [] : [scrolledTo]);
      expect(bridge.calls).toEqual([]);
    } finally {
      window.removeEventListener('error', onError);
      Element.prototype.scrollIntoView = original;
    }
  });

  it('ignores a failing opener', async () => {
    installFakeBridge({ 'plugin:opener|open_url': () => Promise.reject('no handler') });
    const container = show('a.md', note);
    expect(click(container, 'a[href^="HTTPS"]')).toBe(true);
    await Promise.resolve();
  });

  it('a plain text file has no link handling', () => {
    const bridge = installFakeBridge({});
    const container = show('a.txt', 'https://example.com');
    fireEvent.click(container.querySelector('pre'));
    expect(bridge.calls).toEqual([]);
  });
});
