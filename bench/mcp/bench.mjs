// Memory-server benchmarks. Each figure is the median of several runs of a whole process, measured
// beside its reference in the same run on the same warm vault:
//   - search for a word that matches nothing, against grep -r -i -F -m1 --include='*.md' and
//     against reading every note once: with cat, and with head -c (the same bytes; GNU cat maps
//     and unmaps a fresh buffer for every file, which some virtual machines make very slow);
//   - search for a word in every note (stops after 50 files);
//   - 10,000 ping lines answered by one process;
//   - start, initialize, tools/list, end of input;
//   - peak memory of the no-match search against the idle server.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const buildDir = process.env.RECOLLECTAR_BUILD_DIR ?? join(process.cwd(), 'build/release');
const server = join(buildDir, 'mcp/recollectar-mcp');
const NOTES = Number(process.env.BENCH_NOTES ?? 10000);
const FOLDERS = Number(process.env.BENCH_FOLDERS ?? 100);
const RUNS = Number(process.env.BENCH_RUNS ?? 9);

const vault = mkdtempSync(join(tmpdir(), 'recollectar-bench-vault-'));
process.on('exit', () => rmSync(vault, { recursive: true, force: true }));

function must(result, what) {
  if (result.error) throw result.error;
  if (result.status !== 0 && !(what === 'grep' && result.status === 1)) {
    throw new Error(`${what} exited with ${result.status}: ${result.stderr}`);
  }
  return result;
}

function timeOnce(cmd, args, options = {}) {
  const start = process.hrtime.bigint();
  const r = spawnSync(cmd, args, { maxBuffer: 1 << 28, ...options });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  must(r, cmd);
  return { ms, r };
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Runs the commands interleaved, so drift of the machine hits all of them alike.
function sideBySide(named, runs = RUNS) {
  const times = Object.fromEntries(Object.keys(named).map((k) => [k, []]));
  let last = {};
  for (let i = 0; i < runs; i++) {
    for (const [name, [cmd, args, options]] of Object.entries(named)) {
      const { ms, r } = timeOnce(cmd, args, options);
      times[name].push(ms);
      last[name] = r;
    }
  }
  return { medians: Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)])), last };
}

function toolCall(name, args) {
  return JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }) + '\n';
}

const env = { PATH: process.env.PATH, RECOLLECTAR_VAULT: vault, TZ: 'UTC', LC_ALL: 'C.UTF-8' };
const serverRun = (input) => [server, [], { input, env }];
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

must(spawnSync('tools/gen-vault', [vault, String(NOTES), String(FOLDERS)]), 'gen-vault');
// Warm the page cache so every contender reads from memory.
must(spawnSync('sh', ['-c', `find "$0" -name '*.md' -exec cat {} + > /dev/null`, vault]), 'warm');
console.log(`vault: ${NOTES} notes of ~4 KB in ${FOLDERS} folders; median of ${RUNS} runs`);

// 1. No match, against grep and cat.
const miss = 'zqxjvk';
const cmp = sideBySide({
  search: serverRun(toolCall('search', { query: miss })),
  grep: ['grep', ['-r', '-i', '-F', '-m1', '--include=*.md', miss, vault], { env }],
  cat: ['sh', ['-c', `find "$0" -name '*.md' -exec cat {} + > /dev/null`, vault], { env }],
  read: ['sh', ['-c', `find "$0" -name '*.md' -exec head -q -c 1000000000 {} + > /dev/null`, vault], { env }],
});
const missText = JSON.parse(cmp.last.search.stdout.toString()).result.content[0].text;
if (missText !== `No matches for "${miss}".`) throw new Error(`unexpected report: ${missText}`);
const m = cmp.medians;
console.log(`search, no match: ${fmt(m.search)}   grep ${fmt(m.grep)}   cat ${fmt(m.cat)}   head -c ${fmt(m.read)}`);
console.log(`  search / grep = ${ratio(m.search, m.grep)} (goal < 1)   search / cat = ${ratio(m.search, m.cat)}   search / head = ${ratio(m.search, m.read)} (goal <= 2)`);

// 2. A word in every note: the search stops after 50 files.
const every = sideBySide({ hit: serverRun(toolCall('search', { query: 'NOTE' })), miss: serverRun(toolCall('search', { query: miss })) });
const hitText = JSON.parse(every.last.hit.stdout.toString()).result.content[0].text;
if (!hitText.startsWith('50 file match(es) for "NOTE":')) throw new Error(`unexpected report: ${hitText.slice(0, 80)}`);
console.log(`search, match in every note: ${fmt(every.medians.hit)} (50 files reported)   no match ${fmt(every.medians.miss)}   ratio ${ratio(every.medians.hit, every.medians.miss)}`);

// 3. 10,000 pings in one process, against the process with one ping.
let pings = '';
for (let i = 0; i < 10000; i++) pings += `{"jsonrpc":"2.0","id":${i},"method":"ping"}\n`;
const ping = sideBySide({ many: serverRun(pings), one: serverRun('{"jsonrpc":"2.0","id":1,"method":"ping"}\n') });
const answered = ping.last.many.stdout.toString().split('\n').filter(Boolean).length;
if (answered !== 10000) throw new Error(`only ${answered} pings answered`);
const perPing = ((ping.medians.many - ping.medians.one) / 9999) * 1000;
console.log(`10,000 pings in one process: ${fmt(ping.medians.many)}   one ping ${fmt(ping.medians.one)}   ~${perPing.toFixed(1)} µs per further ping`);

// 4. A whole session: start, initialize, tools/list, end of input; against /bin/true.
const session =
  '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n' +
  '{"jsonrpc":"2.0","method":"notifications/initialized"}\n{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n';
const start = sideBySide({ session: serverRun(session), true: ['true', [], { env }] }, RUNS * 5);
console.log(`start + initialize + tools/list + end: ${fmt(start.medians.session)}   /bin/true ${fmt(start.medians.true)}   ratio ${ratio(start.medians.session, start.medians.true)}`);

// 5. Peak memory (maximum resident set size) of the no-match search against the idle server.
function peakKb(input) {
  const r = must(spawnSync('/usr/bin/time', ['-f', '%M', server], { input, env }), 'time');
  const lines = r.stderr.toString().trim().split('\n');
  return Number(lines[lines.length - 1]);
}
const idle = median(Array.from({ length: 5 }, () => peakKb('{"jsonrpc":"2.0","id":1,"method":"ping"}\n')));
const busy = median(Array.from({ length: 5 }, () => peakKb(toolCall('search', { query: miss }))));
console.log(`peak RSS: idle ${idle} KB   no-match search ${busy} KB   difference ${busy - idle} KB (goal: a few MB)`);
