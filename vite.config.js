import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// A worker has no document: the Markdown parser's character references are decoded there from the
// package's own table, not through a DOM element as on the page.
const entitiesWithoutDom = () => ({
  name: 'entities-without-dom',
  enforce: 'pre',
  resolveId(id) {
    if (id !== 'decode-named-character-reference') return null;
    return fileURLToPath(new URL('node_modules/decode-named-character-reference/index.js', import.meta.url));
  },
});

// The desktop build embeds exactly what lands in dist/: index.html, assets/index-HASH.js and
// assets/index-HASH.css, referred to by absolute paths because the shell looks them up by exact path.
// The build (tools/build-page) names the output folder inside the build tree; this default is the one
// that the presets' build trees share.
export default defineConfig({
  root: 'web',
  base: '/',
  build: {
    outDir: '../build/page/dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // One script is the design (no chunks to split into), so warn only far past its present size.
    chunkSizeWarningLimit: 2048,
    rolldownOptions: { output: { codeSplitting: false } },
  },
  worker: { plugins: () => [entitiesWithoutDom()] },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: {
    root: '.',
    include: ['web/**/*.test.{js,jsx}', 'platform/shell/scripts/*.test.js'],
    environment: 'jsdom',
    setupFiles: ['web/src/test-setup.js'],
  },
});
