// The real window and its shell, driven through WebKitWebDriver under Xvfb with a temporary HOME: the
// window's geometry, the bridge's answers and refusals, foreign content reaching nothing, the folder
// picker, links opened with the default application, and the page staying live while a command runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmdirSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { makeTempHome, startApp } from './lib/webdriver.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PAGE = 'app://localhost/index.html';

// A page of another origin, served on the loopback: it tries every way to the bridge it can think of.
function foreignServer() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    if (req.url.startsWith('/frame.html')) {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><script>
        const report = { handler: !!(window.webkit && window.webkit.messageHandlers &&
                                     window.webkit.messageHandlers.recollectar),
                         bridge: typeof window.__RECOLLECTAR__ };
        try { report.parentBridge = typeof parent.__RECOLLECTAR__; } catch (e) { report.parentBridge = 'blocked'; }
        let answered = false;
        document.addEventListener('recollectar:answer', () => { answered = true; });
        document.dispatchEvent(new CustomEvent('recollectar:call',
          { detail: JSON.stringify({ id: 1, cmd: 'get_vault_config', args: {} }) }));
        try {
          parent.document.dispatchEvent(new CustomEvent('recollectar:call',
            { detail: JSON.stringify({ id: 2, cmd: 'get_vault_config', args: {} }) }));
          report.parentDocument = 'reached';
        } catch (e) { report.parentDocument = 'blocked'; }
        setTimeout(() => { report.answered = answered; parent.postMessage(JSON.stringify(report), '*'); }, 300);
      </script>`);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>foreign</title><p>foreign page</p>');
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

async function windowGeometry() {
  const { stdout } = await run('xwininfo', ['-name', 'Recollectar']);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

describe('the shell', () => {
  let home;
  let app;
  let foreign;
  const opened = () => (existsSync(home.path('opened.txt')) ? readFileSync(home.path('opened.txt'), 'utf8') : '');

  before(async () => {
    home = makeTempHome();
    // A default application for web links that only writes down what it was asked to open.
    const fake = home.path('fake-browser.sh');
    writeFileSync(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${home.path('opened.txt')}'\n`);
    chmodSync(fake, 0o755);
    const apps = join(home.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(
      join(apps, 'fake-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${fake} %u\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n' +
        'NoDisplay=true\n',
    );
    writeFileSync(
      join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n' +
        'x-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/mailto=fake-browser.desktop\n' +
        'inode/directory=fake-browser.desktop\n',
    );
    // A login shell that takes its time: the agent look-ups become slow commands.
    const slowShell = home.path('slow-shell.sh');
    writeFileSync(slowShell, '#!/bin/sh\nsleep 1\nexit 1\n');
    chmodSync(slowShell, 0o755);
    foreign = await foreignServer();
    app = await startApp({ home, env: { SHELL: slowShell } });
    await app.waitFor(() => document.readyState === 'complete');
  });

  after(async () => {
    if (app) await app.close();
    if (foreign) foreign.server.close();
    if (home) home.remove();
  });

  it('opens one window titled Recollectar, 940x660, centred, no smaller than 720x560', async () => {
    const g = await windowGeometry();
    const root = (await run('xwininfo', ['-root'])).stdout;
    const screenW = Number(/Width:\s+(\d+)/.exec(root)[1]);
    const screenH = Number(/Height:\s+(\d+)/.exec(root)[1]);
    assert.equal(g.width, 940);
    assert.equal(g.height, 660);
    assert.ok(Math.abs(g.x - (screenW - 940) / 2) <= 1, `x ${g.x}`);
    assert.ok(Math.abs(g.y - (screenH - 660) / 2) <= 1, `y ${g.y}`);
    const hints = (await run('xprop', ['-name', 'Recollectar', 'WM_NORMAL_HINTS'])).stdout;
    assert.match(hints, /minimum size: 720 by 560/);
    assert.doesNotMatch(hints, /maximum size/);
    assert.equal(await app.exec(() => location.href), PAGE);
    const handles = await app.get('/window/handles');
    assert.equal(handles.length, 1);
    const icon = (await run('xprop', ['-name', 'Recollectar', '_NET_WM_ICON'])).stdout;
    assert.match(icon, /Icon \(32 x 32\)/);
  });

  it('can be resized, but not below its minimum', async () => {
    // The X server takes the new size in its own time: wait for it rather than for a fixed while.
    const settlesAt = async (width, height) => {
      let g;
      for (let i = 0; i < 100; i++) {
        g = await windowGeometry();
        if (g.width === width && g.height === height) break;
        await sleep(100);
      }
      assert.deepEqual([g.width, g.height], [width, height]);
    };
    await app.setRect({ width: 1000, height: 700 });
    await settlesAt(1000, 700);
    await app.setRect({ width: 500, height: 400 });
    await settlesAt(720, 560);
    await app.setRect({ width: 940, height: 660 });
    await settlesAt(940, 660);
  });

  it('gives the page a hidden, frozen invoke object and no global command interface', async () => {
    const shape = await app.exec(() => {
      const d = Object.getOwnPropertyDescriptor(window, '__RECOLLECTAR__');
      return {
        type: typeof window.__RECOLLECTAR__.invoke,
        enumerable: d.enumerable,
        writable: d.writable,
        frozen: Object.isFrozen(window.__RECOLLECTAR__),
        handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.recollectar),
      };
    });
    assert.deepEqual(shape, { type: 'function', enumerable: false, writable: false, frozen: true, handler: false });
  });

  it('serves the embedded files with their types, 404 for anything else', async () => {
    const answers = await app.execAsync((done) => {
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const get = (p) => fetch(new URL(p, location.href)).then((r) => [r.status, r.headers.get('Content-Type')]);
      Promise.all([get('/index.html'), get(script), get('/'), get('/nope.js'), get('/INDEX.HTML')]).then(done);
    });
    assert.deepEqual(answers, [
      [200, 'text/html'],
      [200, 'text/javascript'],
      [200, 'text/html'],
      [404, 'text/plain'],
      [404, 'text/plain'],
    ]);
  });

  it('answers desktop commands and refuses unknown names and bad arguments with the bridge texts', async () => {
    assert.deepEqual(await app.invoke('get_vault_config', {}), { ok: true, value: null });
    assert.deepEqual(await app.invoke('MCP_STATUS', {}), { ok: false, error: 'Command MCP_STATUS not found' });
    assert.deepEqual(await app.invoke('set_vault_config', {}), {
      ok: false,
      error: 'invalid args `path` for command `set_vault_config`: command set_vault_config missing required key path',
    });
  });

  it('hands string answers over character for character, long ones too, and other answers unchanged', async () => {
    const special = 'a\0b "quoted" back\\slash \\u0041 \u2028 \u2029 \u{1F600} \u{10348} \n\t\r\u0001\u007f {"id":1} é — end\0';
    writeFileSync(home.path('special.txt'), special);
    writeFileSync(home.path('empty.txt'), '');
    const read = (path) => app.invoke('read_vault_file', { root: home.dir, path });
    assert.deepEqual(await read('special.txt'), { ok: true, value: special });
    assert.deepEqual(await read('empty.txt'), { ok: true, value: '' });
    // Longer than one piece of the hand-over, with characters of every length across its seams.
    const unit = 'é\u{1F600}\u2028a\0"\\—x';
    const long = `${unit.repeat(Math.ceil((9 << 20) / Buffer.byteLength(unit)))}end`;
    writeFileSync(home.path('long.txt'), long);
    const got = await app.execAsync((root, done) => {
      window.__RECOLLECTAR__.invoke('read_vault_file', { root, path: 'long.txt' }).then(
        (text) =>
          crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)).then((hash) =>
            done({
              type: typeof text,
              length: text.length,
              sha256: [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join(''),
              units: [...text.slice(0, 12), ...text.slice(-12)].map((c) => c.charCodeAt(0)),
            }),
          ),
        (err) => done({ err: String(err) }),
      );
    }, home.dir);
    assert.deepEqual(got, {
      type: 'string',
      length: long.length,
      sha256: createHash('sha256').update(long).digest('hex'),
      units: [...long.slice(0, 12), ...long.slice(-12)].map((c) => c.charCodeAt(0)),
    });
    // Asked for in pieces, a long text comes as the pieces it crossed in, never joined, and a short
    // one as one piece; other answers are the same either way.
    const inPieces = await app.execAsync((root, done) => {
      const ask = (cmd, args) => window.__RECOLLECTAR__.invoke(cmd, args, { pieces: true });
      (async () => {
        const [long, short, tree] = await Promise.all([
          ask('read_vault_file', { root, path: 'long.txt' }),
          ask('read_vault_file', { root, path: 'special.txt' }),
          ask('read_vault_tree', { root }),
        ]);
        if (!Array.isArray(long)) return { long: typeof long };
        const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(long.join('')));
        return {
          several: long.length > 1,
          strings: long.every((piece) => typeof piece === 'string' && piece.length > 0),
          sha256: [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join(''),
          short,
          tree: Array.isArray(tree.nodes),
        };
      })().then(done, (err) => done({ err: String(err) }));
    }, home.dir);
    assert.deepEqual(inPieces, {
      several: true,
      strings: true,
      sha256: createHash('sha256').update(long).digest('hex'),
      short: [special],
      tree: true,
    });
    // What is not a string answers as before.
    assert.deepEqual(await app.invoke('plugin:path|is_absolute', { path: '/a' }), { ok: true, value: true });
    assert.deepEqual(await app.invoke('get_vault_config', {}), { ok: true, value: null });
    const tree = await app.invoke('read_vault_tree', { root: home.dir });
    assert.equal(tree.ok, true, JSON.stringify(tree));
    assert.equal(typeof tree.value, 'object');
    const missing = await read('missing.txt');
    assert.equal(missing.ok, false);
    assert.match(missing.error, /No such file or directory/);
  });

  it('answers granted shell queries and refuses what the capability does not grant', async () => {
    assert.deepEqual(await app.invoke('plugin:window|inner_size', { label: 'main' }), {
      ok: true,
      value: { width: 940, height: 660 },
    });
    assert.deepEqual(await app.invoke('plugin:window|title', {}), { ok: true, value: 'Recollectar' });
    assert.deepEqual(await app.invoke('plugin:app|identifier', {}), { ok: true, value: 'com.recollectar.desktop' });
    const setTitle = await app.invoke('plugin:window|set_title', { label: 'main', value: 'pwned' });
    assert.equal(setTitle.ok, false);
    assert.match(setTitle.error, /plugin:window\|set_title not allowed/);
    const openPath = await app.invoke('plugin:opener|open_path', { path: home.dir });
    assert.equal(openPath.ok, false);
    assert.match(openPath.error, /plugin:opener\|open_path not allowed/);
    const fileUrl = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.deepEqual(fileUrl, { ok: false, error: "URL not allowed by the opener's scope: file:///etc/passwd" });
    assert.equal((await windowGeometry()).width, 940);
    assert.equal(await app.exec(() => document.title.length > 0), true);
    assert.equal(opened(), '');
  });

  it('gives a cross-origin iframe no way to the bridge', async () => {
    const report = await app.execAsync((src, done) => {
      window.addEventListener('message', (e) => done(JSON.parse(e.data)), { once: true });
      const f = document.createElement('iframe');
      f.src = src;
      document.body.appendChild(f);
    }, `${foreign.base}/frame.html`);
    assert.deepEqual(report, {
      handler: false,
      bridge: 'undefined',
      parentBridge: 'blocked',
      parentDocument: 'blocked',
      answered: false,
    });
    await app.exec(() => document.querySelectorAll('iframe').forEach((f) => f.remove()));
  });

  it('gives a foreign page in the window no bridge, and the app page gets it back', async () => {
    await app.navigate(`${foreign.base}/page.html`);
    assert.equal(await app.url(), `${foreign.base}/page.html`);
    const there = await app.exec(() => ({
      bridge: typeof window.__RECOLLECTAR__,
      handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.recollectar),
    }));
    assert.deepEqual(there, { bridge: 'undefined', handler: false });
    await app.navigate(PAGE);
    await app.waitFor(() => !!window.__RECOLLECTAR__);
    assert.deepEqual(await app.invoke('get_vault_config', {}), { ok: true, value: null });
  });

  it('never follows a link away from the page', async () => {
    const before = foreign.requests.length;
    await app.exec((href) => {
      const a = document.createElement('a');
      a.id = 'same-tab-link';
      a.href = href;
      a.textContent = 'same tab';
      a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:10px;background:#fff';
      document.body.appendChild(a);
    }, `${foreign.base}/page.html?clicked`);
    await app.click(await app.find('#same-tab-link'));
    await sleep(700);
    assert.equal(await app.url(), PAGE);
    assert.equal(foreign.requests.slice(before).includes('/page.html?clicked'), false);
    await app.exec(() => document.getElementById('same-tab-link').remove());
  });

  it('refuses downloads: the page stays and nothing is written under HOME', async () => {
    const MARK = 'recollectar-download-payload';
    // Every file below HOME whose name or bytes carry the mark: what a finished or partial download leaves.
    // (The view's own files may come and go meanwhile; one that vanished is no download.)
    const carries = (f) => {
      try {
        return readFileSync(f).includes(MARK);
      } catch {
        return false;
      }
    };
    const marked = () =>
      readdirSync(home.dir, { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile())
        .map((e) => join(e.parentPath, e.name))
        .filter((f) => f.includes(MARK) || carries(f));
    const downloads = () => (existsSync(home.path('Downloads')) ? readdirSync(home.path('Downloads')) : []);
    const cases = [
      // the page's own file, asked for as a download
      { what: 'a download link to the page', href: 'index.html', download: `${MARK}.html` },
      // content the view cannot show, at a link without and with the attribute
      { what: 'octet-stream data', href: `data:application/octet-stream,${MARK}` },
      { what: 'octet-stream data to download', href: `data:application/octet-stream,${MARK}`, download: `${MARK}.bin` },
      { what: 'an octet-stream blob', blob: true },
      { what: 'an octet-stream blob to download', blob: true, download: `${MARK}.bin` },
    ];
    assert.deepEqual(marked(), []);
    for (const c of cases) {
      await app.exec((k, mark) => {
        const a = document.createElement('a');
        a.id = 'download-link';
        a.href = k.blob ? URL.createObjectURL(new Blob([mark], { type: 'application/octet-stream' })) : k.href;
        if (k.download) a.download = k.download;
        a.textContent = 'download';
        a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:10px;background:#fff';
        document.body.appendChild(a);
      }, c, MARK);
      await app.click(await app.find('#download-link'));
      await sleep(1000);
      assert.equal(await app.url(), PAGE, c.what);
      assert.equal((await app.get('/window/handles')).length, 1, c.what);
      assert.deepEqual(downloads(), [], c.what);
      assert.deepEqual(marked(), [], c.what);
      await app.exec(() => document.getElementById('download-link').remove());
    }
  });

  it('opens a link that targets a new window with the default application, not in the window', async () => {
    // Any target but the page itself asks for a new window, whatever the keyword's case.
    for (const target of ['_blank', '_BLANK', 'elsewhere']) {
      const url = `https://example.com/recollectar?from=link&target=${target}`;
      await app.exec(
        (href, t) => {
          const a = document.createElement('a');
          a.id = 'blank-link';
          a.href = href;
          a.target = t;
          a.textContent = 'new window';
          a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:10px;background:#fff';
          document.body.appendChild(a);
        },
        url,
        target,
      );
      const already = opened();
      await app.click(await app.find('#blank-link'));
      for (let i = 0; i < 100 && opened() === already; i++) await sleep(100);
      assert.equal(opened().slice(already.length), `${url}\n`, target);
      assert.equal(await app.url(), PAGE);
      assert.equal((await app.get('/window/handles')).length, 1);
      await app.exec(() => document.getElementById('blank-link').remove());
    }
  });

  it('opens a Ctrl-clicked link with the default application, and leaves other schemes alone', async () => {
    const url = 'https://example.com/recollectar?from=ctrl-click';
    await app.exec((href) => {
      for (const [id, target] of [['ctrl-link', href], ['ftp-link', 'ftp://example.com/file']]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = target;
        a.target = '_blank';
        a.textContent = id;
        a.style.cssText = `position:fixed;top:${id === 'ctrl-link' ? 0 : 60}px;left:0;z-index:99999;padding:10px`;
        document.body.appendChild(a);
      }
      document.getElementById('ctrl-link').removeAttribute('target');
    }, url);
    const el = await app.find('#ctrl-link');
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': el };
    const already = opened();
    await app.post('/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: '\uE009' }, // Control, held over the whole click
            { type: 'pause' },
            { type: 'pause' },
            { type: 'pause' },
            { type: 'keyUp', value: '\uE009' },
          ],
        },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pause' },
            { type: 'pointerMove', origin, x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
            { type: 'pause' },
          ],
        },
      ],
    });
    await app.del('/actions');
    for (let i = 0; i < 100 && opened() === already; i++) await sleep(100);
    assert.equal(opened().slice(already.length), `${url}\n`);
    assert.equal(await app.url(), PAGE);
    // A new-window link with a scheme the script does not handle opens nothing and stays put.
    await app.click(await app.find('#ftp-link'));
    await sleep(700);
    assert.equal(opened().slice(already.length), `${url}\n`);
    assert.equal(await app.url(), PAGE);
    await app.exec(() => ['ctrl-link', 'ftp-link'].forEach((id) => document.getElementById(id).remove()));
  });

  it('reveals an item by opening its folder, and refuses a path that does not exist', async () => {
    const folder = home.path('Reveal me');
    mkdirSync(folder);
    writeFileSync(join(folder, 'note.md'), 'x');
    const already = opened();
    assert.deepEqual(await app.invoke('plugin:opener|reveal_item_in_dir', { path: join(folder, 'note.md') }), {
      ok: true,
      value: null,
    });
    for (let i = 0; i < 100 && opened() === already; i++) await sleep(100);
    const line = opened().slice(already.length).trim();
    assert.ok(line === folder || decodeURIComponent(line) === `file://${folder}`, line);
    const missing = await app.invoke('plugin:opener|reveal_item_in_dir', { path: home.path('nothing here') });
    assert.deepEqual(missing, { ok: false, error: `path does not exist: ${home.path('nothing here')}` });
  });

  it('returns the folder typed into the picker, and null when it is cancelled', async () => {
    const folder = home.path('Picked folder');
    mkdirSync(folder);
    // Each dialog has a title of its own: the one just answered may still be on screen while the next
    // one opens, and keys sent to it would be lost.
    const pick = (title) => app.invoke('plugin:dialog|open', { options: { directory: true, title } });
    const drive = async (title, keys) => {
      // Only a mapped dialog can take the focus.
      const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', `^${title}$`], {
        timeout: 20000,
      });
      const id = stdout.trim().split('\n')[0];
      await run('xdotool', ['windowfocus', '--sync', id]);
      await sleep(300);
      for (const k of keys) {
        await run('xdotool', k);
        await sleep(200);
      }
    };
    const [typed] = await Promise.all([
      pick('Choose a folder to type'),
      drive('Choose a folder to type', [['key', 'ctrl+l'], ['type', '--delay', '20', folder], ['key', 'Return']]),
    ]);
    assert.deepEqual(typed, { ok: true, value: folder });
    const [cancelled] = await Promise.all([
      pick('Choose a folder to cancel'),
      drive('Choose a folder to cancel', [['key', 'Escape']]),
    ]);
    assert.deepEqual(cancelled, { ok: true, value: null });
  });

  it('keeps the page live while a slow command runs', async () => {
    const result = await app.execAsync((done) => {
      let ticks = 0;
      const timer = setInterval(() => ticks++, 20);
      const started = performance.now();
      window.__RECOLLECTAR__.invoke('detect_agents', {}).then(
        (value) => {
          clearInterval(timer);
          done({ ms: performance.now() - started, ticks, list: Array.isArray(value) });
        },
        (error) => {
          clearInterval(timer);
          done({ error: String(error) });
        },
      );
    });
    assert.equal(result.list, true, JSON.stringify(result));
    // The fake login shell sleeps a second per look-up: the call was slow, and the timer kept firing.
    assert.ok(result.ms >= 900, `the command took ${result.ms} ms`);
    assert.ok(result.ticks >= result.ms / 20 / 3, `${result.ticks} ticks in ${result.ms} ms`);
  });
});

// A working folder whose name is not UTF-8: a string answer that holds its stray bytes gets U+FFFD for
// each bad sequence, as the JSON writer has always made them.
describe('the shell in a working folder whose name is not UTF-8', () => {
  let home;
  let app;

  before(async () => {
    home = makeTempHome();
    // "odd-", a lone 0xFF, "-", a lead byte cut short by "(", "-end".
    const odd = Buffer.from(`${home.dir}/odd-\xff-\xc3(-end`, 'latin1');
    mkdirSync(odd);
    symlinkSync(odd, home.path('odd-link'));
    app = await startApp({ home, cwd: home.path('odd-link') });
    await app.waitFor(() => document.readyState === 'complete');
  });

  after(async () => {
    if (app) await app.close();
    if (home) home.remove();
  });

  it('answers the folder with U+FFFD in place of each bad sequence', async () => {
    assert.deepEqual(await app.invoke('plugin:path|resolve', { paths: [] }), {
      ok: true,
      value: `${realpathSync(home.dir)}/odd-\uFFFD-\uFFFD(-end`,
    });
  });
});

// A home with no application for any link, and a working folder that is removed once the app runs:
// what the shell answers when the system cannot do what was asked.
describe('the shell when the system fails it', () => {
  let home;
  let app;

  before(async () => {
    home = makeTempHome();
    const cwd = home.path('removed working folder');
    mkdirSync(cwd);
    app = await startApp({ home, cwd });
    await app.waitFor(() => document.readyState === 'complete');
    rmdirSync(cwd);
  });

  after(async () => {
    if (app) await app.close();
    if (home) home.remove();
  });

  it('answers a call that throws with its error, and goes on answering', async () => {
    const resolved = await app.invoke('plugin:path|resolve', { paths: ['a'] });
    assert.equal(resolved.ok, false, JSON.stringify(resolved));
    assert.match(resolved.error, /current path/);
    assert.match(resolved.error, /No such file or directory/);
    assert.deepEqual(await app.invoke('plugin:app|identifier', {}), { ok: true, value: 'com.recollectar.desktop' });
    assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['/a', 'b'] }), { ok: true, value: '/a/b' });
  });

  it('says so when no application opens a link or a folder', async () => {
    for (const url of ['https://example.com/nothing-opens-this', 'mailto:a@b.example']) {
      const answer = await app.invoke('plugin:opener|open_url', { url });
      assert.equal(answer.ok, false, `${url}: ${JSON.stringify(answer)}`);
      assert.ok(answer.error.length > 0, url);
    }
    const note = home.path('note.md');
    writeFileSync(note, 'x');
    const revealed = await app.invoke('plugin:opener|reveal_item_in_dir', { path: note });
    assert.equal(revealed.ok, false, JSON.stringify(revealed));
  });

  it('serves its own origin only: the same host on another port gets nothing', async () => {
    await app.navigate('app://localhost:8080/index.html');
    assert.equal(await app.exec(() => (document.body ? document.body.innerText : '')), 'Not Found');
    // Not the app's origin either: a call from there is refused.
    const call = await app.invoke('get_vault_config', {});
    assert.equal(call.ok, false, JSON.stringify(call));
    assert.match(call.error, /not allowed from this origin/);
    await app.navigate(PAGE);
    await app.waitFor(() => !!window.__RECOLLECTAR__);
    assert.deepEqual(await app.invoke('get_vault_config', {}), { ok: true, value: null });
  });
});
