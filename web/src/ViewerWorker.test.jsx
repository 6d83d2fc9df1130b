// The Markdown note parsed in a worker: the pane shows exactly what react-markdown showed when it
// parsed on the page, shows the note's path at once and draws the note as its pieces come, and never
// shows the answer for a note left behind. jsdom has no Worker: a stand-in runs the worker's own
// built source and hands its answers over as a real worker would, structured-cloned and later, when
// the test lets it.
import { act, render, waitFor } from '@testing-library/react';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { source } from 'virtual:markdown-worker';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

class FakeWorker {
  static made = [];
  static queue = [];
  static failing = false;
  static posted = [];

  constructor(url) {
    this.url = url;
    this.terminated = false;
    FakeWorker.made.push(this);
    this.scope = {
      inPage: true,
      postMessage: (data) => {
        const copy = structuredClone(data);
        FakeWorker.queue.push(() => {
          if (!this.terminated) this.onmessage({ data: copy });
        });
      },
    };
    // eslint-disable-next-line no-new-func
    new Function('self', source)(this.scope);
  }

  postMessage(data) {
    const copy = structuredClone(data);
    FakeWorker.posted.push(copy);
    FakeWorker.queue.push(() => {
      if (this.terminated) return;
      if (FakeWorker.failing) this.onerror({ preventDefault() {}, message: 'worker failed' });
      else this.scope.onmessage({ data: copy });
    });
  }

  terminate() {
    this.terminated = true;
    this.scope.onmessage({ data: {} });
  }
}

// Hands over every message sent so far, and the answers they bring at once: the note's first
// stretch, not those the worker parses in later tasks.
async function answer() {
  await act(async () => {
    while (FakeWorker.queue.length > 0) FakeWorker.queue.shift()();
  });
}

// Hands over answers until the worker has nothing more to say.
async function answerAll() {
  for (let quiet = 0; quiet < 3; ) {
    await answer();
    await act(() => new Promise((resolve) => setTimeout(resolve, 1)));
    quiet = FakeWorker.queue.length === 0 ? quiet + 1 : 0;
  }
}

let Viewer;
const createObjectURL = URL.createObjectURL;
beforeEach(async () => {
  FakeWorker.made = [];
  FakeWorker.queue = [];
  FakeWorker.failing = false;
  FakeWorker.posted = [];
  vi.stubGlobal('Worker', FakeWorker);
  URL.createObjectURL = () => 'blob:markdown-worker';
  // Each test starts with a page that has not made its worker yet.
  vi.resetModules();
  ({ default: Viewer } = await import('./Viewer.jsx'));
});
afterEach(() => {
  vi.unstubAllGlobals();
  URL.createObjectURL = createObjectURL;
});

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
    // The pane and its path show at once; the note is drawn into it as it comes.
    expect(container.querySelector('.viewer-path').textContent).toBe('notes/a.md');
    expect(container.querySelector('.markdown').innerHTML).toBe('');
    expect(container.textContent).not.toContain('Loading…');
    await answerAll();
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0].url).toBe('blob:markdown-worker');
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
    expect(container.querySelector('.markdown').getAttribute('aria-busy')).toBe('true');
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(expected.length / 2);
    expect(expected.startsWith(first)).toBe(true);
    await answerAll();
    await waitFor(() => expect(container.querySelector('.markdown').innerHTML).toBe(expected));
    expect(container.querySelector('.markdown').getAttribute('aria-busy')).toBe('false');
  });

  it('draws a long note whose stretches several workers share, in order', async () => {
    Object.defineProperty(navigator, 'hardwareConcurrency', { value: 4, configurable: true });
    vi.resetModules();
    const { default: Shared } = await import('./Viewer.jsx');
    const text = notes.find(([name]) => name === 'a daily log')[1].repeat(8);
    const expected = parsedOnPage(text);
    const { container } = render(<Shared path="notes/a.md" content={text} loading={false} />);
    await answerAll();
    delete navigator.hardwareConcurrency;
    const parts = FakeWorker.posted.filter((message) => message.text === text).map(({ part, of }) => `${part}/${of}`);
    expect(parts).toEqual(['0/3', '1/3', '2/3']);
    // The pieces past the first few are drawn in boxes of their own, which hold the note's DOM as it is.
    const unboxed = () => {
      const copy = container.querySelector('.markdown').cloneNode(true);
      for (const box of copy.querySelectorAll('.markdown-part')) box.replaceWith(...box.childNodes);
      return copy.innerHTML;
    };
    await waitFor(() => expect(unboxed()).toBe(expected));
    expect(container.querySelector('.markdown').getAttribute('aria-busy')).toBe('false');
  });

  it('takes a long note left behind away hidden, a few of its boxes at a time', async () => {
    const text = notes.find(([name]) => name === 'a daily log')[1].repeat(40);
    const { container, rerender } = render(<Viewer path="notes/a.md" content={text} loading={false} />);
    await answerAll();
    await waitFor(() => expect(container.querySelector('.markdown').getAttribute('aria-busy')).toBe('false'));
    const boxes = container.querySelectorAll('.markdown-part').length;
    expect(boxes).toBeGreaterThan(4);
    rerender(<Viewer path="notes/b.md" content="" loading />);
    expect(container.querySelector('.viewer.empty').firstChild.textContent).toBe('Loading…');
    const leaving = container.querySelector('.markdown');
    expect(leaving.classList.contains('leaving')).toBe(true);
    expect(leaving.getAttribute('aria-hidden')).toBe('true');
    // Not in the task that left it.
    expect(leaving.querySelectorAll('.markdown-part').length).toBe(boxes);
    await waitFor(() => expect(container.querySelector('.markdown')).toBeNull());
    expect(container.querySelector('.viewer.empty').textContent).toBe('Loading…');
  });

  it('shows the newest note chosen, never one whose parse was overtaken', async () => {
    const { container, rerender } = render(<Viewer path="a.md" content="# Alpha" loading={false} />);
    rerender(<Viewer path="b.md" content="# Beta" loading={false} />);
    expect(container.querySelector('.viewer-path').textContent).toBe('b.md');
    expect(container.querySelector('.markdown').innerHTML).toBe('');
    // The parse nobody waits for any more is ended, not left to hold up the next one.
    expect(FakeWorker.made).toHaveLength(2);
    expect(FakeWorker.made[0].terminated).toBe(true);
    await answerAll();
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
    await answerAll();
    expect(shown(container)).toBe(content === null ? 'Loading…' : content);
    expect(container.querySelector('h1')).toBeNull();
  });

  it('parses the next note in the same worker once the last answer came', async () => {
    const { container, rerender } = render(<Viewer path="a.md" content="# Alpha" loading={false} />);
    await answerAll();
    rerender(<Viewer path="b.md" content="# Beta" loading={false} />);
    await answerAll();
    expect(container.querySelector('h1').textContent).toBe('Beta');
    expect(FakeWorker.made).toHaveLength(1);
  });

  it('starts the worker before the first note is chosen, and parses that note in it', async () => {
    const { container, rerender } = render(<Viewer path={null} content="" loading={false} />);
    expect(FakeWorker.made).toHaveLength(0);
    // Started in a task of its own, once the page is drawn, so that it is ready when a note is.
    await waitFor(() => expect(FakeWorker.made).toHaveLength(1));
    rerender(<Viewer path="a.md" content="# Alpha" loading={false} />);
    await answerAll();
    expect(container.querySelector('h1').textContent).toBe('Alpha');
    expect(FakeWorker.made).toHaveLength(1);
  });

  it('parses on the page when the worker fails, and keeps doing so', async () => {
    FakeWorker.failing = true;
    const { container, rerender } = render(<Viewer path="a.md" content="# Alpha" loading={false} />);
    await answerAll();
    await waitFor(() => expect(container.querySelector('h1').textContent).toBe('Alpha'));
    rerender(<Viewer path="b.md" content="# Beta" loading={false} />);
    await waitFor(() => expect(container.querySelector('h1').textContent).toBe('Beta'));
    expect(FakeWorker.made).toHaveLength(1);
  });
});
