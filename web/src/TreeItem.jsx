import { createContext, memo, useContext, useLayoutEffect, useMemo, useRef, useState } from 'react';

// The selection as one row needs to know it: the selected path when it is this node or lies inside
// this folder, else null. Rows away from the selection thus keep the same props when it moves, and
// only the rows it leaves and reaches (with their folders) draw again.
export function selectionWithin(node, selected) {
  if (selected === null || selected === undefined) return null;
  if (selected === node.path) return selected;
  return node.is_dir && selected.startsWith(`${node.path}/`) ? selected : null;
}

const activates = (event) => event.key === 'Enter' || event.key === ' ';

// Enter and Space on a focused row do what a click does (without Space scrolling the sidebar).
function activate(event, action) {
  if (!activates(event)) return;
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

// A list of more items than this draws them in chunks, each its own item of the list holding a list
// of its own, which the web view skips until it scrolls near. Thousands of folders side by side, each
// skipped on its own, cost the web view more to draw and redraw than the same folders that a hundred
// chunks hold: at 5,000 top-level folders, 0.3 to 0.5 s more to draw and a sixth more a click.
const CHUNKED_ABOVE = 100;
// A chunk begins at about one item in this many.
const CHUNK_SPREAD = 50;

// Whether the item at `path` begins a chunk: decided by the path alone (FNV-1a), so that a re-read
// that adds or removes items moves no other item into another chunk, where React would draw it anew
// and its keyboard focus would be lost. Only the items after a chunk's beginning that comes or goes
// move.
function beginsChunk(path) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < path.length; i += 1) {
    hash ^= path.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return (hash >>> 0) % CHUNK_SPREAD === 0;
}

// The chunks of a list's items, each keyed by the path it begins at (the items before the first such
// path make a chunk keyed "", which no path is), with the rows it shows as the page starts (a top-level
// folder open, a deeper one closed): its height until it is first drawn.
function chunksOf(items, depth) {
  const chunks = [];
  for (const item of items) {
    if (beginsChunk(item.path)) chunks.push({ key: item.path, items: [], rows: 0 });
    else if (chunks.length === 0) chunks.push({ key: '', items: [], rows: 0 });
    const chunk = chunks[chunks.length - 1];
    chunk.items.push(item);
    chunk.rows += 1 + (item.is_dir && depth === 0 && Array.isArray(item.children) ? item.children.length : 0);
  }
  return chunks;
}

// The open/closed flag of every folder the user opened or closed, by path, while the folders above it
// stay open: a folder drawn anew (moved into another chunk, or its list chunked by a re-read) shows as
// it was left.
export const OpenFolders = createContext(null);

// The tree's Tab stop (TreeView.jsx): `selectedRow` is the row of the selected note while it is
// drawn, kept here by the rows as they are marked, so that finding it takes no search of the tree;
// `refresh` is called once a folder has opened or closed, as the stop may have been inside it.
export const TabStop = createContext(null);

// A note's row as React draws it, for a note listed before a folder. Only the tree's one Tab stop
// takes the focus from Tab (`tabStopOf` in TreeView.jsx moves it); every row takes it from a click or
// an arrow key.
function noteRow(node, selected, onSelect, stop) {
  const isSelected = selected === node.path;
  const open = () => onSelect(node.path);
  return (
    <li
      key={node.path}
      className={isSelected ? 'row file selected' : 'row file'}
      role="treeitem"
      aria-selected={isSelected || undefined}
      tabIndex={-1}
      ref={isSelected && stop ? (row) => void (row && (stop.selectedRow = row)) : undefined}
      title={node.name}
      onClick={open}
      onKeyDown={(event) => onActivationKey(event, open)}
    >
      <span className="twisty" />
      <span className="label">{node.name}</span>
    </li>
  );
}

// As in any tree with a single selection, only the selected row says so: the others carry no
// `aria-selected` at all, which also keeps a row's attributes within what an element holds in place.
function markSelected(row, isSelected, stop) {
  row.className = isSelected ? 'row file selected' : 'row file';
  if (isSelected) row.setAttribute('aria-selected', 'true');
  else row.removeAttribute('aria-selected');
  if (stop && isSelected) stop.selectedRow = row;
}

// Every note's row starts as a copy of this one, its name and all: an element copied with its
// attributes and children costs a third to half of one built part by part, and the copy's twisty and
// label are made without a script object of their own, which counts at a hundred thousand rows.
let noteRowTemplate = null;

function newNoteRow(note) {
  if (noteRowTemplate === null || noteRowTemplate.row.ownerDocument !== document) {
    const row = document.createElement('li');
    row.className = 'row file';
    row.setAttribute('role', 'treeitem');
    row.tabIndex = -1;
    const twisty = document.createElement('span');
    twisty.className = 'twisty';
    const label = document.createElement('span');
    label.className = 'label';
    const name = label.appendChild(document.createTextNode(''));
    row.append(twisty, label);
    noteRowTemplate = { row, name };
  }
  noteRowTemplate.name.data = note.name;
  noteRowTemplate.row.title = note.name;
  return noteRowTemplate.row.cloneNode(true);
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
  const stop = useContext(TabStop);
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
    if (old >= 0) markSelected(state.rows[old], false, stop);
    if (rebuild) {
      state.rows = placeNoteRows(list, notes, state);
      state.notes = notes;
    }
    const now = selected === null ? -1 : notes.findIndex((n) => n.path === selected);
    if (now >= 0) markSelected(state.rows[now], true, stop);
    state.selected = selected;
  });
  return drawn;
}

// One list of the tree: the root's or an open folder's. Folders are components, each keeping its own
// open/closed flag; the notes after them are `useNoteRows`'s.
export function TreeList({ nodes, selected, onSelect, depth, listRef: outerRef, onTreeKey, ...attributes }) {
  const ownRef = useRef(null);
  const listRef = outerRef ?? ownRef;
  const split = reactPart(nodes);
  // The same array for the same nodes, so that a redraw of the list does not place its notes again.
  const notes = useMemo(() => nodes.slice(split), [nodes, split]);
  const drawn = useNoteRows(listRef, notes, selected ?? null);
  const stop = useContext(TabStop);
  const noteOf = (target) => {
    const row = target.closest?.('.row.file');
    const i = row ? drawn.current.rows.indexOf(row) : -1;
    return i < 0 ? null : drawn.current.notes[i];
  };
  const onClick = (event) => {
    const note = noteOf(event.target);
    if (note) onSelect(note.path);
  };
  const onKeyDown = (event) => {
    // Only Enter and Space look the note up: the keys that move the focus cost the same in a list of
    // any length.
    const note = activates(event) && event.target.classList?.contains('file') ? noteOf(event.target) : null;
    if (note) activate(event, () => onSelect(note.path));
    onTreeKey?.(event);
  };
  const chunks = useMemo(
    () => (split > CHUNKED_ABOVE ? chunksOf(nodes.slice(0, split), depth) : null),
    [nodes, split, depth],
  );
  const draw = (child) =>
    child.is_dir ? (
      <MemoTreeItem
        key={child.path}
        node={child}
        selected={selectionWithin(child, selected)}
        onSelect={onSelect}
        depth={depth}
      />
    ) : (
      noteRow(child, selected, onSelect, stop)
    );
  return (
    <ul className="tree" ref={listRef} onClick={onClick} onKeyDown={onKeyDown} {...attributes}>
      {chunks === null
        ? nodes.slice(0, split).map(draw)
        : chunks.map((chunk) => (
            <li key={chunk.key} className="chunk" role="none" style={{ '--rows': chunk.rows }}>
              <ul className="tree" role="none">
                {chunk.items.map(draw)}
              </ul>
            </li>
          ))}
    </ul>
  );
}

// One folder of the vault tree. A folder keeps its own open/closed flag: top-level folders start open,
// deeper ones closed, and rows keyed by path keep the flag across a re-read of the tree. A folder's
// item holds its row and, while open, the list of its children, so the tree's structure is the
// document's. The depth's indent comes from the list's `--depth`, set once per folder rather than on
// every row.
function TreeItem({ node, selected, onSelect, depth }) {
  const remembered = useContext(OpenFolders);
  const stop = useContext(TabStop);
  const [expanded, setExpanded] = useState(() => remembered?.get(node.path) ?? depth === 0);
  const toggled = useRef(false);
  useLayoutEffect(() => {
    if (!toggled.current) return;
    toggled.current = false;
    stop?.refresh();
  }, [expanded]);

  const toggle = () => {
    toggled.current = true;
    setExpanded((open) => {
      if (remembered !== null) {
        remembered.set(node.path, !open);
        // A folder closed forgets how its sub-folders were: opened again, it shows them collapsed.
        const below = `${node.path}/`;
        if (open) for (const path of remembered.keys()) if (path.startsWith(below)) remembered.delete(path);
      }
      return !open;
    });
  };
  // Enter and Space flip the folder; Right opens a closed one and Left closes an open one. Right on an
  // open folder and Left on a closed one move the focus, which the tree does.
  const onKeyDown = (event) => {
    if (event.target !== event.currentTarget) return;
    const flips = event.key === 'ArrowRight' ? !expanded : event.key === 'ArrowLeft' ? expanded : null;
    if (flips === null) activate(event, toggle);
    else if (flips && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      toggle();
    }
  };
  const children = expanded && Array.isArray(node.children) ? node.children : null;
  return (
    <li
      className="folder"
      role="treeitem"
      aria-expanded={expanded}
      tabIndex={-1}
      onKeyDown={onKeyDown}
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
