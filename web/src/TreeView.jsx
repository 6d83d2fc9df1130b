import { useCallback, useLayoutEffect, useMemo, useRef } from 'react';
import { OpenFolders, TreeList } from './TreeItem.jsx';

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

  return useMemo(
    () => (
      <OpenFolders.Provider value={open.current}>
        <TreeList nodes={nodes} selected={selected} onSelect={select} depth={0} role="tree" />
      </OpenFolders.Provider>
    ),
    [nodes, selected, select],
  );
}
