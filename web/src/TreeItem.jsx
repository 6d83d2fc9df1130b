import { memo, useState } from 'react';

// The selection as one row needs to know it: the selected path when it is this node or lies inside
// this folder, else null. Rows away from the selection thus keep the same props when it moves, and
// only the rows it leaves and reaches (with their folders) draw again.
export function selectionWithin(node, selected) {
  if (selected === null || selected === undefined) return null;
  if (selected === node.path) return selected;
  return node.is_dir && selected.startsWith(`${node.path}/`) ? selected : null;
}

// Enter and Space on a focused row do what a click does. Keys pressed on a row inside a folder reach
// the folder's item too, which must leave them alone.
function onActivationKey(event, action) {
  if (event.target !== event.currentTarget) return;
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  action();
}

// One row of the vault tree. A folder keeps its own open/closed flag: top-level folders start open,
// deeper ones closed, and rows keyed by path keep the flag across a re-read of the tree. A file's
// item is its row; a folder's item holds its row and, while open, the list of its children, so the
// tree's structure is the document's. The depth's indent comes from the list's `--depth`, set once per
// folder rather than on every row.
function TreeItem({ node, selected, onSelect, depth }) {
  const [expanded, setExpanded] = useState(depth === 0);

  if (!node.is_dir) {
    const isSelected = selected === node.path;
    const open = () => onSelect(node.path);
    return (
      <li
        className={isSelected ? 'row file selected' : 'row file'}
        role="treeitem"
        aria-selected={isSelected}
        tabIndex={0}
        title={node.name}
        onClick={open}
        onKeyDown={(event) => onActivationKey(event, open)}
      >
        <span className="twisty" />
        <span className="label">{node.name}</span>
      </li>
    );
  }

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
        <ul className="tree" role="group" style={{ '--depth': depth + 1 }}>
          {children.map((child) => (
            <MemoTreeItem
              key={child.path}
              node={child}
              selected={selectionWithin(child, selected)}
              onSelect={onSelect}
              depth={depth + 1}
            />
          ))}
        </ul>
      )}
    </li>
  );
}

const MemoTreeItem = memo(TreeItem);
export default MemoTreeItem;
