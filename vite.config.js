import { defineConfig } from 'vite';

export default defineConfig({
  root: 'web',
  base: './',
  build: { outDir: '../dist', emptyOutDir: true },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: { root: '.', include: ['web/**/*.test.{js,jsx}'], environment: 'jsdom' },
});
