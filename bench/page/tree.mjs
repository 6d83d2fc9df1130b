// The vault tree in the real window, on a generated vault: how long the tree takes to appear after the
// app starts, how long a click on a note takes until the note is drawn, how long a key of the tree
// takes until the focus has moved and the frame after it is drawn, and how much memory the web
// process holds with every row drawn.
//
//   node bench/page/tree.mjs VAULT ROWS [CLICKS]
//
// VAULT is a folder made by tools/gen-vault; ROWS the number of rows the page must draw with its
// top-level folders open (folders + notes for a flat generated vault). Needs an X display.
import { readFileSync } from 'node:fs';
import { makeHome, rememberVault } from '../../tests/e2e/lib/app-home.mjs';
import { descendants } from '../../tests/e2e/lib/processes.mjs';
import { startApp } from '../../tests/e2e/lib/webdriver.mjs';

const [vault, rowsArg, clicksArg = '8'] = process.argv.slice(2);
if (!vault || !rowsArg) {
  process.stderr.write('usage: node bench/page/tree.mjs VAULT ROWS [CLICKS]\n');
  process.exit(2);
}
const rows = Number(rowsArg);
const clicks = Number(clicksArg);

// CPU seconds a process has used so far (user and system): on a busy machine a steadier measure of
// the work than the wall clock.
function cpuOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const webProcesses = (pid) =>
  descendants(pid).filter((p) => readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));

function memoryOf(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]) / 1024;
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { name, rss: field('Rss'), pss: field('Pss') };
}

const home = makeHome();
rememberVault(home, vault);

const started = performance.now();
// BINARY=path runs another build of the app, to compare two builds in one sitting.
const app = await startApp({ home, ...(process.env.BINARY ? { binary: process.env.BINARY } : {}) });
try {
  const waitRows = async () => {
    for (;;) {
      const n = await app.exec(() => document.querySelectorAll('.row').length);
      if (n >= rows) return n;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const drawn = await waitRows();
  // Once the rows are in the document, the first frame with them is what the user sees.
  await app.execAsync((done) => requestAnimationFrame(() => setTimeout(() => done(true), 0)));
  const appeared = (performance.now() - started) / 1000;
  const cpuAtTree = webProcesses(app.appPid()).map(cpuOf);
  const pageTime = await app.exec(() => performance.now() / 1000);

  // Clicks on notes far apart in the tree, each timed in the page from the click until the frame
  // after the note's text is drawn.
  const times = [];
  for (let i = 0; i < clicks; i += 1) {
    const ms = await app.execAsync((index, count, done) => {
      const files = document.querySelectorAll('.row.file');
      const target = files[Math.floor(((index + 0.5) * files.length) / count)];
      const label = target.textContent;
      const t0 = performance.now();
      target.click();
      const check = () => {
        const shown = document.querySelector('.viewer-path')?.textContent ?? '';
        if (shown.endsWith(`/${label}`) && document.querySelector('.markdown h1')) {
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
        } else {
          requestAnimationFrame(check);
        }
      };
      check();
    }, i, clicks);
    times.push(ms);
  }
  times.sort((a, b) => a - b);
  const cpuPerClick = webProcesses(app.appPid()).map((p, i) => ((cpuOf(p) - cpuAtTree[i]) * 1000) / clicks);

  // Down and Up from a note in the middle of the tree, then End and Home, each timed in the page from
  // the key until the frame after the focus moved.
  const keys = await app.execAsync((count, done) => {
    const files = document.querySelectorAll('.row.file');
    files[Math.floor(files.length / 2)].focus();
    const sequence = [...Array.from({ length: count }, (_, i) => (i % 4 === 3 ? 'ArrowUp' : 'ArrowDown')), 'End', 'Home'];
    const out = [];
    const step = (i) => {
      if (i === sequence.length) return done(out);
      const from = document.activeElement;
      const t0 = performance.now();
      from.dispatchEvent(new KeyboardEvent('keydown', { key: sequence[i], bubbles: true, cancelable: true }));
      const moved = document.activeElement !== from && document.activeElement.getAttribute('role') === 'treeitem';
      requestAnimationFrame(() =>
        setTimeout(() => {
          out.push(moved ? performance.now() - t0 : null);
          step(i + 1);
        }, 0),
      );
    };
    step(0);
  }, 20);
  // A build without the tree's keys moves nothing: its keys are left out.
  const keyTimes = keys.filter((ms) => ms !== null).sort((a, b) => a - b);

  const procs = descendants(app.appPid()).map(memoryOf);
  const web = procs.filter((p) => p.name.startsWith('WebKitWebProces'));
  const ui = memoryOf(app.appPid());
  const fmt = (n) => n.toFixed(0);
  process.stdout.write(
    `rows drawn ${drawn}\n` +
      `tree appeared ${appeared.toFixed(2)} s after start (page clock ${pageTime.toFixed(2)} s; ` +
      `web process CPU ${cpuAtTree.map((c) => c.toFixed(2)).join(', ')} s)\n` +
      `click to note drawn: median ${fmt(times[Math.floor(times.length / 2)])} ms, max ${fmt(times.at(-1))} ms ` +
      `(${times.map(fmt).join(' ')}); web process CPU ${cpuPerClick.map(fmt).join(', ')} ms a click\n` +
      (keyTimes.length === 0
        ? 'key to focus moved: no key moved the focus\n'
        : `key to focus moved: median ${fmt(keyTimes[Math.floor(keyTimes.length / 2)])} ms, max ${fmt(keyTimes.at(-1))} ms ` +
          `(Down and Up ${keys.length - 2} times, then End ${fmt(keys.at(-2) ?? 0)} ms, Home ${fmt(keys.at(-1) ?? 0)} ms)\n`) +
      `web process: ${web.map((p) => `RSS ${fmt(p.rss)} MB, PSS ${fmt(p.pss)} MB`).join('; ')}\n` +
      `UI process: RSS ${fmt(ui.rss)} MB; all: ${procs.map((p) => `${p.name} ${fmt(p.rss)}`).join(', ')}\n`,
  );
} finally {
  await app.close();
  home.remove();
}
