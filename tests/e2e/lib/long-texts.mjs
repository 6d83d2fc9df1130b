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
