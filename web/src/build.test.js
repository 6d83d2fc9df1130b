// @vitest-environment node
// The desktop executable embeds whatever the front-end build writes, looked up by exact path: the
// build must give exactly the page, one script and one stylesheet, named as the page refers to them.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

describe('the front-end build', () => {
  const outDir = mkdtempSync(join(tmpdir(), 'recollectar-dist-'));
  let html;

  beforeAll(async () => {
    await build({ configFile: 'vite.config.js', logLevel: 'silent', build: { outDir, emptyOutDir: true } });
    html = readFileSync(join(outDir, 'index.html'), 'utf8');
  }, 60000);
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it('writes the page, one hashed script and one hashed stylesheet, nothing else', () => {
    expect(readdirSync(outDir).sort()).toEqual(['assets', 'index.html']);
    // Ordered by extension, not by name: the hashes decide how the names sort.
    const ext = (name) => name.slice(name.lastIndexOf('.'));
    const assets = readdirSync(join(outDir, 'assets')).sort((a, b) => ext(a).localeCompare(ext(b)));
    expect(assets).toHaveLength(2);
    expect(assets[0]).toMatch(/^index-[\w-]+\.css$/);
    expect(assets[1]).toMatch(/^index-[\w-]+\.js$/);
  });

  it('names the script as a module, then the stylesheet, both by absolute path with crossorigin', () => {
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    const script = /<script type="module" crossorigin src="(\/assets\/index-[\w-]+\.js)"><\/script>/.exec(head);
    const style = /<link rel="stylesheet" crossorigin href="(\/assets\/index-[\w-]+\.css)">/.exec(head);
    expect(script).not.toBeNull();
    expect(style).not.toBeNull();
    expect(script.index).toBeLessThan(style.index);
    expect(readdirSync(join(outDir, 'assets'))).toEqual(
      expect.arrayContaining([script[1].slice(8), style[1].slice(8)]),
    );
  });

  it('has an inline icon, so the web view asks for no file that is not there', () => {
    expect(html).toMatch(/<link rel="icon" type="image\/svg\+xml" href="data:image\/svg\+xml,/);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });
});
