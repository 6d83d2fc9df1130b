// The page-level steps the window tests repeat, on top of webdriver.mjs: start the app in the light or
// dark appearance, read an element's text, size the window's inner area, save a named screenshot.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './webdriver.mjs';

export const DEFAULT_SIZE = { width: 940, height: 660 };
export const MIN_SIZE = { width: 720, height: 560 };

export const SCREENSHOT_DIR = process.env.RECOLLECTAR_SCREENSHOT_DIR || join(process.cwd(), 'build', 'screenshots');

export async function launch({ home, dark = false }) {
  // GTK tells the web view to prefer dark colours, which is what the system's dark appearance does.
  const app = await startApp({ home, env: dark ? { GTK_THEME: 'Adwaita:dark' } : { GTK_THEME: 'Adwaita' } });
  return {
    ...app,
    waitFor: (fn, timeoutMs = 20000, ...args) => app.waitFor(fn, { timeoutMs, args }),
    text: (css) => app.exec((sel) => document.querySelector(sel)?.textContent ?? null, css),
    // Sizes the page's viewport, whatever frame the window has around it.
    async setSize({ width, height }) {
      for (let i = 0; i < 3; i += 1) {
        const inner = await app.exec(() => [window.innerWidth, window.innerHeight]);
        if (inner[0] === width && inner[1] === height) return;
        const outer = await app.rect();
        await app.setRect({ width: outer.width + width - inner[0], height: outer.height + height - inner[1] });
        await app.waitFor(
          (w, h) => window.innerWidth === w && window.innerHeight === h,
          { timeoutMs: 5000, args: [width, height] },
        ).catch(() => {});
      }
      const inner = await app.exec(() => [window.innerWidth, window.innerHeight]);
      if (inner[0] !== width || inner[1] !== height) {
        throw new Error(`window inner size stays ${inner.join('x')}, wanted ${width}x${height}`);
      }
    },
    // Rests the mouse pointer on the element found by a CSS selector, so that :hover applies to it.
    async hover(css) {
      const origin = { 'element-6066-11e4-a52e-4f735466cecf': await app.find(css) };
      await app.post('/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }],
          },
        ],
      });
    },
    // Presses and releases keys one after another on whatever has the keyboard focus, as a user
    // would: '\uE004' is Tab, '\uE007' Enter, ' ' Space.
    async press(...keys) {
      const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
      await app.post('/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    },
    // WebKitWebDriver's page screenshot does not answer under Xvfb here, so the window is grabbed
    // from the X server instead, once two frames have been drawn after the last change.
    async screenshot(name) {
      mkdirSync(SCREENSHOT_DIR, { recursive: true });
      await app.execAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
      const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.appPid())], {
        encoding: 'utf8',
      });
      const file = join(SCREENSHOT_DIR, `${name}.png`);
      execFileSync('import', ['-window', ids.trim().split('\n')[0], file]);
      return file;
    },
    // Script errors and warnings the page wrote to the web view's console so far.
    consoleProblems: () => app.output().split('\n').filter((line) => /^CONSOLE (ERROR|WARN)/.test(line)),
    quit: () => app.close(),
  };
}
