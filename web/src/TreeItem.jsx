import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';

// The selection as one row needs to know it: the selected path when it is this node or lies inside
// this folder, else null. Rows away from the selection thus keep the same props when it moves, and
// only the rows it leaves and reaches (with their folders) draw again.
export function selectionWithin(node, selected) {
  if (selected === null || selected === undefined) return null;
  if (selected === node.path) return selected;
  return node.is_dir && selected.startsWith(`${node.path}/`) ? selected : null;
}

// Enter and Space on a focused row do what a click does (without Space scrolling the sidebar).
function activate(event, action) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  action();
}

// Keys pressed on a row inside a folder reach the folder's item too, which must leave them alone.
function onActivationKey(event, action) {
  if (event.target === event.currentTarget) activate(event, action);
}

// How many of a list's nodes React draws: everything up to the last folder. The notes after it (all
// of a folder's notes, as the desktop lists folders first) are drawn by `useNoteRows` below.
function reactPart(nodes) {
  let n = nodes.length;
  while (n > 0 && !nodes[n - 1].is_dir) n -= 1;
  return n;
}

// A note's row as React draws it, for a note listed before a folder.
function noteRow(node, selected, onSelect) {
  const isSelected = selected === node.path;
  const open = () => onSelect(node.path);
  return (
    <li
      key={node.path}
      className={isSelected ? 'row file selected' : 'row file'}
      role="treeitem"
      aria-selected={isSelected || undefined}
      tabIndex={0}
      title={node.name}
      onClick={open}
      onKeyDown={(event) => onActivationKey(event, open)}
    >
      {node.name}
    </li>
  );
}

// As in any tree with a single selection, only the selected row says so: the others carry no
// `aria-selected` at all, which also keeps a row's attributes within what an element holds in place.
function markSelected(row, isSelected) {
  row.className = isSelected ? 'row file selected' : 'row file';
  if (isSelected) row.setAttribute('aria-selected', 'true');
  else row.removeAttribute('aria-selected');
}

// Every note's row starts as a copy of this one: an element copied with its attributes costs a third
// to half of one built attribute by attribute, which counts at a hundred thousand rows.
let noteRowTemplate = null;

function newNoteRow(note) {
  if (noteRowTemplate === null || noteRowTemplate.ownerDocument !== document) {
    noteRowTemplate = document.createElement('li');
    noteRowTemplate.className = 'row file';
    noteRowTemplate.setAttribute('role', 'treeitem');
    noteRowTemplate.tabIndex = 0;
  }
  const row = noteRowTemplate.cloneNode(false);
  row.title = note.name;
  row.textContent = note.name;
  return row;
}

// Puts the rows of `notes` at the end of `list`, after React's. A note already drawn keeps its row,
// and a row already in its place is not moved, so the keyboard's focus stays where it was across a
// re-read of the tree.
function placeNoteRows(list, notes, drawn) {
  if (drawn.rows.length === 0) {
    const fragment = document.createDocumentFragment();
    const rows = notes.map((note) => fragment.appendChild(newNoteRow(note)));
    list.appendChild(fragment);
    return rows;
  }
  const kept = new Map();
  drawn.notes.forEach((note, i) => kept.set(note.path, drawn.rows[i]));
  const wanted = new Set(notes.map((note) => note.path));
  for (const [path, row] of kept) {
    if (!wanted.has(path)) {
      row.remove();
      kept.delete(path);
    }
  }
  const rows = new Array(notes.length);
  let next = null;
  for (let i = notes.length - 1; i >= 0; i -= 1) {
    const row = kept.get(notes[i].path) ?? newNoteRow(notes[i]);
    if (row.parentNode !== list || row.nextSibling !== next) list.insertBefore(row, next);
    rows[i] = row;
    next = row;
  }
  return rows;
}

// The notes at the end of a list, drawn as plain elements rather than as React's: a vault of a
// hundred thousand notes would otherwise keep a hundred thousand components, and building them takes
// longer than drawing the rows. They are the rows React would draw; they change only when the list's
// notes do, a selection marks only the rows it leaves and reaches, and their clicks and keys reach
// the list, which finds the row among its own.
function useNoteRows(listRef, notes, selected) {
  const drawn = useRef({ notes: [], rows: [], selected: null });
  useLayoutEffect(() => {
    const list = listRef.current;
    const state = drawn.current;
    if (state.rows.length > 0) {
      // A folder that React adds after the last one it drew lands at the list's end, past the notes:
      // it goes back before them (React finds its own rows wherever they stand).
      const first = state.rows[0];
      const last = state.rows[state.rows.length - 1];
      while (last.nextSibling !== null) list.insertBefore(last.nextSibling, first);
    }
    const rebuild = state.notes !== notes;
    if (!rebuild && state.selected === selected) return;
    const old = state.selected === null ? -1 : state.notes.findIndex((n) => n.path === state.selected);
    if (old >= 0) markSelected(state.rows[old], false);
    if (rebuild) {
      state.rows = placeNoteRows(list, notes, state);
      state.notes = notes;
    }
    const now = selected === null ? -1 : notes.findIndex((n) => n.path === selected);
    if (now >= 0) markSelected(state.rows[now], true);
    state.selected = selected;
  });
  return drawn;
}

// One list of the tree: the root's or an open folder's. Folders are components, each keeping its own
// open/closed flag; the notes after them are `useNoteRows`'s.
export function TreeList({ nodes, selected, onSelect, depth, ...attributes }) {
  const listRef = useRef(null);
  const split = reactPart(nodes);
  // The same array for the same nodes, so that a redraw of the list does not place its notes again.
  const notes = useMemo(() => nodes.slice(split), [nodes, split]);
  const drawn = useNoteRows(listRef, notes, selected ?? null);
  const noteOf = (target) => {
    const i = drawn.current.rows.indexOf(target);
    return i < 0 ? null : drawn.current.notes[i];
  };
  const onClick = (event) => {
    const note = noteOf(event.target);
    if (note) onSelect(note.path);
  };
  const onKeyDown = (event) => {
    const note = noteOf(event.target);
    if (note) activate(event, () => onSelect(note.path));
  };
  return (
    <ul className="tree" ref={listRef} onClick={onClick} onKeyDown={onKeyDown} {...attributes}>
      {nodes.slice(0, split).map((child) =>
        child.is_dir ? (
          <MemoTreeItem
            key={child.path}
            node={child}
            selected={selectionWithin(child, selected)}
            onSelect={onSelect}
            depth={depth}
          />
        ) : (
          noteRow(child, selected, onSelect)
        ),
      )}
    </ul>
  );
}

// One folder of the vault tree. A folder keeps its own open/closed flag: top-level folders start open,
// deeper ones closed, and rows keyed by path keep the flag across a re-read of the tree. A folder's
// item holds its row and, while open, the list of its children, so the tree's structure is the
// document's. The depth's indent comes from the list's `--depth`, set once per folder rather than on
// every row.
function TreeItem({ node, selected, onSelect, depth }) {
  const [expanded, setExpanded] = useState(depth === 0);

  const toggle = () => setExpanded((open) => !open);
  const children = expanded && Array.isArray(node.children) ? node.children : null;
  return (
    <li
      className="folder"
      role="treeitem"
      aria-expanded={expanded}
      tabIndex={0}
      onKeyDown={(event) => onActivationKey(event, toggle)}
    >
      <div className="row dir" title={node.name} onClick={toggle}>
        <span className="twisty">{expanded ? '▾' : '▸'}</span>
        <span className="label">{node.name}</span>
      </div>
      {children && (
        <TreeList
          nodes={children}
          selected={selected}
          onSelect={onSelect}
          depth={depth + 1}
          role="group"
          style={{ '--depth': depth + 1, '--rows': children.length }}
        />
      )}
    </li>
  );
}

const MemoTreeItem = memo(TreeItem);
export default MemoTreeItem;
