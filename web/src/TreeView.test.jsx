import { StrictMode, useState } from 'react';
import { act, fireEvent, render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import TreeView from './TreeView.jsx';
import { node } from './fakeBridge.js';

function sampleNodes() {
  return [
    node('daily', [node('daily/2026', [node('daily/2026/16.md')]), node('daily/x.md')]),
    node('notes', [node('notes/plan.md'), node('notes/todo.txt')]),
    node('current-state.md'),
  ];
}

// The name a row shows: its label.
function labelOf(r) {
  return (r.querySelector('.label') ?? r).textContent;
}

function row(container, label) {
  return [...container.querySelectorAll('.row')].find((r) => labelOf(r) === label);
}

// The tree item of a row: the row itself for a file, the row's list item for a folder.
function item(container, label) {
  return row(container, label).closest('[role="treeitem"]');
}

// Counts, per path, how often a row read its node's name: a row that draws again reads it again.
function countingReads(nodes, reads) {
  return nodes.map((n) => {
    const counted = { ...n, children: n.children && countingReads(n.children, reads) };
    Object.defineProperty(counted, 'name', {
      enumerable: true,
      get() {
        reads.set(n.path, (reads.get(n.path) ?? 0) + 1);
        return n.name;
      },
    });
    return counted;
  });
}

// The page around the tree: its own state, redrawn on every selection and every answer, and a new
// `onSelect` each time, as the page's action is.
function Page({ nodes, onOpen, pageRef }) {
  const [selected, setSelected] = useState(null);
  const [, setAnswers] = useState(0);
  pageRef.current = { redraw: () => setAnswers((n) => n + 1) };
  return <TreeView nodes={nodes} selected={selected} onSelect={(path) => (setSelected(path), onOpen(path))} />;
}

describe('TreeView', () => {
  it('nests each open folder\'s list in its item, with the roles of a tree', () => {
    const { container } = render(<TreeView nodes={sampleNodes()} selected="notes/plan.md" onSelect={() => {}} />);
    const tree = container.querySelector('.tree');
    expect(tree.getAttribute('role')).toBe('tree');
    // Every list holds list items only, and every nested list sits in the item of its folder.
    for (const list of container.querySelectorAll('ul')) {
      expect([...list.children].map((child) => child.tagName)).toEqual(
        [...list.children].map(() => 'LI'),
      );
    }
    for (const group of container.querySelectorAll('ul.tree:not([role="tree"])')) {
      expect(group.getAttribute('role')).toBe('group');
      expect(group.parentElement.getAttribute('role')).toBe('treeitem');
      expect(group.parentElement.querySelector(':scope > .row.dir')).not.toBeNull();
    }
    expect(item(container, 'daily').querySelector(':scope > ul > li > .row .label').textContent).toBe('2026');

    const cases = [
      // label, aria-expanded, aria-selected
      ['daily', 'true', null],
      ['2026', 'false', null],
      ['x.md', null, null],
      ['plan.md', null, 'true'],
      ['current-state.md', null, null],
    ];
    for (const [label, expanded, selected] of cases) {
      const el = item(container, label);
      expect([label, el.getAttribute('aria-expanded'), el.getAttribute('aria-selected')]).toEqual([
        label,
        expanded,
        selected,
      ]);
      // One Tab stop: the selected row.
      expect(el.tabIndex).toBe(label === 'plan.md' ? 0 : -1);
      expect(row(container, label).title).toBe(label);
    }
    expect(container.querySelectorAll('[tabindex="0"]')).toHaveLength(1);
    // A note's row holds an empty twisty, which keeps its name where a folder's starts, and its label.
    for (const note of container.querySelectorAll('.row.file')) {
      expect([...note.children].map((child) => [child.tagName, child.className, child.textContent])).toEqual([
        ['SPAN', 'twisty', ''],
        ['SPAN', 'label', note.title],
      ]);
    }
    expect(row(container, 'plan.md').className).toBe('row file selected');
    expect(row(container, 'daily').className).toBe('row dir');
    expect(row(container, 'x.md').className).toBe('row file');
  });

  it('indents each level through its list, not on every row', async () => {
    const { container } = render(<TreeView nodes={sampleNodes()} selected={null} onSelect={() => {}} />);
    await userEvent.click(row(container, '2026'));
    const depthOf = (label) => row(container, label).closest('ul').style.getPropertyValue('--depth') || '0';
    expect(['daily', 'x.md', '2026', '16.md'].map(depthOf)).toEqual(['0', '1', '1', '2']);
    expect([...container.querySelectorAll('.row')].filter((r) => r.getAttribute('style'))).toEqual([]);
  });

  it('Enter and Space on a focused row do what a click does', async () => {
    const onSelect = vi.fn();
    const { container } = render(<TreeView nodes={sampleNodes()} selected={null} onSelect={onSelect} />);
    const user = userEvent.setup();

    item(container, 'notes').focus();
    await user.keyboard('{Enter}');
    expect(item(container, 'notes').getAttribute('aria-expanded')).toBe('false');
    expect(row(container, 'notes').querySelector('.twisty').textContent).toBe('▸');
    expect(row(container, 'plan.md')).toBeUndefined();
    await user.keyboard(' ');
    expect(item(container, 'notes').getAttribute('aria-expanded')).toBe('true');
    expect(row(container, 'plan.md')).toBeDefined();

    // A key on a file inside a folder opens the file and leaves the folder as it is.
    item(container, 'plan.md').focus();
    await user.keyboard('{Enter}');
    await user.keyboard(' ');
    expect(onSelect.mock.calls).toEqual([['notes/plan.md'], ['notes/plan.md']]);
    expect(item(container, 'notes').getAttribute('aria-expanded')).toBe('true');

    // Other keys do nothing; Space does not scroll the sidebar.
    await user.keyboard('a{ArrowDown}{Escape}');
    expect(onSelect).toHaveBeenCalledTimes(2);
    expect(fireEvent.keyDown(item(container, 'plan.md'), { key: ' ' })).toBe(false);
    expect(fireEvent.keyDown(item(container, 'plan.md'), { key: 'a' })).toBe(true);
  });

  // The tree between two buttons, as it sits in the page between the header and the note pane.
  const between = (nodes, selected) => (
    <>
      <button type="button">before</button>
      <TreeView nodes={nodes} selected={selected} onSelect={() => {}} />
      <button type="button">after</button>
    </>
  );
  const focusedName = () =>
    document.activeElement.tagName === 'BUTTON'
      ? document.activeElement.textContent
      : labelOf(document.activeElement.querySelector(':scope > .row') ?? document.activeElement);

  it('is one Tab stop, the selected row or else the first, that Tab and Shift+Tab leave from any row', async () => {
    const { container, rerender } = render(between(sampleNodes(), null));
    const user = userEvent.setup();
    const stops = () => [...container.querySelectorAll('[tabindex="0"]')].map(labelOf);
    expect(stops()).toEqual(['daily']);
    await user.tab();
    await user.tab();
    expect(focusedName()).toBe('daily');
    await user.tab();
    expect(focusedName()).toBe('after');

    // The stop goes with the focus, so the tree is left from where the focus is, both ways; once
    // left, the tree is entered again at its first row, nothing being selected.
    await user.tab({ shift: true });
    expect(focusedName()).toBe('daily');
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(focusedName()).toBe('notes');
    expect(container.querySelectorAll('[role="treeitem"][tabindex="0"]')).toHaveLength(1);
    await user.tab({ shift: true });
    expect(focusedName()).toBe('before');
    await user.tab();
    expect(focusedName()).toBe('daily');
    await user.keyboard('{ArrowDown}{ArrowDown}');
    await user.tab();
    expect(focusedName()).toBe('after');

    // With a note selected, Tab enters the tree at its row.
    rerender(between(sampleNodes(), 'notes/todo.txt'));
    await user.tab({ shift: true });
    expect(focusedName()).toBe('todo.txt');
    await user.tab({ shift: true });
    expect(focusedName()).toBe('before');
    expect(container.querySelectorAll('[role="treeitem"][tabindex="0"]')).toHaveLength(1);
  });

  it('moves through the rows shown with the arrows, Home and End, and opens and closes folders', async () => {
    const { container } = render(<TreeView nodes={sampleNodes()} selected={null} onSelect={() => {}} />);
    const user = userEvent.setup();
    const walk = async (keys) => {
      const seen = [];
      for (const key of keys) {
        await user.keyboard(`{${key}}`);
        seen.push(focusedName());
      }
      return seen;
    };
    item(container, 'daily').focus();
    expect(await walk(Array(7).fill('ArrowDown'))).toEqual([
      '2026', 'x.md', 'notes', 'plan.md', 'todo.txt', 'current-state.md', 'current-state.md',
    ]);
    expect(await walk(Array(7).fill('ArrowUp'))).toEqual([
      'todo.txt', 'plan.md', 'notes', 'x.md', '2026', 'daily', 'daily',
    ]);
    // Right opens a closed folder, then goes to its first child; Left goes to the parent, then closes it.
    expect(await walk(['ArrowDown', 'ArrowRight'])).toEqual(['2026', '2026']);
    expect(item(container, '2026').getAttribute('aria-expanded')).toBe('true');
    expect(await walk(['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'ArrowUp'])).toEqual([
      '16.md', '16.md', 'x.md', '16.md', '2026',
    ]);
    expect(await walk(['ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft'])).toEqual(['2026', 'daily', 'daily', 'daily']);
    expect(row(container, '2026')).toBeUndefined();
    expect(item(container, 'daily').getAttribute('aria-expanded')).toBe('false');
    expect(await walk(['ArrowDown', 'End', 'ArrowLeft', 'Home', 'ArrowRight', 'ArrowRight'])).toEqual([
      'notes', 'current-state.md', 'current-state.md', 'daily', 'daily', '2026',
    ]);
    // Only the focused row is a stop, and the keys do not scroll the sidebar; others are left alone.
    expect([...container.querySelectorAll('[tabindex="0"]')].map((el) => el.getAttribute('role'))).toEqual(['treeitem']);
    expect(fireEvent.keyDown(item(container, '2026'), { key: 'ArrowDown' })).toBe(false);
    expect(fireEvent.keyDown(item(container, 'x.md'), { key: 'ArrowDown', altKey: true })).toBe(true);
    expect(fireEvent.keyDown(item(container, 'x.md'), { key: 'PageDown' })).toBe(true);
  });

  it('redraws only the rows that a click changes, and none when the page redraws', async () => {
    const reads = new Map();
    const onOpen = vi.fn();
    const pageRef = { current: null };
    const { container } = render(
      <StrictMode>
        <Page nodes={countingReads(sampleNodes(), reads)} onOpen={onOpen} pageRef={pageRef} />
      </StrictMode>,
    );
    const drawn = () => {
      const out = [...reads.keys()].sort();
      reads.clear();
      return out;
    };
    drawn();
    const notes = [...container.querySelectorAll('.row.file')];
    expect(notes.map(labelOf)).toEqual(['x.md', 'plan.md', 'todo.txt', 'current-state.md']);

    // A folder the selection enters or leaves draws its own row again; the notes' rows stay as they
    // are, and only the one left and the one reached change their mark.
    await userEvent.click(row(container, 'x.md'));
    expect(drawn()).toEqual(['daily']);
    await userEvent.click(row(container, 'plan.md'));
    expect(drawn()).toEqual(['daily', 'notes']);
    await userEvent.click(row(container, 'todo.txt'));
    expect(drawn()).toEqual(['notes']);
    await userEvent.click(row(container, 'current-state.md'));
    expect(drawn()).toEqual(['notes']);

    // The note's answer redraws the page: no row draws again, and the action is the page's latest.
    act(() => pageRef.current.redraw());
    expect(drawn()).toEqual([]);
    await userEvent.click(row(container, 'todo.txt'));
    expect(onOpen.mock.calls.map(([path]) => path)).toEqual([
      'daily/x.md',
      'notes/plan.md',
      'notes/todo.txt',
      'current-state.md',
      'notes/todo.txt',
    ]);
    const now = [...container.querySelectorAll('.row.file')];
    expect(now).toHaveLength(notes.length);
    now.forEach((element, i) => expect(element).toBe(notes[i]));
    expect(now.map((r) => [labelOf(r), r.className, r.getAttribute('aria-selected')])).toEqual([
      ['x.md', 'row file', null],
      ['plan.md', 'row file', null],
      ['todo.txt', 'row file selected', 'true'],
      ['current-state.md', 'row file', null],
    ]);
  });

  it('uses the onSelect of the latest draw', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const nodes = sampleNodes();
    const { container, rerender } = render(<TreeView nodes={nodes} selected={null} onSelect={first} />);
    rerender(<TreeView nodes={nodes} selected={null} onSelect={second} />);
    await userEvent.click(row(container, 'x.md'));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith('daily/x.md');
  });

  it('follows a re-read in the answer\'s order, keeping the rows, the mark and the focus of notes still there', async () => {
    const before = [
      node('a', [node('a/one.md'), node('a/two.md'), node('a/three.md')]),
      node('b', [node('b/keep.md')]),
      node('top.md'),
    ];
    const { container, rerender } = render(<TreeView nodes={before} selected="a/two.md" onSelect={() => {}} />);
    const two = row(container, 'two.md');
    const keep = row(container, 'keep.md');
    two.focus();

    // A note gone, one new before a kept one and one at the end, and a folder after the last one.
    const after = [
      node('a', [node('a/sub', []), node('a/new.md'), node('a/two.md'), node('a/three.md'), node('a/last.md')]),
      node('b', [node('b/keep.md')]),
      node('c', [node('c/in-c.md')]),
      node('top.md'),
    ];
    rerender(<TreeView nodes={after} selected="a/two.md" onSelect={() => {}} />);
    expect([...container.querySelectorAll('.row')].map(labelOf)).toEqual([
      'a', 'sub', 'new.md', 'two.md', 'three.md', 'last.md', 'b', 'keep.md', 'c', 'in-c.md', 'top.md',
    ]);
    expect(row(container, 'two.md')).toBe(two);
    expect(row(container, 'keep.md')).toBe(keep);
    expect(document.activeElement).toBe(two);
    expect(container.querySelectorAll('.row.file.selected')).toHaveLength(1);
    expect(two.className).toBe('row file selected');
    expect(two.getAttribute('aria-selected')).toBe('true');

    // The selection moves with the next answer: the row it leaves loses its mark.
    rerender(<TreeView nodes={before} selected="a/one.md" onSelect={() => {}} />);
    expect([...container.querySelectorAll('.row')].map(labelOf)).toEqual([
      'a', 'one.md', 'two.md', 'three.md', 'b', 'keep.md', 'top.md',
    ]);
    expect([...container.querySelectorAll('[aria-selected="true"]')].map(labelOf)).toEqual(['one.md']);
    expect(two.className).toBe('row file');
    expect(two.hasAttribute('aria-selected')).toBe(false);
  });

  // Folders `from` to `to` (excluded), each holding one note, as a vault's top level lists them.
  const folders = (from, to, prefix = 'f') =>
    Array.from({ length: to - from }, (_, i) => {
      const name = `${prefix}${String(from + i).padStart(4, '0')}`;
      return node(name, [node(`${name}/note.md`)]);
    });
  const folderItems = (container) => [...container.querySelectorAll('li.folder')];

  it('draws hundreds of folders in chunks of the tree, in the answer\'s order and the order of the keys', async () => {
    const nodes = [...folders(0, 150), node('top.md')];
    const { container } = render(<TreeView nodes={nodes} selected={null} onSelect={() => {}} />);
    const tree = container.querySelector('.tree[role="tree"]');
    const chunks = [...tree.children].filter((child) => child.classList.contains('chunk'));
    expect(chunks.length).toBeGreaterThan(1);
    expect(chunks.length).toBeLessThan(30);
    // A chunk is no part of the tree's meaning: an item of no role, whose list has none either.
    for (const chunk of chunks) {
      expect([chunk.tagName, chunk.getAttribute('role')]).toEqual(['LI', 'none']);
      expect(chunk.children).toHaveLength(1);
      const list = chunk.firstElementChild;
      expect([list.tagName, list.getAttribute('role')]).toEqual(['UL', 'none']);
      for (const child of list.children) expect(child.getAttribute('role')).toBe('treeitem');
    }
    expect([...tree.children].at(-1)).toBe(row(container, 'top.md'));
    const shown = nodes.flatMap((n) => (n.is_dir ? [n.name, 'note.md'] : [n.name]));
    expect([...container.querySelectorAll('.row')].map(labelOf)).toEqual(shown);

    // Down and Up go through the rows in this order, across a chunk's end too, and Left from a
    // folder's note in a chunk to the folder.
    const items = [...container.querySelectorAll('[role="treeitem"]')];
    const labelOfItem = (el) =>
      labelOf(el.classList.contains('folder') ? el.querySelector(':scope > .row') : el);
    expect(items.map(labelOfItem)).toEqual(shown);
    const user = userEvent.setup();
    const lastOfFirst = [...chunks[0].querySelectorAll('[role="treeitem"]')].at(-1);
    lastOfFirst.focus();
    await user.keyboard('{ArrowDown}');
    expect(document.activeElement).toBe(chunks[1].querySelector('[role="treeitem"]'));
    await user.keyboard('{ArrowUp}');
    expect(document.activeElement).toBe(lastOfFirst);
    await user.keyboard('{ArrowLeft}');
    expect(document.activeElement).toBe(lastOfFirst.closest('li.folder'));
    await user.keyboard('{ArrowUp}');
    expect(labelOfItem(document.activeElement)).toBe('note.md');
    await user.keyboard('{End}{ArrowUp}');
    expect(labelOfItem(document.activeElement)).toBe('note.md');
    expect(document.activeElement.closest('li.chunk')).toBe(chunks.at(-1));
    expect(container.querySelectorAll('[tabindex="0"]')).toHaveLength(1);
  });

  it('keeps a long list\'s folders drawn, focused, open or closed across a re-read adding some before', async () => {
    const before = folders(0, 300);
    const { container, rerender } = render(<TreeView nodes={before} selected={null} onSelect={() => {}} />);
    const leading = container.querySelector('li.chunk');
    const nameOf = (el) => labelOf(el.querySelector('.row'));
    const drawn = new Map(folderItems(container).map((el) => [nameOf(el), el]));
    const later = folderItems(container).filter((el) => !leading.contains(el));
    expect(later.length).toBeGreaterThan(150);
    const user = userEvent.setup();
    await user.click(row(container, 'f0250'));
    expect(item(container, 'f0250').getAttribute('aria-expanded')).toBe('false');
    item(container, 'f0280').focus();

    // Ten new folders ahead of all the others: only those of the first chunk may move into another.
    rerender(<TreeView nodes={[...folders(0, 10, 'a'), ...before]} selected={null} onSelect={() => {}} />);
    const after = [...folders(0, 10, 'a'), ...before];
    expect(folderItems(container).map(nameOf)).toEqual(after.map((n) => n.name));
    for (const el of later) expect(item(container, nameOf(el))).toBe(drawn.get(nameOf(el)));
    expect(document.activeElement).toBe(item(container, 'f0280'));
    expect(item(container, 'f0250').getAttribute('aria-expanded')).toBe('false');
  });

  it('shows every folder as the user left it when a re-read makes its list long enough for chunks', async () => {
    const keep = node('keep', [node('keep/inner', [node('keep/inner/deep.md')]), node('keep/a.md')]);
    const few = [keep, ...folders(0, 60)];
    const { container, rerender } = render(<TreeView nodes={few} selected={null} onSelect={() => {}} />);
    expect(container.querySelector('li.chunk')).toBeNull();
    const user = userEvent.setup();
    await user.click(row(container, 'inner'));
    await user.click(row(container, 'f0030'));
    expect(row(container, 'deep.md')).toBeDefined();

    const many = [...few, ...folders(60, 200)];
    rerender(<TreeView nodes={many} selected={null} onSelect={() => {}} />);
    expect(container.querySelector('li.chunk')).not.toBeNull();
    expect(item(container, 'inner').getAttribute('aria-expanded')).toBe('true');
    expect(row(container, 'deep.md')).toBeDefined();
    expect(item(container, 'f0030').getAttribute('aria-expanded')).toBe('false');
    expect(item(container, 'f0031').getAttribute('aria-expanded')).toBe('true');
  });

  it('keeps the answer\'s order when a note comes before a folder, and opens every note', async () => {
    const onSelect = vi.fn();
    const nodes = [node('first.md'), node('folder', [node('folder/in.md')]), node('last.md')];
    const { container } = render(<TreeView nodes={nodes} selected={null} onSelect={onSelect} />);
    expect([...container.querySelectorAll('.row')].map(labelOf)).toEqual(['first.md', 'folder', 'in.md', 'last.md']);
    for (const label of ['first.md', 'in.md', 'last.md']) await userEvent.click(row(container, label));
    row(container, 'first.md').focus();
    await userEvent.keyboard('{Enter}');
    expect(onSelect.mock.calls).toEqual([['first.md'], ['folder/in.md'], ['last.md'], ['first.md']]);
  });
});
