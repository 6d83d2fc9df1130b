// A small WebDriver client for the real `recollectar` window, and the helper that starts it under
// WebKitWebDriver with a temporary HOME. Plain fetch over the W3C WebDriver protocol; no npm package.
//
//   import { makeTempHome, startApp } from './lib/webdriver.mjs';
//
//   const home = makeTempHome();            // { dir, env, path(...parts), remove() }
//   const app = await startApp({ home });   // starts WebKitWebDriver, then the app as its browser
//   await app.waitFor(() => document.querySelector('#root')?.childElementCount > 0);
//   const r = await app.invoke('get_vault_config', {});   // { ok: true, value } or { ok: false, error }
//   const title = await app.exec(() => document.title);   // a function (or source text) run in the page
//   const n = await app.exec((a, b) => a + b, 1, 2);      // arguments are JSON values
//   const v = await app.execAsync((done) => setTimeout(() => done(42), 10));  // the last argument is done
//   const el = await app.find('.consolidate-btn');        // an element reference
//   await app.click(el);                                  // a real (trusted) click
//   const png = await app.screenshot();                   // Buffer with the page's PNG
//   await app.close();                                    // ends the session: the window closes
//   home.remove();
//
// startApp options:
//   home      the temporary home (required): HOME and XDG_* point into it, so nothing of the user's is
//             read or written.
//   binary    the executable (default: $RECOLLECTAR_BUILD_DIR/desktop/recollectar)
//   env       extra environment variables for the app (merged over home.env)
//   timeoutMs how long session creation may take (default 60 s)
// The app object also has: sessionId, driverPid, appPid() (the recollectar process), get(path),
// post(path, body) and del(path) for any other WebDriver command of the session (e.g. post('/actions')), rect() (window rect), url(),
// navigate(url), frame(elementOrNull) (switch into an iframe, null for the top), text(el).
// One session at a time: WebKitWebDriver drives one browser, and the tests share the X display.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const BROWSER_NAME = 'Recollectar';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function buildDir() {
  return process.env.RECOLLECTAR_BUILD_DIR || join(process.cwd(), 'build', 'release');
}

export function appBinary() {
  return join(buildDir(), 'desktop', 'recollectar');
}

// A temporary home with its own XDG folders. `path(...parts)` names a file inside it.
export function makeTempHome(prefix = 'recollectar-e2e-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const xdg = {
    XDG_CONFIG_HOME: join(dir, '.config'),
    XDG_DATA_HOME: join(dir, '.local', 'share'),
    XDG_CACHE_HOME: join(dir, '.cache'),
    XDG_STATE_HOME: join(dir, '.local', 'state'),
    XDG_RUNTIME_DIR: join(dir, '.runtime'),
  };
  for (const d of Object.values(xdg)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return {
    dir,
    env: { HOME: dir, ...xdg },
    path: (...parts) => join(dir, ...parts),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Ends the app process `pid` if it is still the app and still running: TERM, then KILL after 5 s.
async function stopLeftover(pid) {
  const isApp = () => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith('recollectar');
    } catch {
      return false;
    }
  };
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    for (let i = 0; i < 50 && isApp(); i++) await sleep(100);
    if (!isApp()) return;
    try {
      process.kill(pid, signal);
    } catch {
      return;
    }
  }
}

async function request(base, method, path, body, timeoutMs = 120000) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`WebDriver ${method} ${path}: HTTP ${res.status}: ${text}`);
  }
  if (!res.ok) {
    const v = json.value || {};
    const err = new Error(`WebDriver ${method} ${path}: ${v.error}: ${v.message}`);
    err.webdriver = v;
    throw err;
  }
  return json.value;
}

// Source of a function or a text, as the body of a WebDriver script.
function script(fnOrSource) {
  if (typeof fnOrSource === 'function') return `return (${fnOrSource}).apply(null, arguments);`;
  return String(fnOrSource);
}

// `cwd`: the working folder of the driver, and so of the app it starts (default: ours).
export async function startApp({ home, binary = appBinary(), env = {}, cwd, timeoutMs = 60000 } = {}) {
  if (!home) throw new Error('startApp needs a temporary home (makeTempHome())');
  const port = await freePort();
  const childEnv = {
    ...process.env,
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    ...home.env,
    ...env,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { cwd, env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  driver.stdout.on('data', (d) => (output += d));
  driver.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => driver.on('exit', resolve));
  const base = `http://127.0.0.1:${port}`;

  const kill = async () => {
    if (driver.exitCode === null && driver.signalCode === null) {
      driver.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (driver.exitCode === null && driver.signalCode === null) driver.kill('SIGKILL');
    }
  };

  try {
    for (let i = 0; ; i++) {
      try {
        await request(base, 'GET', '/status', undefined, 2000);
        break;
      } catch (e) {
        if (i > 100 || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${e.message}\n${output}`);
        await sleep(100);
      }
    }
    const created = await request(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: { browserName: BROWSER_NAME, 'webkitgtk:browserOptions': { binary, args: [] } },
        },
      },
      timeoutMs,
    );
    const sessionId = created.sessionId;
    const s = `/session/${sessionId}`;
    await request(base, 'POST', `${s}/timeouts`, { script: 60000, pageLoad: 60000, implicit: 0 });
    return makeApp({ base, s, sessionId, driver, kill, exited, output: () => output });
  } catch (e) {
    await kill();
    throw e;
  }
}

function makeApp({ base, s, sessionId, driver, kill, exited, output }) {
  const get = (path) => request(base, 'GET', s + path);
  const post = (path, body = {}) => request(base, 'POST', s + path, body);
  const del = (path) => request(base, 'DELETE', s + path);
  const app = {
    sessionId,
    driverPid: driver.pid,
    output,
    get,
    post,
    del,
    // The recollectar process (a child of the driver).
    appPid() {
      const out = execFileSync('pgrep', ['-P', String(driver.pid)], { encoding: 'utf8' }).trim();
      return Number(out.split('\n')[0]);
    },
    exec: (fn, ...args) => post('/execute/sync', { script: script(fn), args }),
    execAsync: (fn, ...args) => post('/execute/async', { script: script(fn), args }),
    // Calls a command through the page's bridge; never throws for a rejected call.
    invoke: (cmd, args = {}) =>
      post('/execute/async', {
        script: `const [cmd, args, done] = arguments;
          const bridge = window.__RECOLLECTAR__;
          if (!bridge) { done({ ok: false, error: 'no bridge in this page' }); return; }
          bridge.invoke(cmd, args).then((value) => done({ ok: true, value }),
                                        (error) => done({ ok: false, error: String(error) }));`,
        args: [cmd, args],
      }),
    // Polls a page function until it returns a truthy value.
    async waitFor(fn, { timeoutMs = 20000, intervalMs = 50, args = [] } = {}) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        let v;
        try {
          v = await app.exec(fn, ...args);
        } catch (e) {
          if (Date.now() > end) throw e;
        }
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
        await sleep(intervalMs);
      }
    },
    async find(css) {
      const v = await post('/element', { using: 'css selector', value: css });
      return v[ELEMENT];
    },
    async findAll(css) {
      const v = await post('/elements', { using: 'css selector', value: css });
      return v.map((e) => e[ELEMENT]);
    },
    click: (el) => post(`/element/${el}/click`),
    text: (el) => get(`/element/${el}/text`),
    sendKeys: (el, text) => post(`/element/${el}/value`, { text }),
    frame: (el) => post('/frame', { id: el === null ? null : { [ELEMENT]: el } }),
    rect: () => get('/window/rect'),
    setRect: (r) => post('/window/rect', r),
    url: () => get('/url'),
    navigate: (url) => post('/url', { url }),
    async screenshot() {
      // A screenshot right after a change can lag the DOM: let two frames pass first.
      await app.execAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
      return Buffer.from(await get('/screenshot'), 'base64');
    },
    async close() {
      let pid = 0;
      try {
        pid = app.appPid();
      } catch {
        // no app process left
      }
      try {
        await request(base, 'DELETE', s, undefined, 15000);
      } catch {
        // the app may already be gone
      }
      await kill();
      await exited;
      // A window that outlived its session would stay on the shared display and confuse the next test.
      if (pid) await stopLeftover(pid);
    },
  };
  return app;
}
