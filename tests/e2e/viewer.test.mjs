// The note pane and the onboarding screen with what a demanding user brings to them, in the real
// window: notes of several megabytes open without holding the page's script thread, long words and
// wide tables stay in the text column, the setup error stays on screen in the smallest window, and a
// cancelled picker gives the focus back. Screenshots of the long note and the wide table, light and
// dark, land in build/screenshots/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome } from './lib/app-home.mjs';
import { cancelPicker, choosePickerFolder } from './lib/app-picker.mjs';
import { launch, MIN_SIZE } from './lib/app-driver.mjs';
import { markdownNote, repeatTo } from './lib/long-texts.mjs';

const MB = 1024 * 1024;
// The page's script thread may be held at most this long at a time while a note of up to 50 MB opens
// and is drawn. On an idle machine the longest task is 50 to 80 ms at 5 MB and at 50 MB alike: the
// page never makes one string of a long text, which took 160 ms at 50 MB, and 300 ms once any
// character beyond Latin-1 made it two bytes a character.
const LONGEST_TASK_MS = 200;

// The same while a Markdown note opens and is drawn: its parse runs in a worker, stretch by stretch,
// and it is drawn in pieces; parsed and drawn at once a 19,000-character note held the page for 10 to
// 19 s. bench/page holds the figures; this bound only proves the page never stops answering.
const MARKDOWN_TASK_MS = 1000;

// A vault remembered from an earlier run, so the main screen shows at start.
function rememberVault(home, vault) {
  const dir = join(home.env.XDG_CONFIG_HOME, 'com.recollectar.desktop');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'config.json'), JSON.stringify({ vault }));
}

// WebKitGTK has no `longtask` entries, so a timer that should fire every few milliseconds measures
// the longest stretch in which the page's thread ran anything else: script, style, layout or paint.
function startHeartbeat(app) {
  return app.exec(() => {
    clearInterval(window.__beat);
    window.__longest = 0;
    let last = performance.now();
    window.__beat = setInterval(() => {
      const now = performance.now();
      window.__longest = Math.max(window.__longest, now - last);
      last = now;
    }, 4);
  });
}

const openRow = (app, label) =>
  app.exec(
    (name) => [...document.querySelectorAll('.row')].find((r) => (r.querySelector('.label') ?? r).textContent === name).click(),
    label,
  );

// Opens a note by its row and waits until its first words show in the pane's visible part; answers
// the longest task seen meanwhile, and how long the note took to show.
async function openAndMeasure(app, label, firstWords) {
  await startHeartbeat(app);
  await new Promise((r) => setTimeout(r, 200));
  const start = Date.now();
  await openRow(app, label);
  await app.waitFor(
    (words) => {
      const pane = document.querySelector('.content');
      const viewer = pane.querySelector('.viewer:not(.empty)');
      if (!viewer || !viewer.textContent.includes(words)) return false;
      const range = document.createRange();
      const node = document.createTreeWalker(viewer, NodeFilter.SHOW_TEXT, {
        acceptNode: (n) => (n.data.includes(words) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP),
      }).nextNode();
      range.selectNodeContents(node);
      const rect = range.getClientRects()[0];
      return rect !== undefined && rect.top < pane.getBoundingClientRect().bottom;
    },
    60000,
    firstWords,
  );
  const shownAfter = Date.now() - start;
  // A frame or two more, so the layout and paint of what just showed are counted too.
  await new Promise((r) => setTimeout(r, 500));
  const longest = await app.exec(() => window.__longest);
  return { longest, shownAfter };
}

// Waits until the text's last characters are drawn, long after its start showed, and answers the
// longest task seen since the note was opened.
async function drawnToTheEnd(app, tail, timeoutMs = 60000) {
  await app.waitFor(
    (end) => {
      const raw = document.querySelector('pre.raw, .markdown');
      let last = raw && raw.lastElementChild;
      while (last && last.lastElementChild) last = last.lastElementChild;
      return Boolean(last && last.textContent.endsWith(end));
    },
    timeoutMs,
    tail,
  );
  await new Promise((r) => setTimeout(r, 500));
  return app.exec(() => window.__longest);
}

// The app started on the vault with a short note open, as a user who reads one before a large one.
async function launchOnSmallNote(home) {
  const app = await launch({ home });
  try {
    await app.waitFor(() => document.querySelector('.tree') !== null);
    await openRow(app, 'small.md');
    await app.waitFor(() => document.querySelector('.markdown h1') !== null);
    return app;
  } catch (err) {
    await app.quit();
    throw err;
  }
}

const paneFits = (app) =>
  app.exec(() => {
    const pane = document.querySelector('.content');
    return { scroll: pane.scrollWidth, client: pane.clientWidth };
  });

describe('the note pane', () => {
  const home = makeHome();
  const vault = home.path('Vault');
  let logDays = 0;
  let archiveTails = null;
  const sentence = 'The agent noted what changed in the vault today, why, and what to look at next. ';

  before(() => {
    mkdirSync(join(vault, 'notes'), { recursive: true });
    mkdirSync(join(vault, 'raw'), { recursive: true });
    rememberVault(home, vault);
    const exportNote = `# Export start\n\n${repeatTo(5 * MB, (i) => (i % 9 === 8 ? `## Part ${i}\n\n` : `- ${sentence}\n  - ${i}\n`))}`;
    writeFileSync(join(vault, 'raw', 'export.md'), exportNote);
    writeFileSync(join(vault, 'raw', 'dump.txt'), `Dump start\n${repeatTo(5 * MB, (i) => `${i} ${sentence}\n`)}`);
    // The largest a note may be and still open without holding the page: an agent's month of logs, a
    // dropped export.
    const archiveNote = `# Archive start\n\n${repeatTo(50 * MB, (i) => (i % 9 === 8 ? `## Part ${i}\n\n` : `- ${sentence}\n  - ${i}\n`))}`;
    const archiveText = `Archive start\n${repeatTo(50 * MB, (i) => `${i} ${sentence}\n`)}`;
    writeFileSync(join(vault, 'raw', 'archive.md'), archiveNote);
    writeFileSync(join(vault, 'raw', 'archive.txt'), archiveText);
    // One character beyond Latin-1 is enough for the web view to keep a text two bytes a character.
    writeFileSync(join(vault, 'raw', 'archive-wide.txt'), archiveText.replace('Archive start', 'Archive start — wide'));
    archiveTails = { text: archiveText.slice(-40) };
    writeFileSync(join(vault, 'notes', 'small.md'), '# Small\n\nA short note.\n');
    for (const [name, size] of [['log-30k.md', 30 * 1024], ['log-300k.md', 300 * 1024], ['log-2m.md', 2 * MB], ['log-5m.md', 5 * MB]]) {
      writeFileSync(join(vault, 'notes', name), markdownNote(size));
    }
    // Just under the size still rendered as Markdown, and of the kinds that parse slowest: a daily
    // log of nested lists and tables.
    const day = (i) =>
      `## Day ${i}\n\n- [ ] task ${i}\n  - step **one** with \`code\`\n    - [x] [link](https://example.com/${i})\n\n` +
      `| item | state | note |\n|---|:---:|---:|\n| a${i} | *open* | ~~old~~ |\n| b${i} | done | ok |\n\n`;
    const log = `# Log start\n\n${repeatTo(18950, day)}`;
    logDays = log.split('\n## Day ').length - 1;
    writeFileSync(join(vault, 'notes', 'log.md'), log);
    const word = 'Pneumonoultramicroscopic'.repeat(12);
    const url = `https://example.com/${'segment/'.repeat(60)}end`;
    const columns = Array.from({ length: 10 }, (_, i) => `column_${i + 1}`);
    writeFileSync(
      join(vault, 'notes', 'wide.md'),
      [
        '# Wide things',
        '',
        `A long word: ${word} and a long link: ${url}`,
        '',
        `| ${columns.join(' | ')} |`,
        `|${columns.map(() => '---').join('|')}|`,
        `| ${columns.map((c) => `${c}_holds_one_long_identifier`).join(' | ')} |`,
        `| ${columns.map(() => 'x').join(' | ')} |`,
        '',
        '- [x] a done task',
        '- [ ] an open task',
        '- a plain item',
        '',
        '```',
        `code ${'that runs on '.repeat(30)}`,
        '```',
      ].join('\n'),
    );
  });
  after(() => home.remove());

  it('opens a 5 MB note and a 5 MB text file without holding the page, and leaves them as fast', async (t) => {
    const app = await launchOnSmallNote(home);
    try {
      // A note of nested lists, the slowest to parse: its start shows while the rest is parsed.
      const note = await openAndMeasure(app, 'export.md', 'Export start');
      await new Promise((r) => setTimeout(r, 3000));
      note.longest = await app.exec(() => window.__longest);
      t.diagnostic(`5 MB note: longest task ${note.longest.toFixed(0)} ms, shown after ${note.shownAfter} ms`);
      assert.ok(note.longest < MARKDOWN_TASK_MS, `the 5 MB note held the page for ${note.longest} ms`);
      assert.ok(note.shownAfter < 5000, `the 5 MB note showed after ${note.shownAfter} ms`);
      assert.equal(await app.exec(() => document.querySelector('.viewer-notice')), null);
      assert.equal(await app.exec(() => document.querySelector('.markdown h2').textContent), 'Part 8');
      assert.equal(await app.exec(() => document.querySelector('pre.raw')), null);
      await app.screenshot('note-long-light');

      const text = await openAndMeasure(app, 'dump.txt', 'Dump start');
      text.longest = await drawnToTheEnd(app, 'to look at next. \n');
      t.diagnostic(`5 MB text: longest task ${text.longest.toFixed(0)} ms, shown after ${text.shownAfter} ms`);
      assert.ok(text.longest < LONGEST_TASK_MS, `the 5 MB text held the page for ${text.longest} ms`);
      assert.ok(text.shownAfter < 5000, `the 5 MB text showed after ${text.shownAfter} ms`);
      assert.equal(await app.exec(() => document.querySelector('.viewer-notice')), null);
      // Every character is there, in order, and the pane can scroll to the end of it.
      const kept = await app.exec(() => {
        const raw = document.querySelector('pre.raw');
        return { length: raw.textContent.length, end: raw.textContent.slice(-20) };
      });
      assert.ok(kept.length > 5 * MB, `${kept.length} characters`);
      assert.ok(kept.end.endsWith('to look at next. \n'), kept.end);
      await app.exec(() => {
        const pane = document.querySelector('.content');
        pane.scrollTop = pane.scrollHeight;
      });
      await startHeartbeat(app);
      await new Promise((r) => setTimeout(r, 700));
      const scrolled = await app.exec(() => window.__longest);
      assert.ok(scrolled < LONGEST_TASK_MS, `scrolling to the end held the page for ${scrolled} ms`);

      const away = await openAndMeasure(app, 'small.md', 'A short note.');
      t.diagnostic(`leaving it: longest task ${away.longest.toFixed(0)} ms`);
      assert.ok(away.longest < LONGEST_TASK_MS, `leaving the large text held the page for ${away.longest} ms`);
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  it('opens a 50 MB note and 50 MB text files, Latin-1 or not, without holding the page, and leaves them as fast', async (t) => {
    const app = await launchOnSmallNote(home);
    try {
      const tails = { 'archive.txt': archiveTails.text, 'archive-wide.txt': archiveTails.text };
      // The 50 MB note renders as Markdown, its start at once and the rest as the parse goes on: for
      // longer than a test waits. The page answers all the while, and leaves it as fast.
      const note = await openAndMeasure(app, 'archive.md', 'Archive start');
      await new Promise((r) => setTimeout(r, 5000));
      note.longest = await app.exec(() => window.__longest);
      t.diagnostic(`50 MB archive.md: longest task ${note.longest.toFixed(0)} ms, shown after ${note.shownAfter} ms`);
      assert.ok(note.longest < MARKDOWN_TASK_MS, `archive.md held the page for ${note.longest} ms`);
      assert.ok(note.shownAfter < 20000, `archive.md showed after ${note.shownAfter} ms`);
      assert.equal(await app.exec(() => document.querySelector('.viewer-notice')), null);
      assert.ok(await app.exec(() => document.querySelector('.markdown h2') !== null));
      const awayFromNote = await openAndMeasure(app, 'small.md', 'A short note.');
      t.diagnostic(`leaving archive.md: longest task ${awayFromNote.longest.toFixed(0)} ms, small note after ${awayFromNote.shownAfter} ms`);
      assert.ok(awayFromNote.longest < MARKDOWN_TASK_MS, `leaving archive.md held the page for ${awayFromNote.longest} ms`);
      for (const [label, words, notice] of [
        ['archive.txt', 'Archive start', false],
        ['archive-wide.txt', 'Archive start — wide', false],
      ]) {
        const opened = await openAndMeasure(app, label, words);
        opened.longest = await drawnToTheEnd(app, tails[label]);
        t.diagnostic(`50 MB ${label}: longest task ${opened.longest.toFixed(0)} ms, shown after ${opened.shownAfter} ms`);
        assert.ok(opened.longest < LONGEST_TASK_MS, `${label} held the page for ${opened.longest} ms`);
        assert.ok(opened.shownAfter < 20000, `${label} showed after ${opened.shownAfter} ms`);
        assert.equal((await app.exec(() => document.querySelector('.viewer-notice'))) !== null, notice, label);
        const kept = await app.exec(() => {
          const raw = document.querySelector('pre.raw');
          return { length: raw.textContent.length, end: raw.textContent.slice(-40) };
        });
        assert.ok(kept.length > 50 * MB, `${label}: ${kept.length} characters`);
        assert.equal(kept.end, tails[label]);
        const away = await openAndMeasure(app, 'small.md', 'A short note.');
        t.diagnostic(`leaving ${label}: longest task ${away.longest.toFixed(0)} ms`);
        assert.ok(away.longest < LONGEST_TASK_MS, `leaving ${label} held the page for ${away.longest} ms`);
      }
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  it('opens a Markdown note of nested lists and tables just under the limit without holding the page', async (t) => {
    const app = await launchOnSmallNote(home);
    try {
      const note = await openAndMeasure(app, 'log.md', 'Log start');
      // The whole of it, to its last table, and the frames that draw it.
      await app.waitFor((days) => document.querySelectorAll('.markdown table').length === days, 60000, logDays);
      await new Promise((r) => setTimeout(r, 500));
      note.longest = await app.exec(() => window.__longest);
      t.diagnostic(`19,000-char log: longest task ${note.longest.toFixed(0)} ms, shown after ${note.shownAfter} ms`);
      assert.equal(await app.exec(() => document.querySelector('.viewer-notice')), null);
      assert.ok(note.longest < MARKDOWN_TASK_MS, `the note held the page for ${note.longest} ms`);
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  it('renders Markdown notes of 30 KB to 5 MB as Markdown, their start at once and the rest as it is parsed', async (t) => {
    const app = await launchOnSmallNote(home);
    try {
      for (const [label, size] of [
        ['log-30k.md', 30 * 1024],
        ['log-300k.md', 300 * 1024],
        ['log-2m.md', 2 * MB],
        ['log-5m.md', 5 * MB],
      ]) {
        const opened = await openAndMeasure(app, label, 'Note start');
        const started = Date.now() - opened.shownAfter;
        opened.longest = await drawnToTheEnd(app, 'The end of the note.', 300000);
        const drawnAfter = Date.now() - started;
        t.diagnostic(
          `${label}: longest task ${opened.longest.toFixed(0)} ms, start shown after ${opened.shownAfter} ms, drawn to the end after ${drawnAfter} ms`,
        );
        assert.ok(opened.longest < MARKDOWN_TASK_MS, `${label} held the page for ${opened.longest} ms`);
        assert.ok(opened.shownAfter < 5000, `${label} showed after ${opened.shownAfter} ms`);
        const shown = await app.exec(() => ({
          notice: document.querySelector('.viewer-notice') !== null,
          heading: document.querySelector('.markdown h2')?.textContent,
          link: document.querySelector('.markdown a[href="https://example.com/day/0"]')?.textContent,
          reference: document.querySelector('.markdown a[href="https://example.com/plan/0"]')?.textContent,
          days: document.querySelectorAll('.markdown h2').length,
          tables: document.querySelectorAll('.markdown table').length,
        }));
        const days = markdownNote(size).split('\n## Day ').length - 1;
        assert.deepEqual(shown, { notice: false, heading: 'Day 0', link: 'link', reference: 'the plan', days, tables: days }, label);
        const away = await openAndMeasure(app, 'small.md', 'A short note.');
        t.diagnostic(`leaving ${label}: longest task ${away.longest.toFixed(0)} ms`);
        assert.ok(away.longest < MARKDOWN_TASK_MS, `leaving ${label} held the page for ${away.longest} ms`);
      }
      assert.deepEqual(app.consoleProblems(), []);
    } finally {
      await app.quit();
    }
  });

  it('keeps long words, links, wide tables and task lists inside the text column, light and dark', async () => {
    for (const dark of [false, true]) {
      const app = await launch({ home, dark });
      try {
        await app.waitFor(() => document.querySelector('.tree') !== null);
        await openRow(app, 'wide.md');
        await app.waitFor(() => document.querySelector('.markdown table') !== null);
        for (const size of [{ width: 1260, height: 900 }, MIN_SIZE]) {
          await app.setSize(size);
          const fits = await paneFits(app);
          assert.equal(fits.scroll, fits.client, `pane at ${size.width} px`);
          const m = await app.exec(() => {
            const column = document.querySelector('.markdown').getBoundingClientRect();
            const table = document.querySelector('.markdown table');
            const box = table.getBoundingClientRect();
            const widest = Math.max(
              ...[...document.querySelectorAll('.markdown p, .markdown a, .markdown pre')].map(
                (el) => el.getBoundingClientRect().right,
              ),
            );
            return {
              column: [column.left, column.right],
              table: [box.left, box.right],
              tableScrolls: table.scrollWidth > table.clientWidth,
              widest,
              bullets: [...document.querySelectorAll('.markdown li')].map((li) => getComputedStyle(li).listStyleType),
            };
          });
          assert.ok(m.widest <= m.column[1], `text reaches ${m.widest}, column ends at ${m.column[1]}`);
          assert.ok(m.table[1] <= m.column[1], `table ends at ${m.table[1]}, column at ${m.column[1]}`);
          assert.ok(m.tableScrolls, 'the wide table scrolls in its own box');
          assert.deepEqual(m.bullets, ['none', 'none', 'disc']);
          if (size === MIN_SIZE) {
            await app.exec(() => document.querySelector('.markdown table').scrollIntoView());
            await app.screenshot(`note-wide-${dark ? 'dark' : 'light'}`);
          }
        }
        if (dark) {
          await openRow(app, 'export.md');
          await app.waitFor(() => document.querySelector('.markdown h2') !== null, 60000);
          await new Promise((r) => setTimeout(r, 1000));
          await app.screenshot('note-long-dark');
        }
        assert.deepEqual(app.consoleProblems(), []);
      } finally {
        await app.quit();
      }
    }
  });
});

describe('the onboarding screen', () => {
  it('gives the focus back after a cancelled picker and keeps a setup error on screen at the minimum size', async () => {
    const home = makeHome({ agents: [] });
    try {
      mkdirSync(home.path('Zorvik'));
      const app = await launch({ home });
      try {
        await app.waitFor(() => document.querySelector('.req-warn') !== null);
        await app.setSize(MIN_SIZE);
        for (const [label, title] of [
          ['Create new vault', 'Choose where to create your vault'],
          ['or use an existing folder', 'Choose an existing folder to use as your vault'],
        ]) {
          const button = await app.find(label === 'Create new vault' ? '.onboarding-actions button:not(.link)' : '.onboarding-actions .link');
          await app.click(button);
          await cancelPicker(title);
          await app.waitFor(() => document.querySelector('.reassure') !== null);
          const focused = await app.waitFor(
            () => document.activeElement?.tagName === 'BUTTON' && document.activeElement.textContent,
            5000,
          );
          assert.equal(focused, label);
        }

        await app.click(await app.find('.onboarding-actions button:not(.link)'));
        await choosePickerFolder('Choose where to create your vault', home.path('Zorvik'));
        await app.waitFor(() => document.querySelector('.onboarding .error') !== null);
        const error = await app.exec(() => {
          const rect = document.querySelector('.onboarding .error').getBoundingClientRect();
          return { top: rect.top, bottom: rect.bottom, height: window.innerHeight, text: document.querySelector('.error').textContent };
        });
        assert.equal(error.text, 'refusing to operate on the canonical Zorvik vault (read-only)');
        assert.ok(error.top >= 0 && error.bottom <= error.height, `error at ${error.top}-${error.bottom} of ${error.height}`);
        await app.screenshot('onboarding-error-minimum');
        assert.deepEqual(app.consoleProblems(), []);
      } finally {
        await app.quit();
      }
    } finally {
      home.remove();
    }
  });
});
