/**
 * The languages code blocks in messages are coloured in, registered with the highlighter a few at
 * a time: registering one builds its grammar's description, and all of them at once take a task
 * long enough to hold a frame back. Colouring a block registers those left first, so a caller
 * that never prepared them still gets every language.
 */
import type { LanguageFn } from 'highlight.js';
import hljs from 'highlight.js/lib/core';
import xml from 'highlight.js/lib/languages/xml';
import bash from 'highlight.js/lib/languages/bash';
import cLanguage from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import css from 'highlight.js/lib/languages/css';
import markdown from 'highlight.js/lib/languages/markdown';
import diff from 'highlight.js/lib/languages/diff';
import ruby from 'highlight.js/lib/languages/ruby';
import goLanguage from 'highlight.js/lib/languages/go';
import graphql from 'highlight.js/lib/languages/graphql';
import ini from 'highlight.js/lib/languages/ini';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import less from 'highlight.js/lib/languages/less';
import lua from 'highlight.js/lib/languages/lua';
import makefile from 'highlight.js/lib/languages/makefile';
import perl from 'highlight.js/lib/languages/perl';
import objectivec from 'highlight.js/lib/languages/objectivec';
import php from 'highlight.js/lib/languages/php';
import php_template from 'highlight.js/lib/languages/php-template';
import plaintext from 'highlight.js/lib/languages/plaintext';
import python from 'highlight.js/lib/languages/python';
import python_repl from 'highlight.js/lib/languages/python-repl';
import rLanguage from 'highlight.js/lib/languages/r';
import rust from 'highlight.js/lib/languages/rust';
import scss from 'highlight.js/lib/languages/scss';
import shell from 'highlight.js/lib/languages/shell';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import yaml from 'highlight.js/lib/languages/yaml';
import typescript from 'highlight.js/lib/languages/typescript';
import vbnet from 'highlight.js/lib/languages/vbnet';
import wasm from 'highlight.js/lib/languages/wasm';

const LANGUAGES: readonly [string, LanguageFn][] = [
  ['xml', xml],
  ['bash', bash],
  ['c', cLanguage],
  ['cpp', cpp],
  ['csharp', csharp],
  ['css', css],
  ['markdown', markdown],
  ['diff', diff],
  ['ruby', ruby],
  ['go', goLanguage],
  ['graphql', graphql],
  ['ini', ini],
  ['java', java],
  ['javascript', javascript],
  ['json', json],
  ['kotlin', kotlin],
  ['less', less],
  ['lua', lua],
  ['makefile', makefile],
  ['perl', perl],
  ['objectivec', objectivec],
  ['php', php],
  ['php-template', php_template],
  ['plaintext', plaintext],
  ['python', python],
  ['python-repl', python_repl],
  ['r', rLanguage],
  ['rust', rust],
  ['scss', scss],
  ['shell', shell],
  ['sql', sql],
  ['swift', swift],
  ['yaml', yaml],
  ['typescript', typescript],
  ['vbnet', vbnet],
  ['wasm', wasm],
];

let registered = 0;

/** Registers up to `count` more of the languages; true once all of them are. */
export function registerLanguages(count = Infinity): boolean {
  const end = Math.min(LANGUAGES.length, registered + count);
  for (; registered < end; registered += 1) hljs.registerLanguage(...LANGUAGES[registered]!);
  return registered === LANGUAGES.length;
}

/** The highlighter with every language registered. */
export function highlighter(): typeof hljs {
  registerLanguages();
  return hljs;
}

/**
 * Compiles the grammar of the language `name` (or an alias of it), which the highlighter does on
 * its first block of that language: a page can do it in a task of its own beforehand.
 */
export function prepareLanguage(name: string): void {
  const h = highlighter();
  if (h.getLanguage(name)) h.highlight('', { language: name, ignoreIllegals: true });
}

const FENCE_LANGUAGE = /^ {0,3}(?:`{3,}|~{3,})[ \t]*([\w+#.-]+)/gm;

/** The languages the code fences of `texts` name, each once, lower-cased. */
export function fenceLanguages(texts: Iterable<string>): string[] {
  const found = new Set<string>();
  for (const text of texts) for (const m of text.matchAll(FENCE_LANGUAGE)) found.add(m[1]!.toLowerCase());
  return [...found];
}
