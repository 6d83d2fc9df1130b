// A click on a note while the agents are looked up, in the real window: the login shell takes 2 s to
// start, so the start-up status check (two look-ups) and the connect that follows it (two more) keep
// the agents busy for about 8 s. Notes clicked meanwhile open at once, and the agents' buttons still
// come out as they would with a fast shell.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, rememberVault } from './lib/app-home.mjs';
import { launch } from './lib/app-driver.mjs';
import { descendants } from './lib/processes.mjs';
import { buildDir } from './lib/webdriver.mjs';

const LOGIN_SECONDS = 2;
// Far under one look-up, and far over what a read of a small note costs.
const CLICK_BOUND_MS = 1500;

// A login shell with a slow profile: it waits, then hands the call to a real bash, whose profile puts
// the fake agents on the PATH.
const SLOW_LOGIN_SHELL = `#!/bin/sh
printf '%s\\n' "$*" >> "$HOME/shell-calls.log"
sleep ${LOGIN_SECONDS}
exec /bin/bash "$@"
`;

// Clicks the file row `name` and answers, measured in the page, how long it took until the note pane
// showed that file with the heading `heading`, and whether the agents' check was still running then.
const openTimed = (app, name, heading) =>
  app.execAsync(
    (label, title, done) => {
      const row = [...document.querySelectorAll('.row.file')].find((r) => r.textContent === label);
      const shown = () =>
        document.querySelector('.viewer-path')?.textContent === label &&
        document.querySelector('.markdown h1')?.textContent === title;
      const agentsAnswered = () => document.querySelectorAll('.mcp-agent.ok').length > 0;
      const start = performance.now();
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        done({ ms: performance.now() - start, agentsAnswered: agentsAnswered() });
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      row.click();
    },
    name,
    heading,
  );

describe('clicks while the agents are looked up', () => {
  const home = makeHome();
  const vault = home.path('vault');

  before(() => {
    writeFileSync(home.path('login-shell'), SLOW_LOGIN_SHELL);
    chmodSync(home.path('login-shell'), 0o755);
    writeFileSync(home.path('.bash_profile'), 'export PATH="$HOME/agents:$PATH"\n');
    mkdirSync(vault);
    writeFileSync(join(vault, 'alpha.md'), '# Alpha\n\nFirst note.\n');
    writeFileSync(join(vault, 'beta.md'), '# Beta\n\nSecond note.\n');
    rememberVault(home, vault);
  });
  after(() => home.remove());

  it('opens notes at once during the status check and the connect, and the agents come out right', async (t) => {
    const started = Date.now();
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelectorAll('.row.file').length === 2);

      // The start-up status check is on its first look-up.
      const first = await openTimed(app, 'alpha.md', 'Alpha');
      assert.ok(first.ms < CLICK_BOUND_MS, `alpha.md showed after ${Math.round(first.ms)} ms`);
      assert.equal(first.agentsAnswered, false);

      // No agent was connected, so the page connects them: the button reads "Checking…" meanwhile.
      await app.waitFor(() => document.querySelector('.mcp-status').disabled, 20000);
      const second = await openTimed(app, 'beta.md', 'Beta');
      assert.ok(second.ms < CLICK_BOUND_MS, `beta.md showed after ${Math.round(second.ms)} ms`);
      assert.equal(await app.text('.mcp-status'), 'Checking…');

      await app.waitFor(() => document.querySelectorAll('.mcp-agent.ok').length === 2, 30000);
      const lookupsTook = Date.now() - started;
      t.diagnostic(`notes shown after ${Math.round(first.ms)} and ${Math.round(second.ms)} ms; agents after ${lookupsTook} ms`);
      const agents = await app.exec(() => {
        const button = document.querySelector('.mcp-status');
        return {
          items: [...button.querySelectorAll('.mcp-agent')].map((el) => [el.textContent, el.className]),
          tooltip: button.title,
          disabled: button.disabled,
        };
      });
      assert.deepEqual(agents, {
        items: [
          ['Claude Code', 'mcp-agent ok'],
          ['Codex', 'mcp-agent ok'],
        ],
        tooltip:
          'Claude Code: connected (user scope), memory preloaded\n' +
          'Codex: connected (global config), memory preloaded\n' +
          'Click to re-check.',
        disabled: false,
      });
      // Each program looked up once by the check and once by the connect, one after another: the
      // bound above was tested against look-ups that really took seconds.
      assert.deepEqual(home.calls('shell'), [
        '-lic command -v claude',
        '-lic command -v codex',
        '-lic command -v claude',
        '-lic command -v codex',
      ]);
      assert.ok(lookupsTook >= 4 * LOGIN_SECONDS * 1000, `the look-ups took ${lookupsTook} ms`);
      assert.ok(home.calls('claude').some((line) => line.startsWith('mcp add recollectar')));
      assert.equal(await app.text('.viewer-path'), 'beta.md');
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });
});

// ---- commands that wait on children that never end, and the end of the app ----

// A process that has ended, reaped or not (a zombie has ended too).
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch {
    return true;
  }
}

async function waitUntil(fn, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (!fn()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

const pidsIn = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map(Number) : []);

// What the tests leave running when the app under test fails them: ended here, not on the next test.
function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

// Asks the window to close the way a window manager does: WM_DELETE_WINDOW to its X window.
function closeLikeAWindowManager(app) {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.appPid())], { encoding: 'utf8' });
  execFileSync(join(buildDir(), 'platform', 'shell', 'shell_wm_close'), [ids.trim().split('\n')[0]]);
}

// Ends within "seconds, not minutes": far above what the end takes, far below the sleeps it must not wait on.
const END_BOUND_MS = 6000;

describe('closing the window while a login shell sleeps', () => {
  const home = makeHome();
  const vault = home.path('vault');
  let stray = [];

  before(() => {
    // The status check at start-up asks this login shell, which never answers.
    writeFileSync(
      home.path('login-shell'),
      '#!/bin/sh\necho $$ >> "$HOME/sleepers"\nsleep 300 &\necho $! >> "$HOME/sleepers"\nwait\n',
    );
    chmodSync(home.path('login-shell'), 0o755);
    mkdirSync(vault);
    writeFileSync(join(vault, 'alpha.md'), '# Alpha\n');
    rememberVault(home, vault);
  });
  after(() => {
    killAll(stray);
    home.remove();
  });

  it('ends the app and every child it started within seconds', async (t) => {
    const app = await launch({ home });
    let pid = 0;
    try {
      pid = app.appPid();
      assert.ok(await waitUntil(() => pidsIn(home.path('sleepers')).length === 2, 20000), 'the login shell started');
      const children = descendants(pid);
      stray = [...children, ...pidsIn(home.path('sleepers'))];
      closeLikeAWindowManager(app);
      const started = Date.now();
      const appEnded = await waitUntil(() => ended(pid), END_BOUND_MS);
      assert.ok(appEnded, `the app still runs ${END_BOUND_MS} ms after its window closed`);
      assert.ok(await waitUntil(() => stray.every(ended), 2000), `left running: ${stray.filter((p) => !ended(p))}`);
      t.diagnostic(`the app ended ${Date.now() - started} ms after the close`);
    } finally {
      await app.quit();
    }
  });
});

// A vault under git whose commits wait on a pre-commit hook that sleeps (once, when `hook-sleeps` is
// there), found through the home's global git configuration as a user's own hooks would be.
function hookedVault(home, vault) {
  const hooks = home.path('hooks');
  mkdirSync(hooks);
  writeFileSync(
    join(hooks, 'pre-commit'),
    '#!/bin/sh\n[ -e "$HOME/hook-sleeps" ] || exit 0\nrm -f "$HOME/hook-sleeps"\necho $$ >> "$HOME/hook-pids"\nsleep 300\n',
  );
  chmodSync(join(hooks, 'pre-commit'), 0o755);
  writeFileSync(home.path('.gitconfig'), `[user]\n\tname = Test Owner\n\temail = owner@example.com\n[core]\n\thooksPath = ${hooks}\n`);
  const cli = spawnSync(join(buildDir(), 'desktop', 'recollectar-dispatch-cli'), ['create_vault', JSON.stringify({ path: vault })], {
    env: { ...process.env, ...home.env },
    encoding: 'utf8',
  });
  assert.equal(cli.status, 0, cli.stderr);
  assert.ok(JSON.parse(cli.stdout).ok, cli.stdout);
  mkdirSync(join(vault, 'raw'), { recursive: true });
  writeFileSync(join(vault, 'raw', 'meeting.md'), '# Meeting\n\n- ship the vault browser\n');
  writeFileSync(join(vault, 'alpha.md'), '# Alpha\n\nFirst note.\n');
  rememberVault(home, vault);
  writeFileSync(home.path('hook-sleeps'), '');
}

const git = (vault, ...args) => execFileSync('git', ['-C', vault, ...args], { encoding: 'utf8' });

describe('a consolidation that waits on a sleeping git hook', () => {
  const home = makeHome();
  const vault = home.path('vault');
  let stray = [];

  before(() => hookedVault(home, vault));
  after(() => {
    killAll([...stray, ...pidsIn(home.path('hook-pids'))]);
    home.remove();
  });

  it('keeps notes opening at once', async () => {
    const app = await launch({ home });
    try {
      await app.waitFor(() => [...document.querySelectorAll('.row.file')].some((r) => r.textContent === 'alpha.md'));
      await app.exec(() => document.querySelector('.consolidate-btn').click());
      assert.ok(await waitUntil(() => pidsIn(home.path('hook-pids')).length === 1, 20000), 'the hook started');
      stray = descendants(app.appPid());
      const shown = await openTimed(app, 'alpha.md', 'Alpha');
      assert.ok(shown.ms < 1000, `alpha.md showed after ${Math.round(shown.ms)} ms`);
      assert.equal(await app.exec(() => document.querySelector('.consolidate-btn').disabled), true);
    } finally {
      await app.quit();
    }
  });

  it('leaves no child behind when the app is killed, and the next consolidation finishes the work', async () => {
    writeFileSync(home.path('hook-sleeps'), '');
    rmSync(home.path('hook-pids'), { force: true });
    // What the last test's consolidation could not commit is committed by this one or the next.
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelectorAll('.row').length > 0);
      await app.exec(() => document.querySelector('.consolidate-btn').click());
      assert.ok(await waitUntil(() => pidsIn(home.path('hook-pids')).length === 1, 20000), 'the hook started');
      const pid = app.appPid();
      stray = descendants(pid);
      assert.ok(stray.length >= 3, `bash, git and the hook run: ${stray}`);
      process.kill(pid, 'SIGKILL');
      assert.ok(
        await waitUntil(() => stray.every(ended), END_BOUND_MS),
        `left running ${END_BOUND_MS} ms after the app was killed: ${stray.filter((p) => !ended(p))}`,
      );
      assert.equal(existsSync(join(vault, '.git', 'index.lock')), false, 'git removed its lock');
    } finally {
      await app.quit();
    }
    const next = spawnSync(join(buildDir(), 'desktop', 'recollectar-dispatch-cli'), ['run_consolidation', JSON.stringify({ vault })], {
      env: { ...process.env, ...home.env },
      encoding: 'utf8',
    });
    assert.equal(next.status, 0, next.stderr);
    const answer = JSON.parse(next.stdout);
    assert.ok(answer.ok, next.stdout);
    assert.equal(git(vault, 'status', '--porcelain', '--', 'current-state.md', 'open-threads.md', 'raw'), '');
    assert.deepEqual(readdirSync(join(vault, 'raw')).filter((name) => !name.startsWith('.')), []);
    assert.match(git(vault, 'show', '--stat', '--format=%s', 'HEAD'), /current-state\.md/);
  });
});
