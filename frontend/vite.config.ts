import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// The host embeds the repository's dist/ folder; the development server
// address is the one the host's build configuration names.
export default defineConfig({
  plugins: [
    react(),
    {
      // every web view here reads woff2: the older font formats would only grow the embedded bundle
      name: 'katex-woff2-only',
      enforce: 'pre',
      transform: (code, id) =>
        /katex(\.min)?\.css$/.test(id)
          ? code.replace(/,url\(fonts\/[^)]+\.(?:woff|ttf)\) format\("(?:woff|truetype)"\)/g, '')
          : undefined,
    },
    {
      // development server only: the scripted mock host, active with "?mock" in the URL
      name: 'dev-mock-host',
      apply: 'serve',
      transformIndexHtml: () => [{ tag: 'script', attrs: { src: '/mock/mockHost.js' }, injectTo: 'head-prepend' }],
    },
  ],
  base: '/',
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  server: { host: 'localhost', port: 1421, strictPort: true },
  test: {
    include: ['src/**/*.test.ts', 'scripts/**/*.test.mjs'],
    environment: 'node',
  },
});
