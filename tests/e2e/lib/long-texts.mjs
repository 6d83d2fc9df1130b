// Long texts for the tests and benchmarks of large notes, generated rather than stored.

// Lines made by `line(0)`, `line(1)`, ... joined until the text holds at least `size` characters.
export function repeatTo(size, line) {
  const parts = [];
  for (let length = 0, i = 0; length < size; i += 1) {
    parts.push(line(i));
    length += parts[parts.length - 1].length;
  }
  return parts.join('');
}

// A Markdown note of at least `size` characters as an agent keeps one: days of headings, prose with
// links, task lists, tables and links by reference to definitions at the end, then a last paragraph.
export function markdownNote(size) {
  const day = (i) =>
    `## Day ${i}\n\nThe agent noted what changed, with a [link](https://example.com/day/${i}), **bold** words and \`code\`.\n\n` +
    `- [ ] task ${i}, see [the plan][plan-${i % 40}]\n  - a step with ~~old~~ words\n- [x] done\n\n` +
    `| item | state |\n|---|:---:|\n| a${i} | *open* |\n\n`;
  const definitions = Array.from({ length: 40 }, (_, i) => `[plan-${i}]: https://example.com/plan/${i}`).join('\n');
  return `# Note start\n\n${repeatTo(size, day)}${definitions}\n\nThe end of the note.\n`;
}
