import { useCallback, useLayoutEffect, useMemo, useRef } from 'react';
import { OpenFolders, TabStop, TreeList } from './TreeItem.jsx';

const ITEM = '[role="treeitem"]';

// The rows the keyboard moves between, found in the document rather than in the tree's data: a key
// costs the same at a hundred rows and at a hundred thousand. A list's chunks (`li.chunk`, role none)
// are no part of the tree: a chunk's rows count as its list's.
const isChunk = (el) => el.getAttribute('role') === 'none';

// The row that `el` (a row or a chunk) shows last: its own, or the last of an open folder's children.
function lastShown(el) {
  for (;;) {
    if (isChunk(el)) {
      el = el.firstElementChild.lastElementChild;
      continue;
    }
    const group = el.lastElementChild;
    if (el.getAttribute('aria-expanded') !== 'true' || group?.tagName !== 'UL' || !group.lastElementChild) return el;
    el = group.lastElementChild;
  }
}

// An open folder's first child.
function firstChild(item) {
  if (item.getAttribute('aria-expanded') !== 'true') return null;
  const group = item.lastElementChild;
  return group.tagName === 'UL' ? group.querySelector(ITEM) : null;
}

function nextShown(item, tree) {
  const first = firstChild(item);
  if (first) return first;
  for (let el = item; el !== tree; el = el.parentElement) {
    const after = el.nextElementSibling;
    if (after) return isChunk(after) ? after.querySelector(ITEM) : after;
  }
  return null;
}

// The folder whose list holds `el` (a row or a chunk), or null at the top level.
function parentRow(el, tree) {
  let list = el.parentElement;
  if (isChunk(list.parentElement)) list = list.parentElement.parentElement;
  return list === tree ? null : list.parentElement;
}

function previousShown(item, tree) {
  let el = item;
  while (el.previousElementSibling === null && isChunk(el.parentElement.parentElement)) el = el.parentElement.parentElement;
  return el.previousElementSibling ? lastShown(el.previousElementSibling) : parentRow(el, tree);
}

// Where each of the tree's keys takes the focus from `item`: the keys of a tree, but for Enter and
// Space and a folder's Right and Left that open and close it (TreeItem.jsx).
const MOVES = {
  ArrowDown: nextShown,
  ArrowUp: previousShown,
  ArrowRight: firstChild,
  ArrowLeft: parentRow,
  Home: (_, tree) => tree.querySelector(ITEM),
  End: (_, tree) => lastShown(tree.lastElementChild),
};

// The tree is one stop of Tab: the selected row, else the first, takes the focus from Tab, and while
// the focus is in the tree the stop goes with it, so that Tab and Shift+Tab leave the tree from any
// row. Every other row takes the focus from a click or a key only.
function tabStopOf(treeRef) {
  let stop = null;
  const place = (row) => {
    if (stop === row) return;
    if (stop !== null) stop.tabIndex = -1;
    stop = row;
    if (row !== null) row.tabIndex = 0;
  };
  const home = () => {
    const row = shared.selectedRow;
    return row?.isConnected && row.getAttribute('aria-selected') === 'true' ? row : treeRef.current.querySelector(ITEM);
  };
  const shared = {
    selectedRow: null,
    refresh() {
      const tree = treeRef.current;
      if (tree === null) return;
      const active = document.activeElement;
      place(active !== tree && tree.contains(active) ? active.closest(ITEM) : home());
    },
    onFocus(event) {
      if (event.target.getAttribute('role') === 'treeitem') place(event.target);
    },
    // Leaving the tree for another part of the page (not for another window) puts the stop back.
    onBlur(event) {
      const to = event.relatedTarget;
      if (to !== null && !treeRef.current.contains(to)) place(home());
    },
  };
  return shared;
}

// The vault's folder tree. A large vault draws every row of every open folder, so a redraw of the page
// (a click, a note's answer arriving) must not redraw the rows: they get one callback that never
// changes, whatever `onSelect` the page hands in this time, and the list is rebuilt only when the tree
// or the selection changes.
export default function TreeView({ nodes, selected, onSelect }) {
  const latest = useRef(onSelect);
  useLayoutEffect(() => {
    latest.current = onSelect;
  });
  const select = useCallback((path) => latest.current(path), []);
  const open = useRef(null);
  if (open.current === null) open.current = new Map();
  const treeRef = useRef(null);
  const stopRef = useRef(null);
  if (stopRef.current === null) stopRef.current = tabStopOf(treeRef);
  const tabStop = stopRef.current;
  useLayoutEffect(() => tabStop.refresh(), [tabStop, nodes, selected]);

  const onTreeKey = useCallback((event) => {
    const move = MOVES[event.key];
    const item = event.target;
    if (!move || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    if (item.getAttribute('role') !== 'treeitem') return;
    event.preventDefault();
    move(item, treeRef.current)?.focus();
  }, []);

  return useMemo(
    () => (
      <OpenFolders.Provider value={open.current}>
        <TabStop.Provider value={tabStop}>
          <TreeList
            nodes={nodes}
            selected={selected}
            onSelect={select}
            depth={0}
            role="tree"
            listRef={treeRef}
            onTreeKey={onTreeKey}
            onFocus={tabStop.onFocus}
            onBlur={tabStop.onBlur}
          />
        </TabStop.Provider>
      </OpenFolders.Provider>
    ),
    [nodes, selected, select, tabStop, onTreeKey],
  );
}
