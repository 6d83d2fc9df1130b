// The Markdown note parsed in a worker: the pane shows exactly what react-markdown showed when it
// parsed on the page, shows "Loading…" meanwhile, and never shows the answer for a note left behind.
// jsdom has no Worker: a stand-in runs the worker's own parse and hands its answer over as a real
// worker would, structured-cloned and later, when the test lets it.
import { act, render, waitFor } from '@testing-library/react';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { markdownToHast } from './markdown.worker.js';

class FakeWorker {
  static made = [];
  static queue = [];
  static failing = false;

  constructor() {
    this.terminated = false;
    FakeWorker.made.push(this);
  }

  postMessage(data) {
    const { text } = structuredClone(data);
    FakeWorker.queue.push(() => {
      if (this.terminated) return;
      if (FakeWorker.failing) {
        this.onerror({ preventDefault() {}, message: 'worker failed' });
        return;
      }
      this.onmessage({ data: structuredClone({ tree: markdownToHast(text) }) });
    });
  }

  terminate() {
    this.terminated = true;
  }
}

// Hands over every answer asked for so far.
async function answer() {
  await act(async () => {
    const pending = FakeWorker.queue.splice(0);
    for (const reply of pending) reply();
  });
}

let Viewer;
beforeEach(async () => {
  FakeWorker.made = [];
  FakeWorker.queue = [];
  FakeWorker.failing = false;
  vi.stubGlobal('Worker', FakeWorker);
  // Each test starts with a page that has not made its worker yet.
  vi.resetModules();
  ({ default: Viewer } = await import('./Viewer.jsx'));
});
afterEach(() => vi.unstubAllGlobals());

// What the pane showed when react-markdown parsed on the page.
function parsedOnPage(text) {
  const { container, unmount } = render(
    <div className="markdown">
      <Markdown remarkPlugins={[remarkGfm]}>{text}</Markdown>
    </div>,
  );
  const html = container.firstChild.innerHTML;
  unmount();
  return html;
}

const notes = [
  ['headings and emphasis', '# One\n\n## Two *em* **strong** `code`\n\n### Three ~~gone~~\n\nText  \nwith a hard break.'],
  [
    'a table with alignment',
    '| left | centre | right |\n|:---|:---:|---:|\n| a | **b** | `c` |\n| 1 | 2 | 3 |\n| pipe \\| in cell | | x |',
  ],
  ['task lists', '- [x] done\n- [ ] open\n  - [x] nested done\n- plain\n\n1. [ ] numbered'],
  ['nested lists', '- a\n  - b\n    - c\n      1. d\n      2. e\n- f\n\n  loose paragraph\n'],
  ['footnotes', 'Claim[^1] and another[^note].\n\n[^1]: First.\n[^note]: Second, with `code`.'],
  ['raw HTML shown as text', 'Before\n\n<script>window.pwned = true</script>\n\n<b onclick="x()">bold</b> <img src=x onerror=alert(1)>'],
  [
    'links and images, javascript: among them',
    '[js](javascript:alert(1)) [web](https://example.com) [rel](../a.md#x) ![data](data:image/png;base64,AA) <https://auto.example> www.example.com ada@example.com',
  ],
  ['code blocks and quotes', '```js\nconst a = 1 < 2;\n```\n\n    indented\n\n> quoted\n> > twice\n\n---\n\n&amp; &copy; &#x1F600;'],
  ['a daily log', Array.from({ length: 40 }, (_, i) => `## 2026-01-${i + 1}\n\n- ${i} did [x](https://e.com/${i})\n  - [ ] follow up\n`).join('\n')],
  ['an empty note', ''],
];

describe('a Markdown note parsed in the worker', () => {
  it.each(notes)('%s: the same DOM as parsed on the page', async (_case, text) => {
    const expected = parsedOnPage(text);
    const { container } = render(<Viewer path="notes/a.md" content={text} loading={false} />);
    expect(container.querySelector('.viewer.empty').textContent).toBe('Loading…');
    await answer();
    expect(FakeWorker.made).toHaveLength(1);
    expect(container.querySelector('.viewer-path').textContent).toBe('notes/a.md');
    // A long note is drawn in pieces, a task each.
    await waitFor(() => expect(container.querySelector('.markdown').innerHTML).toBe(expected));
  });

  it.each(notes)('%s: the same DOM without a worker', async (_case, text) => {
    vi.stubGlobal('Worker', undefined);
    const expected = parsedOnPage(text);
    const { container } = render(<Viewer path="notes/a.md" content={text} loading={false} />);
    await waitFor(() => expect(container.querySelector('.markdown').innerHTML).toBe(expected));
  });

  it('draws a long note in pieces, starting with its beginning', async () => {
    const text = notes.find(([name]) => name === 'a daily log')[1].repeat(3);
    const expected = parsedOnPage(text);
    const { container } = render(<Viewer path="notes/a.md" content={text} loading={false} />);
    await answer();
    const first = container.querySelector('.markdown').innerHTML;
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(expected.length / 2);
    expect(expected.startsWith(first)).toBe(true);
    await waitFor(() => expect(container.querySelector('.markdown').innerHTML).toBe(expected));
  });

  it('shows the newest note chosen, never one whose parse was overtaken', async () => {
    const { container, rerender } = render(<Viewer path="a.md" content="# Alpha" loading={false} />);
    rerender(<Viewer path="b.md" content="# Beta" loading={false} />);
    expect(container.textContent).toBe('Loading…');
    // The parse nobody waits for any more is ended, not left to hold up the next one.
    expect(FakeWorker.made).toHaveLength(2);
    expect(FakeWorker.made[0].terminated).toBe(true);
    await answer();
    expect(container.querySelector('h1').textContent).toBe('Beta');
    expect(container.querySelector('.viewer-path').textContent).toBe('b.md');
  });

  it.each([
    ['a text file', 'c.txt', '# Gamma', (c) => c.querySelector('pre.raw').textContent],
    ['the same note reloading', 'a.md', null, (c) => c.textContent],
  ])('an answer that arrives after switching to %s is not shown', async (_case, path, content, shown) => {
    const { container, rerender } = render(<Viewer path="a.md" content="# Alpha" loading={false} />);
    if (content === null) rerender(<Viewer path={path} content="" loading />);
    else rerender(<Viewer path={path} content={content} loading={false} />);
    await answer();
    expect(shown(container)).toBe(content === null ? 'Loading…' : content);
    expect(container.querySelector('h1')).toBeNull();
  });

  it('parses the next note in the same worker once the last answer came', async () => {
    const { container, rerender } = render(<Viewer path="a.md" content="# Alpha" loading={false} />);
    await answer();
    rerender(<Viewer path="b.md" content="# Beta" loading={false} />);
    await answer();
    expect(container.querySelector('h1').textContent).toBe('Beta');
    expect(FakeWorker.made).toHaveLength(1);
  });

  it('starts the worker before the first note is chosen, and parses that note in it', async () => {
    const { container, rerender } = render(<Viewer path={null} content="" loading={false} />);
    expect(FakeWorker.made).toHaveLength(0);
    // Started in a task of its own, once the page is drawn, so that it is ready when a note is.
    await waitFor(() => expect(FakeWorker.made).toHaveLength(1));
    rerender(<Viewer path="a.md" content="# Alpha" loading={false} />);
    await answer();
    expect(container.querySelector('h1').textContent).toBe('Alpha');
    expect(FakeWorker.made).toHaveLength(1);
  });

  it('parses on the page when the worker fails, and keeps doing so', async () => {
    FakeWorker.failing = true;
    const { container, rerender } = render(<Viewer path="a.md" content="# Alpha" loading={false} />);
    await answer();
    expect(container.querySelector('h1').textContent).toBe('Alpha');
    rerender(<Viewer path="b.md" content="# Beta" loading={false} />);
    expect(container.querySelector('h1').textContent).toBe('Beta');
    expect(FakeWorker.made).toHaveLength(1);
  });
});
