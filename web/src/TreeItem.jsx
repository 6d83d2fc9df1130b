import { useState } from 'react';

// One row of the vault tree. A folder keeps its own open/closed flag: top-level folders start open,
// deeper ones closed, and rows keyed by path keep the flag across a re-read of the tree.
export default function TreeItem({ node, selected, onSelect, depth }) {
  const [expanded, setExpanded] = useState(depth === 0);
  const style = { paddingLeft: `${depth * 14 + 8}px` };

  if (!node.is_dir) {
    const className = node.path === selected ? 'row file selected' : 'row file';
    return (
      <li className={className} style={style} onClick={() => onSelect(node.path)}>
        <span className="twisty" />
        <span className="label">{node.name}</span>
      </li>
    );
  }

  return (
    <>
      <li className="row dir" style={style} onClick={() => setExpanded((open) => !open)}>
        <span className="twisty">{expanded ? '▾' : '▸'}</span>
        <span className="label">{node.name}</span>
      </li>
      {expanded && Array.isArray(node.children) && (
        <ul className="tree">
          {node.children.map((child) => (
            <TreeItem
              key={child.path}
              node={child}
              selected={selected}
              onSelect={onSelect}
              depth={depth + 1}
            />
          ))}
        </ul>
      )}
    </>
  );
}
