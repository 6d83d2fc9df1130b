// The real `recollectar` window driven through WebKitWebDriver under Xvfb: a first run through the
// real folder picker, a note, a consolidation, and a restart with the remembered vault. Each run has
// its own temporary HOME with fake `claude` and `codex` programs found through a fake login shell.
// Screenshots of both screens, light and dark, at the default and the minimum window size land in
// build/screenshots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome } from './lib/app-home.mjs';
import { cancelPicker, choosePickerFolder } from './lib/app-picker.mjs';
import { launch, MIN_SIZE, DEFAULT_SIZE } from './lib/app-driver.mjs';

const READY = (path) =>
  `Vault ready at ${path}. Drop notes or files into the raw/ folder, then click Consolidate to fold them in.`;

const labels = (app) =>
  app.exec(() => [...document.querySelectorAll('.row')].map((r) => (r.querySelector('.label') ?? r).textContent));

describe('the desktop window', () => {
  const home = makeHome();
  const vault = home.path('Vaults', 'Team memory kept for the agents of a rather long project name');

  before(() => mkdirSync(vault, { recursive: true }));
  after(() => home.remove());

  it('shows onboarding on a first run, in light and dark', async () => {
    const fresh = makeHome({ agents: ['claude'] });
    try {
      for (const dark of [false, true]) {
        const app = await launch({ home: fresh, dark });
        try {
          await app.waitFor(() => document.querySelector('.requirements, .req-warn') !== null);
          const items = await app.exec(() =>
            [...document.querySelectorAll('.req-item')].map((el) => [el.textContent, el.className, el.title]),
          );
          assert.deepEqual(items, [
            ['Claude Code', 'req-item ok', 'Claude Code detected'],
            ['Codex', 'req-item', 'Codex not found'],
          ]);
          const dots = await app.exec(() =>
            [...document.querySelectorAll('.req-dot')].map((el) => getComputedStyle(el).backgroundColor),
          );
          assert.equal(dots[0], dark ? 'rgb(62, 224, 102)' : 'rgb(61, 212, 95)');
          assert.equal(dots[1], 'rgba(0, 0, 0, 0)');
          // The link-drawn button lights up under the pointer, also while the setup runs and it is
          // disabled; the disabled primary button is dimmed.
          const text = dark ? 'rgb(242, 242, 245)' : 'rgb(29, 29, 31)';
          const muted = dark ? 'rgb(152, 152, 157)' : 'rgb(138, 138, 142)';
          const look = () =>
            app.exec(() => {
              const [create, link] = document.querySelectorAll('.onboarding-actions button');
              return [getComputedStyle(create).opacity, link.disabled, getComputedStyle(link).color];
            });
          await app.hover('.onboarding-actions .link');
          assert.deepEqual(await look(), ['1', false, text]);
          await app.hover('.wordmark-lg');
          assert.deepEqual(await look(), ['1', false, muted]);
          await app.exec(() => document.querySelector('.onboarding-actions button').click());
          await app.waitFor(() => document.querySelector('.hint') !== null);
          await app.hover('.onboarding-actions .link');
          assert.deepEqual(await look(), ['0.45', true, text]);
          await cancelPicker('Choose where to create your vault');
          await app.waitFor(() => document.querySelector('.reassure') !== null);
          await app.hover('.wordmark-lg');
          const theme = dark ? 'dark' : 'light';
          await app.screenshot(`onboarding-${theme}-default`);
          await app.setSize(MIN_SIZE);
          await app.screenshot(`onboarding-${theme}-minimum`);
          assert.deepEqual(app.consoleProblems(), []);
        } finally {
          await app.quit();
        }
      }
    } finally {
      fresh.remove();
    }
  });

  it('creates a vault through the folder picker and works with it', async () => {
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelector('.onboarding-actions button') !== null);
      await app.exec(() => document.querySelector('.onboarding-actions button').click());
      await choosePickerFolder('Choose where to create your vault', vault);
      await app.waitFor(() => document.querySelector('.tree') !== null, 20000);

      assert.equal(await app.text('.consolidate-msg'), READY(vault));
      assert.deepEqual(await labels(app), ['daily', 'notes', 'raw', 'AGENTS.md', 'current-state.md', 'open-threads.md']);
      assert.ok(existsSync(join(vault, '.git')));
      const log = execFileSync('git', ['-C', vault, 'log', '--format=%s'], { env: { ...process.env, ...home.env } });
      assert.equal(log.toString().trim().split('\n').length, 1);
      assert.deepEqual(JSON.parse(await app.exec(() => JSON.stringify(document.querySelector('.vault-path').title))), vault);

      // The agents were connected without a click.
      await app.waitFor(() => document.querySelectorAll('.mcp-agent.ok').length === 2, 20000);
      assert.ok(home.calls('claude').some((line) => line.startsWith('mcp add recollectar')));

      // A note opens rendered.
      await app.exec(() =>
        [...document.querySelectorAll('.row')].find((r) => r.textContent === 'current-state.md').click(),
      );
      await app.waitFor(() => document.querySelector('.markdown h1') !== null);
      assert.equal(await app.text('.viewer-path'), 'current-state.md');
      assert.equal(await app.text('.markdown h1'), 'Current State');
      const marker = await app.exec(() => getComputedStyle(document.querySelector('.markdown h1'), '::before').content);
      assert.equal(marker, '"# "');
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  it('remembers the vault on restart and consolidates a raw file', async () => {
    writeFileSync(join(vault, 'raw', 'meeting.md'), '# Meeting\n\n- ship the vault browser\n');
    // Codex is gone since the last run: its dot must stay hollow.
    writeFileSync(home.path('agents.txt'), 'claude\n');
    const shellCallsBefore = home.calls('shell').length;
    const claudeCallsBefore = home.calls('claude').length;

    for (const dark of [false, true]) {
      const app = await launch({ home, dark });
      try {
        await app.waitFor(() => document.querySelector('.tree') !== null);
        await app.waitFor(() => document.querySelector('.mcp-agent') !== null && !document.querySelector('.mcp-status').disabled);
        await app.waitFor(() => document.querySelectorAll('.mcp-status .mcp-agent').length === 2);
        assert.equal(await app.text('.statusbar'), '3 folders · 4 files');
        assert.equal(await app.text('.vault-path'), vault);
        assert.deepEqual(await labels(app), [
          'daily', 'notes', 'raw', 'meeting.md', 'AGENTS.md', 'current-state.md', 'open-threads.md',
        ]);
        assert.equal(await app.exec(() => document.querySelector('.onboarding')), null);
        const agents = await app.exec(() =>
          [...document.querySelectorAll('.mcp-agent')].map((el) => [
            el.textContent,
            el.className,
            getComputedStyle(el.querySelector('.mcp-dot')).backgroundColor,
          ]),
        );
        assert.deepEqual(agents, [
          ['Claude Code', 'mcp-agent ok', dark ? 'rgb(62, 224, 102)' : 'rgb(61, 212, 95)'],
          ['Codex', 'mcp-agent', 'rgba(0, 0, 0, 0)'],
        ]);

        await app.exec(() => [...document.querySelectorAll('.row')].find((r) => r.textContent === 'open-threads.md').click());
        await app.waitFor(() => document.querySelector('.markdown h1') !== null);
        await checkLayout(app, DEFAULT_SIZE);
        const theme = dark ? 'dark' : 'light';
        await app.screenshot(`main-${theme}-default`);
        await app.setSize(MIN_SIZE);
        await checkLayout(app, MIN_SIZE);
        await app.screenshot(`main-${theme}-minimum`);
        await app.setSize({ width: 1260, height: 900 });
        const viewer = await app.exec(() => {
          const v = document.querySelector('.viewer').getBoundingClientRect();
          const c = document.querySelector('.content').getBoundingClientRect();
          const text = document.querySelector('.markdown').getBoundingClientRect();
          return { text: text.width, left: v.left, paneLeft: c.left, paneWidth: c.width };
        });
        // The note's text column stops at 760 px, at the pane's left, however wide the pane.
        assert.ok(viewer.paneWidth > 900, `pane ${viewer.paneWidth} wide`);
        assert.equal(viewer.text, 760);
        assert.equal(viewer.left, viewer.paneLeft);
        assert.deepEqual(app.consoleProblems(), []);
      } finally {
        await app.quit();
      }
    }
    // A remembered vault with a connected agent asks for no detection and connects nothing: each run
    // looked the two programs up once, for the status check.
    assert.deepEqual(home.calls('shell').slice(shellCallsBefore), [
      '-lic command -v claude', '-lic command -v codex', '-lic command -v claude', '-lic command -v codex',
    ]);
    assert.equal(home.calls('claude').length, claudeCallsBefore);

    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelector('.tree') !== null);
      await app.exec(() => document.querySelector('.consolidate-btn').click());
      await app.waitFor(() => !document.querySelector('.consolidate-btn').disabled, 30000);
      const message = await app.text('.consolidate-msg');
      assert.ok(!message.startsWith('Consolidation failed'), message);
      assert.notEqual(message, 'Consolidating the vault…');
      // The script's lines sit on one line of the bar; the tooltip keeps them apart.
      const bar = await app.exec(() => {
        const el = document.querySelector('.consolidate-msg');
        return { height: el.getBoundingClientRect().height, line: parseFloat(getComputedStyle(el).fontSize) * 2, title: el.title };
      });
      assert.ok(message.includes('\n'), 'the script printed several lines');
      assert.ok(bar.height < bar.line, `message box ${bar.height} px high`);
      assert.equal(bar.title, message);
      await app.waitFor(() => ![...document.querySelectorAll('.row.file')].some((el) => el.textContent === 'meeting.md'));
      assert.deepEqual(readdirSync(join(vault, 'raw')).filter((name) => !name.startsWith('.')), []);
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  it('opens web and mail links of a note outside and never leaves the page', async () => {
    writeFileSync(
      join(vault, 'notes', 'links.md'),
      '[site](https://example.com/page) [mail](mailto:ada@example.com) [sibling](../current-state.md) [local](file:///etc/hostname)\n',
    );
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelector('.tree') !== null);
      const page = await app.url();
      await app.exec(() => [...document.querySelectorAll('.row')].find((r) => r.textContent === 'links.md').click());
      await app.waitFor(() => document.querySelectorAll('.markdown a').length === 4);
      // Real clicks: the ones that must do nothing first, so a navigation would show in the URL.
      for (const href of ['../current-state.md', '', 'https://example.com/page', 'mailto:ada@example.com']) {
        await app.click(await app.find(`.markdown a[href="${href}"]`));
      }
      const opened = () => home.calls('browser');
      for (let i = 0; i < 100 && opened().length < 2; i += 1) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(opened(), ['https://example.com/page', 'mailto:ada@example.com']);
      assert.equal(await app.url(), page);
      assert.equal(await app.text('.viewer-path'), 'notes/links.md');
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });
});

// The sizes the stylesheet promises, measured in the real web view.
async function checkLayout(app, size) {
  const m = await app.exec(() => {
    const rect = (sel) => document.querySelector(sel).getBoundingClientRect();
    const path = document.querySelector('.vault-path');
    return {
      inner: window.innerWidth,
      sidebar: getComputedStyle(document.querySelector('.sidebar')).width,
      sidebarBox: rect('.sidebar').width,
      content: rect('.content').width,
      pathCut: path.scrollWidth > path.clientWidth,
      pathOverflow: getComputedStyle(path).textOverflow,
      button: rect('.consolidate-btn').width,
      buttonNeeds: document.querySelector('.consolidate-btn').scrollWidth,
      header: rect('.header').width,
    };
  });
  assert.equal(m.inner, size.width);
  assert.equal(m.sidebar, '264px');
  assert.equal(m.content, m.inner - m.sidebarBox);
  assert.ok(m.pathCut, 'the long vault path is cut');
  assert.equal(m.pathOverflow, 'ellipsis');
  assert.ok(m.button >= m.buttonNeeds, 'the consolidation button keeps its full size');
  assert.equal(m.header, m.inner);
}
