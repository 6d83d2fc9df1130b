// Exits 0 when the Node running this file satisfies package.json's engines.node, 1 (with the reason on
// stderr) when it does not. CommonJS on purpose: the Node being judged may be too old for much else.
//   node tools/check-node.cjs [PACKAGE_JSON]
'use strict';
const fs = require('fs');
const path = require('path');

const pkgPath = process.argv[2] || path.join(__dirname, '..', 'package.json');
const range = JSON.parse(fs.readFileSync(pkgPath, 'utf8')).engines.node;

function parse(v) {
  const m = /^v?(\d+)(?:\.(\d+|x|\*))?(?:\.(\d+|x|\*))?$/.exec(v);
  if (!m) return null;
  return [m[1], m[2], m[3]].map((p) => (p === undefined || p === 'x' || p === '*' ? null : Number(p)));
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// One comparator of a semver range over plain release versions: >=, >, <=, <, =, ^, ~ or a bare
// (partial) version. Partial versions mean what they mean in npm: <21 is <21.0.0, >20 is >=21.0.0.
function satisfies(version, comparator) {
  const m = /^(>=|<=|>|<|=|\^|~)?\s*(.+)$/.exec(comparator);
  const parts = m && parse(m[2]);
  if (!parts) throw new Error(`cannot read the engines range "${range}"`);
  const op = m[1] || '=';
  const low = parts.map((p) => p ?? 0);
  const given = parts.filter((p) => p !== null).length;
  // The first version past the partial one: 20 -> 21.0.0, 20.3 -> 20.4.0.
  const next = (n) => low.map((p, i) => (i < n - 1 ? p : i === n - 1 ? p + 1 : 0));
  const c = compare(version, low);
  switch (op) {
    case '>=': return c >= 0;
    case '<': return c < 0;
    case '>': return given === 3 ? c > 0 : compare(version, next(given)) >= 0;
    case '<=': return given === 3 ? c <= 0 : compare(version, next(given)) < 0;
    case '=': return c >= 0 && (given === 3 ? c === 0 : compare(version, next(given)) < 0);
    case '^': {
      const n = low[0] !== 0 || given === 1 ? 1 : low[1] !== 0 || given === 2 ? 2 : 3;
      return c >= 0 && compare(version, next(n)) < 0;
    }
    case '~': return c >= 0 && compare(version, next(given === 1 ? 1 : 2)) < 0;
  }
  return false;
}

const version = parse(process.versions.node);
const ok = range.split('||').some((set) =>
  set.trim().split(/\s+/).filter(Boolean).every((comparator) => satisfies(version, comparator)));
if (!ok) {
  process.stderr.write(`Node ${process.versions.node} (${process.execPath}) does not satisfy the page's ` +
    `engines range "${range}"\n`);
  process.exit(1);
}
