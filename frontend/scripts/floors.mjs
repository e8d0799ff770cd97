/**
 * The page's floors. Every file of src/ stands on one floor, and a file imports only from its own
 * floor and the floors below it, so that a lower floor never needs a higher one to build or to
 * test. The lint rule `floors/direction` (eslint.config.js) refuses an import that goes up;
 * floors.test.mjs refuses an import loop between files.
 *
 * floors_awaiting.txt lists the imports that do either while they wait to be moved, one
 * "<file> -> <imported file>" a line (paths under src/): an entry that no longer stands fails the
 * lint or the test, so the list only shrinks.
 */
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import ts from 'typescript';

/**
 * Lowest first. An entry ending in "/" holds a folder of src/; another one names a file by its
 * path without the extension (so "main" holds main.tsx and main.test.ts). The longest entry that
 * holds a file gives its floor.
 */
export const FLOORS = [
  { name: 'base', holds: ['i18n/', 'testing/', 'transport/'] },
  { name: 'host', holds: ['host/'] },
  { name: 'api', holds: ['api/'] },
  { name: 'shared', holds: ['ui/', 'i18n/react', 'routes/', 'deferred'] },
  {
    name: 'features',
    holds: [
      'appearance/', 'automations/', 'BootGate', 'controls/', 'desktop/', 'diagnostics/', 'extensions/',
      'files/', 'git/', 'hooks/', 'mirror/', 'onboarding/', 'pet/', 'remote_im/', 'settings/',
      'side_browser/', 'side_workbench/', 'skins/', 'ssh/', 'tasks/', 'terminal/', 'theme_editor/', 'voice/',
    ],
  },
  { name: 'workbench', holds: ['workbench/'] },
  { name: 'entry', holds: ['main'] },
];

function holds(entry, path) {
  if (entry.endsWith('/')) return path.startsWith(entry);
  return path.startsWith(`${entry}.`) && !path.slice(entry.length + 1).includes('/');
}

/** The index into FLOORS of a path under src/ ("ui/Confirm.tsx"), or -1 when no floor holds it. */
export function floorOf(path) {
  let best = -1;
  let length = -1;
  FLOORS.forEach((floor, index) => {
    for (const entry of floor.holds) {
      if (entry.length > length && holds(entry, path)) {
        best = index;
        length = entry.length;
      }
    }
  });
  return best;
}

const CANDIDATES = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

function isFile(path) {
  return existsSync(path) && statSync(path).isFile();
}

/** The file under `src` that `spec`, imported by the file `from` (absolute), names; null for a package. */
export function resolveImport(src, from, spec) {
  if (!spec.startsWith('.')) return null;
  const base = resolve(dirname(from), spec.replace(/\?.*$/, ''));
  for (const tail of CANDIDATES) {
    if (isFile(base + tail)) return relative(src, base + tail).split(sep).join('/');
  }
  return null;
}

/** Every TypeScript file of `src` (tests too), as paths under it. */
export function pageFiles(src) {
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) return walk(path);
      return /\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts') ? [path] : [];
    });
  return walk(src).map((path) => relative(src, path).split(sep).join('/'));
}

/** The files of `src` that the file `path` imports (`import`, `export … from`, `import()`). */
export function importsOf(src, path) {
  const from = join(src, path);
  const found = ts.preProcessFile(readFileSync(from, 'utf8'), true, true).importedFiles;
  return [...new Set(found.map((f) => resolveImport(src, from, f.fileName)).filter((f) => f !== null))];
}

/** The entries of an awaiting list as "<file> -> <imported file>" texts. */
export function readAwaiting(path) {
  return readFileSync(path, 'utf8')
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim().replace(/\s*->\s*/, ' -> '))
    .filter((line) => line !== '');
}

/** The groups of files that import each other in a circle (strongly connected, more than one file). */
export function importLoops(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const loops = [];
  const visit = (file) => {
    index.set(file, next);
    low.set(file, next++);
    stack.push(file);
    onStack.add(file);
    for (const to of graph.get(file) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(file, Math.min(low.get(file), low.get(to)));
      } else if (onStack.has(to)) low.set(file, Math.min(low.get(file), index.get(to)));
    }
    if (low.get(file) === index.get(file)) {
      const group = [];
      let top;
      do {
        top = stack.pop();
        onStack.delete(top);
        group.push(top);
      } while (top !== file);
      if (group.length > 1) loops.push(group.sort());
    }
  };
  for (const file of graph.keys()) if (!index.has(file)) visit(file);
  return loops;
}

/**
 * The lint rule. Options: `{ src, awaiting }`, the page's source folder (absolute) and the entries
 * of the awaiting list. Reports an import of a higher floor that the list does not hold, a file
 * that stands on no floor, and an entry of the list for the file that the file no longer imports.
 */
export const directionRule = {
  meta: {
    type: 'problem',
    schema: [
      {
        type: 'object',
        properties: { src: { type: 'string' }, awaiting: { type: 'array', items: { type: 'string' } } },
        required: ['src'],
        additionalProperties: false,
      },
    ],
    messages: {
      up: "{{from}} on floor '{{fromFloor}}' imports {{to}} on the higher floor '{{toFloor}}': move what it takes down (floors, lowest first: {{floors}})",
      noFloor: '{{from}} stands on no floor: give its folder one in scripts/floors.mjs',
      stale: '{{entry}} no longer stands: remove it from scripts/floors_awaiting.txt',
    },
  },
  create(context) {
    const { src, awaiting = [] } = context.options[0];
    const filename = context.filename;
    const from = relative(src, filename).split(sep).join('/');
    if (from.startsWith('..')) return {};
    const floor = floorOf(from);
    const listed = new Set(awaiting);
    const seen = new Set();
    const check = (node) => {
      const source = node.source;
      if (!source || source.type !== 'Literal' || typeof source.value !== 'string') return;
      const to = resolveImport(src, filename, source.value);
      if (to === null) return;
      const entry = `${from} -> ${to}`;
      seen.add(entry);
      const target = floorOf(to);
      if (floor < 0 || target <= floor || listed.has(entry)) return;
      context.report({
        node: source,
        messageId: 'up',
        data: { from, to, fromFloor: FLOORS[floor].name, toFloor: FLOORS[target].name, floors: FLOORS.map((f) => f.name).join(', ') },
      });
    };
    return {
      Program(node) {
        if (floor < 0) context.report({ node, messageId: 'noFloor', data: { from } });
      },
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
      'Program:exit'(node) {
        for (const entry of listed) {
          if (entry.startsWith(`${from} -> `) && !seen.has(entry)) context.report({ node, messageId: 'stale', data: { entry } });
        }
      },
    };
  },
};
