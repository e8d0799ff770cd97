import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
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

/** Whether the module `id` is one of those `roots` name. */
const isRoot = (roots: string[], id: string | null) => !!id && roots.some((root) => id.endsWith(root));

/** The nodes reachable from `starts` by the edges `next` gives: a node it gives none for is no node. */
function reachable(starts: string[], next: (node: string) => readonly string[] | undefined): Set<string> {
  const seen = new Set<string>();
  const visit = (node: string) => {
    const edges = seen.has(node) ? undefined : next(node);
    if (!edges) return;
    seen.add(node);
    edges.forEach(visit);
  };
  starts.forEach(visit);
  return seen;
}

/**
 * The entry document preloads the chunks the workbench's first render needs (the modules `roots`
 * name and every chunk they import; their styles are still added as the chunks load): the browser
 * fetches and compiles them beside the entry's own instead of once the entry module has run and
 * asked for them, each added then as an element of its own. The other pages of the entry (the pet, the
 * theme editor) fetch them too but never run them.
 */
function preloadFirstRender(roots: string[]): Plugin {
  return {
    name: 'preload-first-render',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return undefined;
        const starts = Object.values(bundle).filter((c) => c.type === 'chunk' && isRoot(roots, c.facadeModuleId));
        const files = reachable(
          starts.map((c) => c.fileName),
          (file) => {
            const chunk = bundle[file];
            return chunk?.type === 'chunk' ? chunk.imports : undefined;
          },
        );
        const listed = (file: string) => html.includes(`"/${file}"`);
        return [...files]
          .filter((f) => !listed(f))
          .map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const }));
      },
    },
  };
}

/** Read by V8 at the top of a script: compile all of its functions while the script streams in. */
const ALL_FUNCTIONS_CALLED_ON_LOAD = '//# allFunctionsCalledOnLoad';

/**
 * The chunks of the workbench's first render (those that hold the modules `roots` name or any
 * module they import statically) ask V8 to compile every function while they load. Compiled
 * lazily, each function is compiled on the main thread the first time it runs, and most of them
 * first run in the first render: that compiling made up about a third of the task that paints a
 * chat. Streamed chunks are compiled off the main thread, while the page waits for the host's
 * first answers. Other engines read the line as a comment. V8 reads it only as a chunk's first
 * line: it is put on last, after the minifier (which drops comments) and the build's own lines
 * at the top of a chunk.
 */
function compileFirstRenderEagerly(roots: string[]): Plugin {
  return {
    name: 'compile-first-render-eagerly',
    apply: 'build',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const starts = [...this.getModuleIds()].filter((id) => isRoot(roots, id));
        const modules = reachable(starts, (id) => this.getModuleInfo(id)?.importedIds);
        for (const chunk of Object.values(bundle)) {
          if (chunk.type !== 'chunk' || !chunk.moduleIds.some((id) => modules.has(id))) continue;
          chunk.code = `${ALL_FUNCTIONS_CALLED_ON_LOAD}\n${chunk.code}`;
          // the chunk's lines are one further down
          if (chunk.map) chunk.map.mappings = `;${chunk.map.mappings}`;
        }
      },
    },
  };
}

/** The modules of the workbench's first render. */
const FIRST_RENDER = ['src/workbench/firstRender.tsx', 'src/workbench/App.tsx'];

// The host embeds the repository's dist/ folder; the development server
// address is the one the host's build configuration names.
const page = defineConfig({
  plugins: [
    react(),
    preloadFirstRender(FIRST_RENDER),
    compileFirstRenderEagerly(FIRST_RENDER),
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
