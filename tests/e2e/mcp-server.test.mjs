// The memory server driven by the official MCP TypeScript SDK's client over real stdio, and by a
// line-level client that sends what the real agents send (a discovery probe before the handshake,
// id 0, resource listings the server does not offer), waiting for each answer before the next line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const buildDir = process.env.RECOLLECTAR_BUILD_DIR ?? join(process.cwd(), 'build/release');
const serverExe = join(buildDir, 'mcp/recollectar-mcp');

function makeVault() {
  const vault = mkdtempSync(join(tmpdir(), 'recollectar-e2e-vault-'));
  writeFileSync(join(vault, 'current-state.md'), '# Current state\n\nShipping the memory server.\n');
  mkdirSync(join(vault, 'notes'));
  writeFileSync(join(vault, 'notes/München.md'), '# Trip\n\n  - Meet Jörg in MÜNCHEN  \n');
  writeFileSync(join(vault, 'notes/other.md'), 'nothing here\n');
  return vault;
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

test('the SDK client connects, lists the tools and calls all four', async (t) => {
  const vault = makeVault();
  t.after(() => rmSync(vault, { recursive: true, force: true }));
  const stderrLines = [];
  const transport = new StdioClientTransport({
    command: serverExe,
    args: [],
    env: { RECOLLECTAR_VAULT: vault, TZ: 'UTC' },
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => stderrLines.push(...chunk.toString().split('\n').filter(Boolean)));
  const transportErrors = [];
  transport.onerror = (e) => transportErrors.push(e);
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());

  // The client asks for a newer version; the server answers the one it speaks.
  assert.equal(client.getServerVersion().name, 'recollectar-mcp');
  assert.equal(client.getServerVersion().version, '0.1.0');
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((x) => x.name), ['get_current_state', 'list_open_threads', 'search', 'append_daily_log']);
  assert.deepEqual(tools[2].inputSchema.required, ['query']);
  assert.deepEqual(tools[3].inputSchema.required, ['text']);

  let r = await client.callTool({ name: 'get_current_state', arguments: {} });
  assert.equal(r.isError, false);
  assert.equal(text(r), '# Current state\n\nShipping the memory server.\n');

  r = await client.callTool({ name: 'list_open_threads', arguments: {} });
  assert.equal(r.isError, false);
  assert.equal(text(r), '(no open-threads.md yet)');

  r = await client.callTool({ name: 'search', arguments: { query: 'jörg in münchen' } });
  assert.equal(r.isError, false);
  assert.equal(text(r), '1 file match(es) for "jörg in münchen":\n\nnotes/München.md:3: - Meet Jörg in MÜNCHEN');

  r = await client.callTool({ name: 'search', arguments: { query: 'absent' } });
  assert.equal(text(r), 'No matches for "absent".');

  const before = new Date().toISOString().slice(0, 10);
  r = await client.callTool({ name: 'append_daily_log', arguments: { text: '  shipped the e2e test\n' } });
  const after = new Date().toISOString().slice(0, 10);
  assert.equal(r.isError, false);
  // The server's clock (TZ=UTC) reads between the two readings here, also across midnight.
  const today = text(r).slice('Appended to daily/'.length, -'.md'.length);
  assert.ok(today === before || today === after, text(r));
  assert.equal(text(r), `Appended to daily/${today}.md`);
  const log = readFileSync(join(vault, 'daily', `${today}.md`), 'utf8');
  assert.match(log, new RegExp(`^# ${today}\\n\\n- \\d\\d:\\d\\d shipped the e2e test\\n$`));

  // Failures are results with isError, never protocol errors.
  for (const [name, args, expected] of [
    ['search', { query: '   ' }, 'Error: query is empty'],
    ['append_daily_log', { text: '' }, 'Error: text is empty'],
    ['no_such_tool', {}, 'Error: unknown tool: no_such_tool'],
  ]) {
    r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, name);
    assert.equal(text(r), expected);
  }
  assert.equal(readdirSync(join(vault, 'daily')).length, 1);

  await client.ping();
  await assert.rejects(client.listResources(), (e) => e.code === -32601);
  assert.deepEqual(transportErrors, []);
  assert.equal(stderrLines[0], '[recollectar-mcp] starting on stdio');
  assert.ok(stderrLines.includes('[recollectar-mcp] -> notifications/initialized'));
});

test('without RECOLLECTAR_VAULT every tool fails as a result', async (t) => {
  const transport = new StdioClientTransport({ command: serverExe, args: [], env: {}, stderr: 'ignore' });
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());
  for (const [name, args] of [
    ['get_current_state', {}],
    ['list_open_threads', {}],
    ['search', { query: 'x' }],
    ['append_daily_log', { text: 'x' }],
  ]) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, name);
    assert.equal(text(r), 'Error: RECOLLECTAR_VAULT env var is not set');
  }
});

// A client that writes one line and waits for the answer before writing the next, the way the real
// agents do: an answer held back until more input arrives would hang them.
function lineClient(env) {
  const child = spawn(serverExe, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = '';
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    buffered += chunk.toString();
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const w = waiting.shift();
      if (w) w.resolve(line);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    ask(message) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer to ${JSON.stringify(message)}`)), 5000);
        waiting.push({ resolve: (line) => { clearTimeout(timer); resolve(JSON.parse(line)); } });
        child.stdin.write(JSON.stringify(message) + '\n');
      });
    },
    tell(message) { child.stdin.write(JSON.stringify(message) + '\n'); },
    async end() { child.stdin.end(); return exited; },
  };
}

test('what the real agents send is answered at once, in order', async (t) => {
  const vault = makeVault();
  t.after(() => rmSync(vault, { recursive: true, force: true }));
  const c = lineClient({ RECOLLECTAR_VAULT: vault, PATH: process.env.PATH, TZ: 'UTC' });

  let r = await c.ask({ jsonrpc: '2.0', id: 'server-discover-probe-1', method: 'server/discover', params: {} });
  assert.deepEqual(r, { error: { code: -32601, message: 'method not found: server/discover' }, id: 'server-discover-probe-1', jsonrpc: '2.0' });
  r = await c.ask({ jsonrpc: '2.0', id: 0, method: 'server/discover' });
  assert.equal(r.id, 0);
  assert.equal(r.error.code, -32601);

  r = await c.ask({
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: { elicitation: {} }, clientInfo: { name: 'agent', version: '2' }, _meta: { progressToken: 1 } },
  });
  assert.deepEqual(r, {
    id: 0, jsonrpc: '2.0',
    result: { capabilities: { tools: {} }, protocolVersion: '2024-11-05', serverInfo: { name: 'recollectar-mcp', version: '0.1.0' } },
  });
  c.tell({ jsonrpc: '2.0', method: 'notifications/initialized' });

  r = await c.ask({ jsonrpc: '2.0', id: 1, method: 'tools/list', params: { _meta: { progressToken: 'a' } } });
  assert.equal(r.result.tools.length, 4);
  for (const [id, method] of [[2, 'resources/list'], [3, 'resources/templates/list'], [4, 'prompts/list']]) {
    r = await c.ask({ jsonrpc: '2.0', id, method, params: {} });
    assert.deepEqual(r, { error: { code: -32601, message: `method not found: ${method}` }, id, jsonrpc: '2.0' });
  }
  r = await c.ask({
    jsonrpc: '2.0', id: 5, method: 'tools/call',
    params: { name: 'search', arguments: { query: 'SHIPPING' }, _meta: { 'claudecode/toolUseId': 'toolu_1' } },
  });
  assert.deepEqual(r.result, { content: [{ text: '1 file match(es) for "SHIPPING":\n\ncurrent-state.md:3: Shipping the memory server.', type: 'text' }], isError: false });

  assert.deepEqual(await c.end(), { code: 0, signal: null });
});
