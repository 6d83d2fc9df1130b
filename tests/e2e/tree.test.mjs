// The vault tree in the real window: the keyboard reaches and works every row, the rows indent by
// depth, and names too long for the sidebar end in an ellipsis inside it. Screenshots of the sidebar
// with long names, light and dark, land in build/screenshots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, rememberVault } from './lib/app-home.mjs';
import { launch } from './lib/app-driver.mjs';

const TAB = '\uE004';
const ENTER = '\uE007';
const LONG_FOLDER = 'a-folder-whose-name-is-far-too-long-for-the-sidebar-of-this-window';
const LONG_NOTE = 'a note whose name is much longer than the sidebar is wide, so it must end in an ellipsis.md';

// What has the keyboard focus: the label of the focused tree row, or the focused element's class.
const focused = (app) =>
  app.exec(() => {
    const el = document.activeElement;
    if (el?.getAttribute('role') === 'treeitem') return (el.querySelector('.label') ?? el).textContent;
    return el ? `${el.tagName.toLowerCase()}.${el.className}` : null;
  });

async function tabTo(app, label, limit = 20) {
  const seen = [];
  for (let i = 0; i < limit; i += 1) {
    await app.press(TAB);
    const now = await focused(app);
    seen.push(now);
    if (now === label) return seen;
  }
  assert.fail(`Tab never reached ${label}: ${seen.join(' | ')}`);
}

const state = (app, label) =>
  app.exec((name) => {
    const row = [...document.querySelectorAll('.row')].find((r) => (r.querySelector('.label') ?? r).textContent === name);
    if (!row) return null;
    const item = row.closest('[role="treeitem"]');
    return {
      expanded: item.getAttribute('aria-expanded'),
      selected: item.getAttribute('aria-selected'),
      twisty: row.querySelector('.twisty')?.textContent ?? null,
      outline: getComputedStyle(row).outlineStyle,
    };
  }, label);

describe('the vault tree', () => {
  const home = makeHome();
  const vault = home.path('Vault');

  before(() => {
    mkdirSync(join(vault, 'notes', 'archive'), { recursive: true });
    mkdirSync(join(vault, LONG_FOLDER), { recursive: true });
    writeFileSync(join(vault, 'notes', 'plan.md'), '# Plan\n\nShip the tree.\n');
    writeFileSync(join(vault, 'notes', 'archive', 'old.md'), '# Old\n');
    writeFileSync(join(vault, LONG_FOLDER, 'inside.md'), '# Inside\n');
    writeFileSync(join(vault, LONG_NOTE), '# Long\n');
    rememberVault(home, vault);
  });
  after(() => home.remove());

  it('Tab reaches the rows, Enter and Space open a folder and a note', async () => {
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelector('.tree') !== null);
      await app.waitFor(() => !document.querySelector('.mcp-status').disabled);
      const seen = await tabTo(app, 'notes');
      // The header's buttons, then the rows in the order shown.
      const header = seen.lastIndexOf('button.consolidate-btn');
      assert.ok(header >= 0, seen.join(' | '));
      assert.deepEqual(seen.slice(header + 1), [LONG_FOLDER, 'inside.md', 'notes']);
      // The focus shows on the folder's row alone.
      assert.equal((await state(app, 'notes')).outline, 'solid');
      assert.equal((await state(app, 'plan.md')).outline, 'none');

      await app.press(ENTER);
      assert.deepEqual(await state(app, 'notes'), { expanded: 'false', selected: null, twisty: '▸', outline: 'solid' });
      assert.equal(await state(app, 'plan.md'), null);
      await app.press(' ');
      assert.equal((await state(app, 'notes')).expanded, 'true');

      await tabTo(app, 'archive');
      await app.press(' ');
      await app.waitFor(() => [...document.querySelectorAll('.row.file')].some((el) => el.textContent === 'old.md'));
      assert.equal((await state(app, 'archive')).expanded, 'true');
      assert.equal(await focused(app), 'archive');

      assert.deepEqual(await tabTo(app, 'plan.md'), ['old.md', 'plan.md']);
      await app.press(ENTER);
      await app.waitFor(() => document.querySelector('.markdown h1')?.textContent === 'Plan');
      assert.equal(await app.text('.viewer-path'), 'notes/plan.md');
      assert.equal((await state(app, 'plan.md')).selected, 'true');
      assert.equal(await focused(app), 'plan.md');

      // The indent: a name starts 14 pixels further in at each depth, a note's where a folder's does
      // (past the twisty that a note's row does not have), 32 pixels from the sidebar's edge at the top.
      const starts = await app.exec(() => {
        const sidebar = document.querySelector('.sidebar').getBoundingClientRect().left;
        return ['notes', 'archive', 'old.md', 'plan.md'].map((name) => {
          const row = [...document.querySelectorAll('.row')].find((r) => (r.querySelector('.label') ?? r).textContent === name);
          const text = document.createRange();
          text.selectNodeContents(row.querySelector('.label') ?? row);
          return text.getBoundingClientRect().left - sidebar;
        });
      });
      assert.deepEqual(starts, [32, 46, 60, 46]);
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  it('cuts long names with an ellipsis inside the sidebar, in light and dark', async () => {
    for (const dark of [false, true]) {
      const app = await launch({ home, dark });
      try {
        await app.waitFor(() => document.querySelector('.tree') !== null);
        const m = await app.exec(() => {
          const sidebar = document.querySelector('.sidebar');
          const box = sidebar.getBoundingClientRect();
          return {
            sidebar: [sidebar.scrollWidth, sidebar.clientWidth],
            rows: [...document.querySelectorAll('.row')].map((row) => {
              const label = row.querySelector('.label') ?? row;
              return {
                name: label.textContent,
                title: row.title,
                cut: label.scrollWidth > label.clientWidth,
                overflow: getComputedStyle(label).textOverflow,
                inside: row.getBoundingClientRect().right <= box.right,
              };
            }),
          };
        });
        assert.equal(m.sidebar[0], m.sidebar[1], 'the sidebar does not scroll sideways');
        for (const row of m.rows) {
          const long = row.name === LONG_FOLDER || row.name === LONG_NOTE;
          assert.deepEqual(row, { name: row.name, title: row.name, cut: long, overflow: 'ellipsis', inside: true });
        }
        assert.deepEqual(
          m.rows.filter((row) => row.cut).map((row) => row.name),
          [LONG_FOLDER, LONG_NOTE],
        );
        await app.hover('.wordmark');
        await app.screenshot(`tree-long-names-${dark ? 'dark' : 'light'}`);
        assert.deepEqual(app.consoleProblems(), []);
      } finally {
        await app.quit();
      }
    }
  });
});
