/**
 * Prints how long the page's functions are: how many are over 80 and over 120 lines, and the
 * longest. A function counts from the line it starts on to the line its body ends on, both
 * included; functions of test and planted-fault check files are left out. A figure, not a check.
 *
 *   node scripts/function_sizes.mjs [--top N]
 */
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { pageFiles } from './floors.mjs';

const src = fileURLToPath(new URL('../src', import.meta.url));

/** The name a function is known by: its own, its variable's, or that of the variable it is wrapped for (`memo(function …)`). */
function nameOf(node) {
  if (node.name) return node.name.getText();
  let at = node.parent;
  while (at && ts.isCallExpression(at)) at = at.parent;
  return at && ts.isVariableDeclaration(at) ? at.name.getText() : '?';
}

/** Every function with a block body in the file `path` (under src/), with its length in lines. */
export function functionSizes(path, text) {
  const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true);
  const found = [];
  const visit = (node) => {
    const fn = ts.isFunctionDeclaration(node) || ts.isFunctionExpression(node) || ts.isArrowFunction(node) || ts.isMethodDeclaration(node);
    if (fn && node.body && ts.isBlock(node.body)) {
      const first = file.getLineAndCharacterOfPosition(node.getStart()).line;
      const last = file.getLineAndCharacterOfPosition(node.body.getEnd()).line;
      found.push({ lines: last - first + 1, where: `${path}:${first + 1}`, name: nameOf(node) });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

function main(argv) {
  const at = argv.indexOf('--top');
  const top = at >= 0 ? Number(argv[at + 1]) : 20;
  const sizes = pageFiles(src)
    .filter((path) => !/\.(test|check)\.tsx?$/.test(path))
    .flatMap((path) => functionSizes(path, readFileSync(join(src, path), 'utf8')))
    .sort((a, b) => b.lines - a.lines);
  console.log(`functions over 80 lines: ${sizes.filter((f) => f.lines > 80).length}, over 120: ${sizes.filter((f) => f.lines > 120).length}`);
  console.log('largest functions:');
  for (const f of sizes.slice(0, top)) console.log(`  ${String(f.lines).padStart(5)} ${f.where} ${f.name}`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));
