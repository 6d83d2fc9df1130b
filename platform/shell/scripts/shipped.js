// For the scripts' tests: a page script as the shell ships it (embed_scripts.cmake builds the same text),
// run in a window of its own, so that each test gets a fresh page.
import { JSDOM } from 'jsdom';

export function shipped(source) {
  return `(() => {${`\n${source}`.replaceAll('\nexport ', '\n')}install();\n})();\n`;
}

// A new page at the application's origin, with `prepare(window)` run before the scripts.
export function pageWith(sources, prepare = () => {}) {
  const { window } = new JSDOM('<!doctype html><body></body>', {
    url: 'app://localhost/',
    runScripts: 'outside-only',
  });
  prepare(window);
  for (const source of sources) window.eval(shipped(source));
  return window;
}
