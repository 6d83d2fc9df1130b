// Connecting a vault to the real agents' command-line programs (Claude Code and Codex from npm), offline
// and without any login, in a private home: the desktop core registers our real memory server through
// the real `claude`, writes the Codex tables, and each agent then starts the server and sees its tools.
//
// The desktop core is driven through its command table by the test-only command-line door, copied beside
// a copy of the memory server, which is how an installed application finds its server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const buildDir = process.env.RECOLLECTAR_BUILD_DIR ?? join(root, 'build/release');
const claudeBin = join(root, 'node_modules/.bin/claude');
const codexBin = join(root, 'node_modules/.bin/codex');
const tools = ['append_daily_log', 'get_current_state', 'list_open_threads', 'search'];

// Codex warns about its helper programs when its home lies under /tmp: keep everything in the build tree.
const base = join(root, 'build/e2e-tmp');
mkdirSync(base, { recursive: true });
const top = mkdtempSync(join(base, 'agents-'));
const home = join(top, 'home');
const app = join(top, 'app');
const server = join(app, 'recollectar-mcp');
// A vault whose path needs TOML's escapes and must reach both agents as one exact value.
const vault = join(top, 'my "vault" ü\nsecond line');

// What the agents' programs and the desktop core see: only this home, no network for Claude Code, and a
// PATH with node on it (the npm `codex` is a node launcher).
const env = {
  HOME: home,
  SHELL: '/bin/bash',
  PATH: `${dirname(process.execPath)}:/usr/local/bin:/usr/bin:/bin`,
  LANG: 'C.UTF-8',
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
};

function dispatch(command, args = {}) {
  const r = spawnSync(join(app, 'recollectar-dispatch-cli'), [command, JSON.stringify(args)], {
    env,
    cwd: top,
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

function agent(program, args) {
  return spawnSync(program, args, { env, cwd: home, encoding: 'utf8', timeout: 120_000 });
}

function status(claudeMessage, codexMessage, connected) {
  return {
    ok: {
      any_connected: connected,
      agents: [
        { name: 'Claude Code', connected, message: claudeMessage },
        { name: 'Codex', connected, message: codexMessage },
      ],
    },
  };
}

const read = (...parts) => readFileSync(join(home, ...parts), 'utf8');

// Drives `codex app-server` over its stdio (JSON-RPC lines): the real Codex client starts every
// configured server, and `mcpServerStatus/list` answers what each of them offered.
async function codexServerStatus() {
  const child = spawn(codexBin, ['app-server'], { env, cwd: home, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg.id !== undefined && waiting.has(msg.id)) waiting.get(msg.id)(msg);
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const request = (id, method, params) =>
    new Promise((resolve, reject) => {
      waiting.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
      exited.then(() => reject(new Error(`codex app-server ended before answering ${method}: ${stderr}`)));
    });
  // Only a guard against a hang, not a measure: a healthy run takes a second or two.
  const guard = setTimeout(() => child.kill('SIGKILL'), 120_000);
  try {
    await request(1, 'initialize', { clientInfo: { name: 'recollectar-e2e', version: '0.0.1' } });
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'initialized' })}\n`);
    const answer = await request(2, 'mcpServerStatus/list', {});
    assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    return answer.result.data;
  } finally {
    child.stdin.end();
    await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
    if (child.exitCode === null) child.kill('SIGKILL');
    clearTimeout(guard);
  }
}

describe('the real agents', () => {
  before(() => {
    for (const p of [claudeBin, codexBin, join(buildDir, 'mcp/recollectar-mcp')])
      assert.ok(existsSync(p), `missing ${p}`);
    mkdirSync(join(home, '.claude'), { recursive: true });
    mkdirSync(join(home, '.codex'), { recursive: true });
    mkdirSync(vault);
    writeFileSync(join(vault, 'current-state.md'), '# Current state\n\nTrying the real agents.\n');
    mkdirSync(app);
    copyFileSync(join(buildDir, 'desktop/recollectar-dispatch-cli'), join(app, 'recollectar-dispatch-cli'));
    copyFileSync(join(buildDir, 'mcp/recollectar-mcp'), server);
    spawnSync('chmod', ['755', join(app, 'recollectar-dispatch-cli'), server]);
    // The user's own files, which must come out of connect and disconnect unchanged.
    writeFileSync(join(home, '.claude/CLAUDE.md'), '# My rules\n\nBe brief.\n');
    writeFileSync(join(home, '.codex/config.toml'), 'model = "o3"\n');
    // The login shell finds the npm programs the way a user's profile would put them on the PATH.
    writeFileSync(join(home, '.bash_profile'), `export PATH="${join(root, 'node_modules/.bin')}:$PATH"\n`);
  });
  after(() => rmSync(top, { recursive: true, force: true }));

  it('finds both programs through the login shell', () => {
    assert.deepEqual(dispatch('detect_agents'), {
      ok: [
        { name: 'Claude Code', installed: true },
        { name: 'Codex', installed: true },
      ],
    });
    assert.deepEqual(dispatch('mcp_status'), status('installed, not connected', 'installed, not connected', false));
  });

  it('connects both, and the status finds what the real claude wrote', () => {
    assert.deepEqual(
      dispatch('connect_mcp', { vault }),
      status('connected (user scope), memory preloaded', 'connected (global config), memory preloaded', true),
    );
    const registered = JSON.parse(read('.claude.json')).mcpServers.recollectar;
    assert.equal(registered.command, server);
    assert.deepEqual(registered.env, { RECOLLECTAR_VAULT: vault });
    assert.deepEqual(dispatch('mcp_status'), status('connected (user scope)', 'connected (global config)', true));
    assert.ok(read('.claude/CLAUDE.md').startsWith('# My rules\n\nBe brief.\n\n<!-- BEGIN RECOLLECTAR (managed) -->'));
    assert.ok(read('.codex/AGENTS.md').includes(`memory vault at: ${vault}\n`));
  });

  it('claude shows our registration and reaches our server', () => {
    const r = agent(claudeBin, ['mcp', 'get', 'recollectar']);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /Scope: User config/);
    assert.ok(r.stdout.includes(`Command: ${server}\n`), r.stdout);
    assert.ok(r.stdout.includes(`RECOLLECTAR_VAULT=${vault.split('\n')[0]}`), r.stdout);
    assert.match(r.stdout, /Status: ✔ Connected/);
  });

  it('codex reads our tables back', () => {
    const r = agent(codexBin, ['mcp', 'get', 'recollectar', '--json']);
    assert.equal(r.status, 0, r.stderr);
    const got = JSON.parse(r.stdout);
    assert.equal(got.transport.type, 'stdio');
    assert.equal(got.transport.command, server);
    assert.deepEqual(got.transport.args, []);
    assert.deepEqual(got.transport.env, { RECOLLECTAR_VAULT: vault });
    assert.equal(got.startup_timeout_sec, 30);
  });

  it('codex starts our server and lists its four tools', async () => {
    const servers = await codexServerStatus();
    const ours = servers.find((s) => s.name === 'recollectar');
    assert.ok(ours, JSON.stringify(servers));
    assert.equal(ours.serverInfo?.name, 'recollectar-mcp');
    assert.deepEqual(Object.keys(ours.tools).sort(), tools);
  });

  it('connecting again leaves one registration, one table pair and one block each', () => {
    assert.equal(dispatch('connect_mcp', { vault }).ok.any_connected, true);
    const config = read('.codex/config.toml');
    assert.equal(config.split('[mcp_servers.recollectar]').length, 2);
    assert.ok(config.startsWith('model = "o3"\n[mcp_servers.recollectar]\n'), config);
    for (const file of [['.claude', 'CLAUDE.md'], ['.codex', 'AGENTS.md']])
      assert.equal(read(...file).split('<!-- BEGIN RECOLLECTAR (managed) -->').length, 2);
  });

  it('disconnects both, leaving no trace of ours', () => {
    assert.deepEqual(dispatch('disconnect_mcp', { vault }), status('disconnected', 'disconnected', false));
    assert.deepEqual(JSON.parse(read('.claude.json')).mcpServers, {});
    assert.equal(read('.codex/config.toml'), 'model = "o3"');
    assert.equal(read('.claude/CLAUDE.md'), '# My rules\n\nBe brief.\n');
    assert.equal(read('.codex/AGENTS.md'), '');
    assert.deepEqual(dispatch('mcp_status'), status('installed, not connected', 'installed, not connected', false));
    assert.notEqual(agent(claudeBin, ['mcp', 'get', 'recollectar']).status, 0);
    assert.notEqual(agent(codexBin, ['mcp', 'get', 'recollectar', '--json']).status, 0);
  });
});
