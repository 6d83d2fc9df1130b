// Large notes in the real window: for plain text and Markdown files of several sizes, the longest
// stretch the page's script thread is held from the click until the whole text is drawn, and how long
// the note's start takes to show. A text with characters beyond Latin-1 is one the web view keeps in
// two bytes a character, so it is measured too.
//
//   node bench/page/large.mjs [ROUNDS]
//
// Needs an X display. BINARY=path runs another build of the app, to compare two builds in one sitting.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, rememberVault } from '../../tests/e2e/lib/app-home.mjs';
import { startApp } from '../../tests/e2e/lib/webdriver.mjs';
import { repeatTo } from '../../tests/e2e/lib/long-texts.mjs';

const rounds = Number(process.argv[2] ?? '3');
const MB = 1024 * 1024;
const sentence = 'The agent noted what changed in the vault today, why, and what to look at next. ';

const files = [];
const add = (name, what, text) => files.push({ name, what, text, tail: text.slice(-40) });
for (const size of [5, 20, 50]) add(`text-${size}.txt`, `${size} MB text`, repeatTo(size * MB, (i) => `${i} ${sentence}\n`));
add('note-50.md', '50 MB note', repeatTo(50 * MB, (i) => (i % 9 === 8 ? `## Part ${i}\n\n` : `- ${sentence}\n  - ${i}\n`)));
add('wide-50.txt', '50 MB text beyond Latin-1', repeatTo(50 * MB, (i) => `${i} ${sentence}— ✓\n`));

const home = makeHome();
const vault = home.path('Vault');
mkdirSync(join(vault, 'raw'), { recursive: true });
for (const f of files) writeFileSync(join(vault, 'raw', f.name), f.text);
writeFileSync(join(vault, 'small.md'), '# Small\n\nA short note.\n');
rememberVault(home, vault);

const app = await startApp({ home, ...(process.env.BINARY ? { binary: process.env.BINARY } : {}) });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  await app.waitFor(() => document.querySelector('.tree') !== null, { timeoutMs: 20000 });
  const open = (label, tail) =>
    app.execAsync(
      (name, end, done) => {
        let longest = 0;
        let last = performance.now();
        const beat = setInterval(() => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
        }, 4);
        const t0 = performance.now();
        let shown = null;
        [...document.querySelectorAll('.row')].find((r) => (r.querySelector('.label') ?? r).textContent === name).click();
        const check = () => {
          const viewer = document.querySelector('.viewer:not(.empty)');
          if (shown === null && viewer && viewer.querySelector('.viewer-path')?.textContent.endsWith(name)) {
            if (viewer.querySelector('pre.raw, .markdown')) shown = performance.now() - t0;
          }
          let block = document.querySelector('pre.raw, .markdown');
          while (block && block.lastElementChild) block = block.lastElementChild;
          if (shown !== null && block && block.textContent.endsWith(end)) {
            setTimeout(() => {
              clearInterval(beat);
              done({ longest, shown, drawn: performance.now() - t0 });
            }, 300);
          } else {
            setTimeout(check, 10);
          }
        };
        check();
      },
      label,
      tail,
    );
  process.stdout.write('file: longest task / shown after / drawn to the end, median of rounds (ms)\n');
  for (const f of files) {
    const runs = [];
    for (let r = 0; r < rounds; r += 1) {
      runs.push(await open(f.name, f.tail));
      await open('small.md', 'A short note.');
    }
    const fmt = (key) => median(runs.map((x) => x[key])).toFixed(0);
    process.stdout.write(
      `${f.what}: ${fmt('longest')} / ${fmt('shown')} / ${fmt('drawn')}` +
        ` (longest ${runs.map((x) => x.longest.toFixed(0)).join(' ')})\n`,
    );
  }
} finally {
  await app.close();
  home.remove();
}
