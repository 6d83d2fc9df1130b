// Large notes in the real window: for plain text and Markdown files of several sizes, the longest
// stretch the page's script thread is held from the click until the whole note is drawn, how long the
// note's start takes to show, how long until it is drawn to its end, and the longest task when another
// note replaces it. A text with characters beyond Latin-1 is one the web view keeps in two bytes a
// character, so it is measured too; then how quickly a small note opens while a large one is still
// being drawn.
//
//   node bench/page/large.mjs [ROUNDS]
//
// Needs an X display. BINARY=path runs another build of the app, to compare two builds in one sitting.
// ONLY=word measures only the files whose description holds the word.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, rememberVault } from '../../tests/e2e/lib/app-home.mjs';
import { startApp } from '../../tests/e2e/lib/webdriver.mjs';
import { markdownNote, repeatTo } from '../../tests/e2e/lib/long-texts.mjs';

const rounds = Number(process.argv[2] ?? '3');
const KB = 1024;
const MB = 1024 * KB;
const sentence = 'The agent noted what changed in the vault today, why, and what to look at next. ';

const files = [];
const add = (name, what, text) => files.push({ name, what, text, tail: text.trimEnd().slice(-20) });
for (const [size, label] of [
  [30 * KB, '30 KB'],
  [300 * KB, '300 KB'],
  [2 * MB, '2 MB'],
  [5 * MB, '5 MB'],
]) {
  add(`log-${label.replace(' ', '')}.md`, `${label} Markdown log`, markdownNote(size));
}
for (const size of [5, 20, 50]) add(`text-${size}.txt`, `${size} MB text`, repeatTo(size * MB, (i) => `${i} ${sentence}\n`));
add('note-50.md', '50 MB Markdown list', repeatTo(50 * MB, (i) => (i % 9 === 8 ? `## Part ${i}\n\n` : `- ${sentence}\n  - ${i}\n`)));
add('wide-50.txt', '50 MB text beyond Latin-1', repeatTo(50 * MB, (i) => `${i} ${sentence}— ✓\n`));
const chosen = process.env.ONLY ? files.filter((f) => f.what.includes(process.env.ONLY)) : files;

const home = makeHome();
const vault = home.path('Vault');
mkdirSync(join(vault, 'raw'), { recursive: true });
for (const f of chosen) writeFileSync(join(vault, 'raw', f.name), f.text);
writeFileSync(join(vault, 'small.md'), '# Small\n\nA short note.\n');
rememberVault(home, vault);

const app = await startApp({ home, ...(process.env.BINARY ? { binary: process.env.BINARY } : {}) });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  // A large note may take minutes to draw to its end.
  await app.post('/timeouts', { script: 900000 });
  await app.waitFor(() => document.querySelector('.tree') !== null, { timeoutMs: 20000 });
  // Opens a file by its row; answers the longest task until it is drawn to `tail` (or for `limit`
  // ms), when its start showed, when it was drawn to the end, and when the read's answer came.
  const open = (label, tail, limit = 600000) =>
    app.execAsync(
      (name, end, until, done) => {
        let longest = 0;
        let last = performance.now();
        const beat = setInterval(() => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
        }, 4);
        const t0 = performance.now();
        let answered = null;
        let shown = null;
        [...document.querySelectorAll('.row')].find((r) => (r.querySelector('.label') ?? r).textContent === name).click();
        const check = () => {
          const viewer = document.querySelector('.viewer:not(.empty)');
          const mine = viewer && viewer.querySelector('.viewer-path')?.textContent.endsWith(name);
          if (answered === null && mine) answered = performance.now() - t0;
          const body = mine ? viewer.querySelector('pre.raw, .markdown') : null;
          if (shown === null && body && body.firstElementChild) shown = performance.now() - t0;
          let block = body;
          while (block && block.lastElementChild) block = block.lastElementChild;
          const finished = shown !== null && block && block.textContent.endsWith(end);
          if (finished || performance.now() - t0 > until) {
            const drawn = finished ? performance.now() - t0 : null;
            setTimeout(() => {
              clearInterval(beat);
              done({ longest, shown, drawn, answered });
            }, 300);
          } else {
            setTimeout(check, 5);
          }
        };
        check();
      },
      label,
      tail,
      limit,
    );
  process.stdout.write('file: longest task / start shown / drawn to the end, after the click; read answered (ms, medians)\n');
  for (const f of chosen) {
    const runs = [];
    // Leaving the note once it is drawn: the longest task while a small note replaces it.
    const leaving = [];
    for (let r = 0; r < rounds; r += 1) {
      runs.push(await open(f.name, f.tail));
      leaving.push((await open('small.md', 'A short note.')).longest);
    }
    const fmt = (key) => (runs.every((x) => x[key] !== null) ? median(runs.map((x) => x[key])).toFixed(0) : '-');
    process.stdout.write(
      `${f.what}: ${fmt('longest')} / ${fmt('shown')} / ${fmt('drawn')}; answered ${fmt('answered')}` +
        ` (longest ${runs.map((x) => x.longest.toFixed(0)).join(' ')}); leaving it: longest ${median(leaving).toFixed(0)}\n`,
    );
  }
  // A small note chosen while a large one is still being parsed and drawn: as quick as from another
  // small one.
  const large = chosen.find((f) => f.name.endsWith('.md') && f.text.length >= 5 * MB);
  if (large) {
    const fromSmall = [];
    const fromLarge = [];
    for (let r = 0; r < rounds; r += 1) {
      await open('small.md', 'A short note.');
      fromSmall.push((await open('small.md', 'A short note.')).drawn);
      await open(large.name, large.tail, 1500);
      fromLarge.push((await open('small.md', 'A short note.')).drawn);
    }
    process.stdout.write(
      `small note drawn, from a small one / while ${large.what} is drawn: ${median(fromSmall).toFixed(0)} / ${median(fromLarge).toFixed(0)} ms\n`,
    );
  }
} finally {
  await app.close();
  home.remove();
}
