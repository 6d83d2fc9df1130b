// A click on a note while the agents are looked up, in the real window: the login shell takes 2 s to
// start, so the start-up status check (two look-ups) and the connect that follows it (two more) keep
// the agents busy for about 8 s. Notes clicked meanwhile open at once, and the agents' buttons still
// come out as they would with a fast shell.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, rememberVault } from './lib/app-home.mjs';
import { launch } from './lib/app-driver.mjs';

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
