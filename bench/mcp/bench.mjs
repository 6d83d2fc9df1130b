// Memory-server benchmarks. Each figure is the median of several runs of a whole process, measured
// beside its references in the same run on the same warm vault:
//   - search for a word that matches nothing, on a vault of each size, against ripgrep
//     (rg -i -F -m1 -g '*.md', the tool a user compares us with), grep -r -i -F -m1 --include='*.md',
//     and reading every note once with head -c (not cat: GNU cat maps and unmaps a fresh buffer for
//     every file, which some virtual machines make many times slower than the reading itself);
//   - search for a word in every note (stops after 50 files; rg and grep go on to the end);
//   - peak memory of both searches against the idle server;
//   - 10,000 ping lines answered by one process;
//   - start, initialize, tools/list, end of input.
// BENCH_SIZES (default "10000,100000") lists the vault sizes, BENCH_FOLDERS the folders of each
// vault (default 500), BENCH_RUNS the runs per figure (default 9). BENCH_BASELINE may name another
// build of the server (an earlier commit's): it runs beside ours, and its answers must be the same
// bytes.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const buildDir = process.env.RECOLLECTAR_BUILD_DIR ?? join(process.cwd(), 'build/release');
const server = join(buildDir, 'mcp/recollectar-mcp');
const baseline = process.env.BENCH_BASELINE;
const SIZES = (process.env.BENCH_SIZES ?? '10000,100000').split(',').map(Number);
const FOLDERS = Number(process.env.BENCH_FOLDERS ?? 500);
const RUNS = Number(process.env.BENCH_RUNS ?? 9);

const vaults = [];
process.on('exit', () => vaults.forEach((v) => rmSync(v, { recursive: true, force: true })));

// grep and ripgrep exit with 1 when nothing matches.
function must(result, what) {
  if (result.error) throw result.error;
  const noMatch = (what === 'grep' || what === 'rg') && result.status === 1;
  if (result.status !== 0 && !noMatch) {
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

const fmt = (ms) => `${ms.toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
const reportOf = (r) => JSON.parse(r.stdout.toString()).result.content[0].text;

function peakKb(exe, input, env) {
  const r = must(spawnSync('/usr/bin/time', ['-f', '%M', exe], { input, env }), 'time');
  const lines = r.stderr.toString().trim().split('\n');
  return Number(lines[lines.length - 1]);
}
const peak = (exe, input, env) => median(Array.from({ length: 5 }, () => peakKb(exe, input, env)));

const miss = 'zqxjvk';
const every = 'NOTE';

function searchBench(notes) {
  const vault = mkdtempSync(join(tmpdir(), 'recollectar-bench-vault-'));
  vaults.push(vault);
  const env = { PATH: process.env.PATH, RECOLLECTAR_VAULT: vault, TZ: 'UTC', LC_ALL: 'C.UTF-8' };
  must(spawnSync('tools/gen-vault', [vault, String(notes), String(FOLDERS)]), 'gen-vault');
  // Warm the page cache so every contender reads from memory.
  must(spawnSync('sh', ['-c', `find "$0" -name '*.md' -exec head -q -c 1000000000 {} + > /dev/null`, vault]), 'warm');
  console.log(`\nvault: ${notes} notes of ~4 KB in ${FOLDERS} folders; median of ${RUNS} runs`);

  for (const [what, query] of [['no match', miss], ['match in every note', every]]) {
    const input = toolCall('search', { query });
    const named = {
      search: [server, [], { input, env }],
      rg: ['rg', ['-i', '-F', '-m1', '-g', '*.md', query, vault], { env }],
      grep: ['grep', ['-r', '-i', '-F', '-m1', '--include=*.md', query, vault], { env }],
    };
    if (query === miss) {
      named.read = ['sh', ['-c', `find "$0" -name '*.md' -exec head -q -c 1000000000 {} + > /dev/null`, vault], { env }];
    }
    if (baseline) named.baseline = [baseline, [], { input, env }];
    const run = sideBySide(named);
    const text = reportOf(run.last.search);
    const expected = query === miss ? `No matches for "${miss}".` : `50 file match(es) for "${every}":`;
    if (!text.startsWith(expected)) throw new Error(`unexpected report: ${text.slice(0, 80)}`);
    if (baseline && reportOf(run.last.baseline) !== text) throw new Error(`the baseline answers otherwise: ${what}`);
    const m = run.medians;
    let line = `search, ${what}: ${fmt(m.search)}   rg ${fmt(m.rg)}   grep ${fmt(m.grep)}`;
    if (m.read !== undefined) line += `   head -c ${fmt(m.read)}`;
    if (baseline) line += `   baseline ${fmt(m.baseline)}`;
    console.log(line);
    let ratios = `  search / rg = ${ratio(m.search, m.rg)} (goal <= 1)   search / grep = ${ratio(m.search, m.grep)}`;
    if (m.read !== undefined) ratios += `   search / head = ${ratio(m.search, m.read)}`;
    if (baseline) ratios += `   search / baseline = ${ratio(m.search, m.baseline)} (same answer)`;
    console.log(ratios);
  }

  const idle = peak(server, '{"jsonrpc":"2.0","id":1,"method":"ping"}\n', env);
  const busyMiss = peak(server, toolCall('search', { query: miss }), env);
  const busyHit = peak(server, toolCall('search', { query: every }), env);
  let mem = `peak RSS: idle ${idle} KB   no-match search ${busyMiss} KB (+${busyMiss - idle})   match-everywhere search ${busyHit} KB (+${busyHit - idle}) (goal: a few MB)`;
  if (baseline) mem += `   baseline no-match ${peak(baseline, toolCall('search', { query: miss }), env)} KB`;
  console.log(mem);
  return env;
}

let env;
for (const notes of SIZES) env = searchBench(notes);
env ??= { PATH: process.env.PATH, TZ: 'UTC', LC_ALL: 'C.UTF-8' };
const serverRun = (input) => [server, [], { input, env }];
console.log('');

// 10,000 pings in one process, against the process with one ping.
let pings = '';
for (let i = 0; i < 10000; i++) pings += `{"jsonrpc":"2.0","id":${i},"method":"ping"}\n`;
const ping = sideBySide({ many: serverRun(pings), one: serverRun('{"jsonrpc":"2.0","id":1,"method":"ping"}\n') });
const answered = ping.last.many.stdout.toString().split('\n').filter(Boolean).length;
if (answered !== 10000) throw new Error(`only ${answered} pings answered`);
const perPing = ((ping.medians.many - ping.medians.one) / 9999) * 1000;
console.log(`10,000 pings in one process: ${fmt(ping.medians.many)}   one ping ${fmt(ping.medians.one)}   ~${perPing.toFixed(1)} µs per further ping`);

// A whole session: start, initialize, tools/list, end of input; against /bin/true.
const session =
  '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n' +
  '{"jsonrpc":"2.0","method":"notifications/initialized"}\n{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n';
const start = sideBySide({ session: serverRun(session), true: ['true', [], { env }] }, RUNS * 5);
console.log(`start + initialize + tools/list + end: ${fmt(start.medians.session)}   /bin/true ${fmt(start.medians.true)}   ratio ${ratio(start.medians.session, start.medians.true)}`);
