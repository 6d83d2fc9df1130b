import TreeItem from './TreeItem.jsx';

export default function TreeView({ nodes, selected, onSelect }) {
  return (
    <ul className="tree">
      {nodes.map((node) => (
        <TreeItem key={node.path} node={node} selected={selected} onSelect={onSelect} depth={0} />
      ))}
    </ul>
  );
}
