import { fileURLToPath } from 'node:url';
import { build, defineConfig } from 'vite';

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

// The Markdown parser's code as one script's text, which the page runs in a worker or, where no
// worker can run, evaluates itself: the parser is in the page's one script once, and costs nothing at
// start but the reading of a string.
const WORKER_SOURCE = 'virtual:markdown-worker';
const markdownWorkerSource = () => ({
  name: 'markdown-worker-source',
  resolveId(id) {
    return id === WORKER_SOURCE ? `\0${WORKER_SOURCE}` : null;
  },
  async load(id) {
    if (id !== `\0${WORKER_SOURCE}`) return null;
    const entry = fileURLToPath(new URL('web/src/markdown.worker.js', import.meta.url));
    const [output] = await build({
      configFile: false,
      logLevel: 'warn',
      mode: 'production',
      publicDir: false,
      plugins: [entitiesWithoutDom()],
      define: { 'process.env.NODE_ENV': JSON.stringify('production') },
      build: {
        write: false,
        minify: true,
        lib: { entry, formats: ['iife'], name: 'markdownWorker', fileName: 'markdown-worker' },
      },
    });
    for (const file of output.output[0].moduleIds ?? []) if (!file.startsWith('\0')) this.addWatchFile(file);
    return `export const source = ${JSON.stringify(output.output[0].code)};`;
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
  plugins: [markdownWorkerSource()],
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: {
    root: '.',
    include: ['web/**/*.test.{js,jsx}', 'platform/shell/scripts/*.test.js'],
    environment: 'jsdom',
    setupFiles: ['web/src/test-setup.js'],
  },
});
