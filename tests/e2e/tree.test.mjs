// The vault tree in the real window: the tree is one Tab stop whose rows the keys of a tree move
// through, open and close, the note pane takes the focus and scrolls from the keyboard, the rows
// indent by depth, and names too long for the sidebar end in an ellipsis inside it. Screenshots of the sidebar
// with long names, light and dark, land in build/screenshots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, rememberVault } from './lib/app-home.mjs';
import { launch } from './lib/app-driver.mjs';

const TAB = '\uE004';
const ENTER = '\uE007';
const SHIFT = '\uE008';
const PAGE_DOWN = '\uE00F';
const END = '\uE010';
const LEFT = '\uE012';
const UP = '\uE013';
const RIGHT = '\uE014';
const DOWN = '\uE015';
const LONG_FOLDER = 'a-folder-whose-name-is-far-too-long-for-the-sidebar-of-this-window';
const LONG_NOTE = 'a note whose name is much longer than the sidebar is wide, so it must end in an ellipsis.md';

// What has the keyboard focus: the label of the focused tree row, or the focused element's class.
const focused = (app) =>
  app.exec(() => {
    const el = document.activeElement;
    if (el?.getAttribute('role') === 'treeitem') return (el.querySelector('.label') ?? el).textContent;
    return el ? `${el.tagName.toLowerCase()}.${el.className}` : null;
  });

const shiftTab = (app) =>
  app.post('/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: SHIFT },
          { type: 'keyDown', value: TAB },
          { type: 'keyUp', value: TAB },
          { type: 'keyUp', value: SHIFT },
        ],
      },
    ],
  });

// Presses each key in turn, and where the focus is after each.
async function walk(app, ...keys) {
  const seen = [];
  for (const key of keys) {
    await app.press(key);
    seen.push(await focused(app));
  }
  return seen;
}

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
    const paragraphs = Array.from({ length: 150 }, (_, i) => `Paragraph ${i + 1} of a note too long for one screen.`);
    writeFileSync(join(vault, 'notes', 'long.md'), `# Long note\n\n${paragraphs.join('\n\n')}\n`);
    writeFileSync(join(vault, 'notes', 'archive', 'old.md'), '# Old\n');
    writeFileSync(join(vault, LONG_FOLDER, 'inside.md'), '# Inside\n');
    writeFileSync(join(vault, LONG_NOTE), '# Long\n');
    rememberVault(home, vault);
  });
  after(() => home.remove());

  it('is one Tab stop, moved through with the keys of a tree', async () => {
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelector('.tree') !== null);
      await app.waitFor(() => !document.querySelector('.mcp-status').disabled);
      // The header's buttons, the tree's first row, then the note pane: the tree is one stop.
      const seen = await tabTo(app, LONG_FOLDER);
      assert.equal(seen.at(-2), 'button.consolidate-btn', seen.join(' | '));
      assert.equal(await app.exec(() => document.querySelectorAll('.tree [tabindex="0"]').length), 1);
      assert.deepEqual(await walk(app, TAB), ['main.content']);
      await shiftTab(app);
      assert.equal(await focused(app), LONG_FOLDER);
      // The focus shows on the folder's row alone.
      assert.equal((await state(app, LONG_FOLDER)).outline, 'solid');
      assert.equal((await state(app, 'inside.md')).outline, 'none');

      assert.deepEqual(await walk(app, DOWN, DOWN), ['inside.md', 'notes']);
      await app.press(ENTER);
      assert.deepEqual(await state(app, 'notes'), { expanded: 'false', selected: null, twisty: '▸', outline: 'solid' });
      assert.equal(await state(app, 'plan.md'), null);
      await app.press(' ');
      assert.equal((await state(app, 'notes')).expanded, 'true');
      // Left closes an open folder and Right opens it again, then goes to its first child.
      assert.deepEqual(await walk(app, LEFT), ['notes']);
      assert.equal((await state(app, 'notes')).expanded, 'false');
      assert.deepEqual(await walk(app, RIGHT), ['notes']);
      assert.equal((await state(app, 'notes')).expanded, 'true');
      assert.deepEqual(await walk(app, RIGHT, RIGHT), ['archive', 'archive']);
      await app.waitFor(() => [...document.querySelectorAll('.row.file')].some((el) => el.textContent === 'old.md'));
      assert.equal((await state(app, 'archive')).expanded, 'true');
      // Left goes from a note to its folder; Down and Up go through the rows shown.
      assert.deepEqual(await walk(app, DOWN, LEFT, UP, DOWN, DOWN, DOWN, DOWN), [
        'old.md', 'archive', 'notes', 'archive', 'old.md', 'long.md', 'plan.md',
      ]);
      await app.press(ENTER);
      await app.waitFor(() => document.querySelector('.markdown h1')?.textContent === 'Plan');
      assert.equal(await app.text('.viewer-path'), 'notes/plan.md');
      assert.equal((await state(app, 'plan.md')).selected, 'true');
      assert.equal(await focused(app), 'plan.md');
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  // Every row holds its twisty and its label, and its left padding is its depth times 14 plus 8
  // pixels: a name starts 14 pixels further in at each depth, a note's where a folder's does, 32
  // pixels from the sidebar's edge at the top.
  it('draws every row with its twisty and its label, padded by its depth', async () => {
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelector('.tree') !== null);
      await app.exec(() => [...document.querySelectorAll('.row.dir')].find((row) => row.textContent.endsWith('archive')).click());
      await app.waitFor(() => [...document.querySelectorAll('.row.file')].some((el) => el.textContent === 'old.md'));
      const rows = await app.exec(() =>
        [...document.querySelectorAll('.row')].map((row) => {
          const item = row.closest('[role="treeitem"]');
          let depth = 0;
          for (let el = item.parentElement; el; el = el.parentElement) if (el.getAttribute('role') === 'group') depth += 1;
          return {
            parts: [...row.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`),
            file: row.classList.contains('file'),
            twisty: row.querySelector('.twisty').textContent,
            name: row.querySelector('.label').textContent,
            title: row.title,
            padding: getComputedStyle(row).paddingLeft,
            depth,
          };
        }),
      );
      assert.equal(rows.length, 8);
      for (const row of rows) {
        assert.deepEqual(row, {
          ...row,
          parts: ['span.twisty', 'span.label'],
          twisty: row.file ? '' : row.twisty,
          title: row.name,
          padding: `${row.depth * 14 + 8}px`,
        });
      }
      assert.deepEqual(
        rows.filter((row) => row.file).map((row) => [row.name, row.depth]),
        [['inside.md', 1], ['old.md', 2], ['long.md', 1], ['plan.md', 1], [LONG_NOTE, 0]],
      );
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

  // A long note opened from its row: Tab takes the focus to the note pane, where Page Down and Down
  // scroll the note and leave the sidebar where it is; Shift+Tab goes back to the note's row.
  it('lets the note pane take the focus after the tree and scroll from the keyboard', async () => {
    const app = await launch({ home });
    try {
      await app.waitFor(() => document.querySelector('.tree') !== null);
      await app.waitFor(() => !document.querySelector('.mcp-status').disabled);
      await tabTo(app, LONG_FOLDER);
      await app.exec(() => [...document.querySelectorAll('.row.file')].find((row) => row.textContent === 'long.md').focus());
      await app.press(ENTER);
      await app.waitFor(() => document.querySelectorAll('.markdown p').length >= 120);
      assert.deepEqual(await walk(app, TAB), ['main.content']);
      const scrolled = () =>
        app.exec(() => [document.querySelector('main.content').scrollTop, document.querySelector('.sidebar').scrollTop]);
      assert.deepEqual(await scrolled(), [0, 0]);
      await app.press(PAGE_DOWN);
      await app.waitFor(() => document.querySelector('main.content').scrollTop > 300, 5000);
      const [afterPage] = await scrolled();
      await app.press(DOWN);
      await app.waitFor((top) => document.querySelector('main.content').scrollTop > top, 5000, afterPage);
      assert.equal((await scrolled())[1], 0);
      assert.equal(await focused(app), 'main.content');
      await shiftTab(app);
      assert.equal(await focused(app), 'long.md');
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

// A top level of hundreds of folders is drawn in chunks that the web view skips until they scroll
// near: the sidebar must scroll the same and show every row where it belongs all the same.
describe('a vault of many top-level folders', () => {
  const home = makeHome();
  const vault = home.path('Vault');
  const FOLDERS = 400;
  const name = (i) => `f${String(i).padStart(3, '0')}`;

  before(() => {
    for (let i = 0; i < FOLDERS; i += 1) {
      mkdirSync(join(vault, name(i)), { recursive: true });
      writeFileSync(join(vault, name(i), 'note.md'), `# Note of ${name(i)}\n`);
    }
    rememberVault(home, vault);
  });
  after(() => home.remove());

  it('scrolls and moves with the keys through the chunks, every row in its place, and opens the last note', async () => {
    const app = await launch({ home });
    try {
      await app.waitFor((n) => document.querySelectorAll('.row').length === n * 2, 20000, FOLDERS);
      // Each row is 26 px high with a pixel below it; a chunk not yet drawn counts its rows the same.
      const geometry = () =>
        app.exec(() => {
          const sidebar = document.querySelector('.sidebar');
          return { height: sidebar.scrollHeight, chunks: document.querySelectorAll('li.chunk').length };
        });
      const first = await geometry();
      assert.ok(first.chunks > 1, JSON.stringify(first));

      // Down the sidebar a screen at a time, each shown in a frame of its own: the rows on screen are
      // the ones that belong there (a point in the pixel between two rows is passed over).
      const seen = await app.execAsync((count, done) => {
        const sidebar = document.querySelector('.sidebar');
        const rows = [...document.querySelectorAll('.row')];
        const wrong = [];
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        (async () => {
          for (let top = 0; top < sidebar.scrollHeight; top += sidebar.clientHeight) {
            sidebar.scrollTop = top;
            await frame();
            const box = sidebar.getBoundingClientRect();
            for (let y = box.top + 20; y < box.bottom - 20; y += 50) {
              const offset = y - box.top + sidebar.scrollTop - 9;
              const at = Math.floor(offset / 27);
              if (at >= count * 2 || offset % 27 < 2 || offset % 27 > 24) continue;
              const hit = document.elementFromPoint(box.left + 60, y)?.closest('.row');
              if (hit !== rows[at]) wrong.push(`${at}: ${hit?.textContent ?? 'nothing'}`);
            }
          }
          const last = rows.at(-1).getBoundingClientRect().bottom <= sidebar.getBoundingClientRect().bottom;
          done({ wrong: wrong.slice(0, 10), last });
        })();
      }, FOLDERS);
      assert.deepEqual(seen, { wrong: [], last: true });
      assert.deepEqual(await geometry(), first);

      // Down goes on from a chunk's last row into the next chunk, drawn yet or not, and the tree stays
      // one Tab stop.
      for (const chunk of [0, first.chunks - 2]) {
        const wanted = await app.exec((at) => {
          const chunks = document.querySelectorAll('li.chunk');
          [...chunks[at].querySelectorAll('[role="treeitem"]')].at(-1).focus();
          return chunks[at + 1].querySelector('.row .label').textContent;
        }, chunk);
        await app.press(DOWN);
        assert.equal(await focused(app), wanted);
      }
      assert.equal(await app.exec(() => document.querySelectorAll('.tree [tabindex="0"]').length), 1);
      await app.press(END);
      assert.equal(await app.exec(() => document.activeElement === [...document.querySelectorAll('.row.file')].at(-1)), true);

      await app.exec(() => [...document.querySelectorAll('.row.file')].at(-1).click());
      const last = name(FOLDERS - 1);
      await app.waitFor((n) => document.querySelector('.markdown h1')?.textContent === `Note of ${n}`, 10000, last);
      assert.equal(await app.text('.viewer-path'), `${last}/note.md`);
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });
});
