import { cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import Viewer, { BLOCKS_PER_GROUP, textBlocks } from './Viewer.jsx';
import { installFakeBridge } from './fakeBridge.js';

// The pane once a Markdown note is drawn to its end (it is parsed and drawn in tasks of their own).
async function show(path, content) {
  const { container } = render(<Viewer path={path} content={content} loading={false} />);
  if (container.querySelector('.markdown') === null) return container;
  await waitFor(() => expect(container.querySelector('.markdown[aria-busy="true"]')).toBeNull(), { timeout: 20000 });
  return container;
}

describe('choosing how to show a file', () => {
  it.each([
    ['notes/a.md', 'markdown'],
    ['notes/A.MD', 'markdown'],
    ['notes/a.Markdown', 'markdown'],
    ['notes/a.md.txt', 'raw'],
    ['notes/README', 'raw'],
    ['notes/md', 'raw'],
  ])('%s is shown as %s', async (path, kind) => {
    const container = await show(path, '# Title');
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
  it('shows raw HTML as text and runs nothing', async () => {
    window.pwned = false;
    const container = await show('a.md', 'Before\n\n<script>window.pwned = true</script>\n\n<b onclick="x()">bold</b> after');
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
  ])('a link to %s gets the URL "%s"', async (url, kept) => {
    const container = await show('a.md', `[link](${url}) and ![img](${url})`);
    expect(container.querySelector('a').getAttribute('href')).toBe(kept);
    expect(container.querySelector('a').getAttribute('target')).toBeNull();
    // React leaves an emptied image source out altogether, so nothing re-requests the page.
    expect(container.querySelector('img').getAttribute('src')).toBe(kept === '' ? null : kept);
  });

  it('renders the GitHub extensions', async () => {
    const container = await show(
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
  ])('%s: opens %j externally, never navigates', async (_case, selector, init, opened, prevented) => {
    const bridge = installFakeBridge({ 'plugin:opener|open_url': null });
    const container = await show('a.md', note);
    expect(click(container, selector, init)).toBe(prevented);
    expect(bridge.argsOf('plugin:opener|open_url')).toEqual(opened.map((url) => ({ url })));
  });

  it.each([
    ['a footnote reference', 'a[data-footnote-ref]', 'user-content-fn-1'],
    // Not valid percent-encoding: there is nothing to jump to, and nothing may throw.
    ['a malformed fragment', 'a[href^="#%"]', null],
  ])('%s stays within the note', async (_case, selector, scrolledTo) => {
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
      const container = await show('a.md', 'Note[^1] and [odd](#%FF)\n\n[^1]: The footnote.');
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
    const container = await show('a.md', note);
    expect(click(container, 'a[href^="HTTPS"]')).toBe(true);
    await Promise.resolve();
  });

  it('a plain text file has no link handling', async () => {
    const bridge = installFakeBridge({});
    const container = await show('a.txt', 'https://example.com');
    fireEvent.click(container.querySelector('pre'));
    expect(bridge.calls).toEqual([]);
  });
});

describe('large notes', () => {
  it('renders a Markdown note of any size as Markdown, saying nothing about its size', async () => {
    const long = `# Title\n\n${'a'.repeat(20_000)}\n\n## End [link](https://example.com)\n`;
    const container = await show('notes/a.md', long);
    expect(container.querySelector('.markdown h1').textContent).toBe('Title');
    expect(container.querySelector('.markdown h2').textContent).toBe('End link');
    expect(container.querySelector('.markdown a').getAttribute('href')).toBe('https://example.com');
    expect(container.querySelector('.viewer-notice')).toBeNull();
    expect(container.querySelector('pre.raw')).toBeNull();
    expect([...container.querySelector('.viewer').children].map((el) => el.className)).toEqual(['viewer-path', 'markdown']);
  });

  it('a text file of any size says nothing about its size', async () => {
    const container = await show('raw/dump.txt', 'line\n'.repeat(20_000));
    expect(container.querySelector('.viewer-notice')).toBeNull();
  });

  it('draws a long text in blocks that hold every character once, in order', async () => {
    const text = `${'a line of the log\n'.repeat(5000)}${'x'.repeat(40000)}`;
    const container = await show('raw/log.txt', text);
    const blocks = [...container.querySelectorAll('pre.raw > .raw-group > .raw-block')];
    expect(blocks.length).toBeGreaterThan(5);
    expect(container.querySelector('pre.raw').textContent).toBe(text);
    for (const block of blocks) expect(block.style.containIntrinsicBlockSize).toMatch(/^auto \d+(\.\d+)?px$/);
  });

  it('draws a very long text a lot of blocks at a time, in order, until all of it shows', async () => {
    const text = `first line\n${'the agent wrote this line of the log\n'.repeat(120_000)}last line\n`;
    const container = await show('raw/huge.txt', text);
    const shown = () => container.querySelectorAll('pre.raw .raw-block').length;
    const all = textBlocks(text).length;
    expect(all).toBeGreaterThan(2 * BLOCKS_PER_GROUP);
    expect(shown()).toBe(BLOCKS_PER_GROUP);
    expect(container.querySelector('pre.raw').textContent.startsWith('first line\n')).toBe(true);
    await waitFor(() => expect(shown()).toBe(all));
    expect(container.querySelectorAll('pre.raw > .raw-group')).toHaveLength(Math.ceil(all / BLOCKS_PER_GROUP));
    expect(container.querySelector('pre.raw').textContent).toBe(text);
  });

  it('keeps a short text in one piece', async () => {
    const container = await show('raw/short.txt', 'one\ntwo\n');
    expect(container.querySelector('pre.raw').innerHTML).toBe('one\ntwo\n');
  });

  const line = 'the agent wrote this\n';
  it.each([
    ['lines', line.repeat(3000), (block) => block.endsWith('\n')],
    ['one long line with spaces', 'word '.repeat(10000), (block) => block.endsWith(' ')],
    ['one long line without spaces', 'x'.repeat(50000), () => true],
    // A block never ends between the two halves of a character outside the Basic Multilingual Plane.
    ['emoji without spaces', '😀'.repeat(20000), (block) => !/[\ud800-\udbff]$/.test(block)],
    ['a line longer than a block among short ones', `a\n${'y'.repeat(40000)}\nb\n`, () => true],
  ])('cuts %s into whole blocks', (_case, text, endsWell) => {
    const blocks = textBlocks(text).map((block) => block.text);
    expect(blocks.join('')).toBe(text);
    expect(blocks.length).toBeGreaterThan(1);
    for (const block of blocks) expect(block.length).toBeLessThanOrEqual(16384);
    for (const block of blocks.slice(0, -1)) expect(endsWell(block)).toBe(true);
  });

  // A long text arrives in pieces cut wherever the hand-over chose; the blocks are the same as those
  // of the whole text, so no line is broken where two pieces meet.
  const seamText = `${'one line of the log\n'.repeat(2000)}${'w'.repeat(30000)}\n${'word '.repeat(8000)}😀end`;
  const cutAt = (text, ...at) => [0, ...at, text.length].slice(1).map((end, i, ends) => text.slice(i ? ends[i - 1] : 0, end));
  it.each([
    ['in the middle of a line', cutAt(seamText, 20005)],
    ['just after a line break', cutAt(seamText, 20000)],
    ['inside a line longer than a block', cutAt(seamText, 40000 + 15000)],
    ['inside a long line of words, and again soon after', cutAt(seamText, 80000, 80003)],
    ['between the halves of a surrogate pair', cutAt(seamText, seamText.length - 4)],
    ['with empty pieces around them', ['', ...cutAt(seamText, 1, 33333), '']],
    ['into many short pieces', cutAt(seamText, ...Array.from({ length: 60 }, (_, i) => (i + 1) * 2500))],
  ])('cuts a text that arrived in pieces %s as it cuts the whole', (_case, pieces) => {
    expect(pieces.join('')).toBe(seamText);
    expect(pieces.length).toBeGreaterThan(1);
    expect(textBlocks(pieces)).toEqual(textBlocks(seamText));
  });

  it('draws a long text that arrived in pieces whole, its lines unbroken where the pieces meet', async () => {
    const text = `first line\n${'the agent wrote this line of the log\n'.repeat(60_000)}last line\n`;
    const pieces = [text.slice(0, 1_000_003), text.slice(1_000_003, 1_700_001), text.slice(1_700_001)];
    const container = await show('raw/huge.txt', pieces);
    const blocks = () => [...container.querySelectorAll('pre.raw .raw-block')].map((block) => block.textContent);
    await waitFor(() => expect(blocks().join('')).toBe(text));
    for (const block of blocks().slice(0, -1)) expect(block.endsWith('\n')).toBe(true);
  });

  it('renders a short note that arrived as one piece as Markdown', async () => {
    const container = await show('notes/a.md', ['# Title\n\nBody.']);
    expect(container.querySelector('.markdown h1').textContent).toBe('Title');
  });

  it('gives each block a height from its lines, counting wrapped ones', () => {
    const [block] = textBlocks(`short\n${'z'.repeat(200)}\n\nend`);
    expect(block.lines).toBe(1 + 3 + 1 + 1);
  });
});
