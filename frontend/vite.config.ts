import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist', import.meta.url));

// The headless host's page transport (src/transport/headless.ts): a file of its own beside the
// page, at a name the host looks it up by in the embedded table. Built after the page, whose
// build empties the folder first.
const transport = defineConfig({
  build: {
    outDir: dist,
    emptyOutDir: false,
    copyPublicDir: false,
    target: 'es2022',
    lib: {
      entry: fileURLToPath(new URL('./src/transport/headless.ts', import.meta.url)),
      formats: ['iife'],
      name: 'vorrelTransport',
      fileName: () => '__vorrel/transport.js',
    },
  },
});

// The host embeds the repository's dist/ folder; the development server
// address is the one the host's build configuration names.
const page = defineConfig({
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
    outDir: dist,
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

export default defineConfig(({ mode }) => (mode === 'transport' ? transport : page));
