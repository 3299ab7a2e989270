import { defineConfig } from 'vitest/config';

// The pages are served from inside the program under its own scheme; the
// build's file names carry content hashes, and the program embeds whatever
// the build writes. Everything stays in one script and one style sheet, and
// no inline script is emitted (the pages' policy allows none).
export default defineConfig({
  base: '/',
  build: {
    target: 'es2022',
    modulePreload: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
  },
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
