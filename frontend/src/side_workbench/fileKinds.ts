/** What the file tabs do with a file: which viewer opens it, its editor language, and the save rules. */
import { errorText } from '../host/errors';
import type { FileRead } from '../host/contract';

/** Files larger than this open read-only in the preview. */
export const EDIT_LIMIT_BYTES = 5 * 1024 * 1024;

export type Viewer = 'code' | 'markdown' | 'pdf' | 'sheet' | 'wordText' | 'image' | 'audio' | 'video' | 'none';

/** The answer of `fs_read_file`. */
export type { FileRead };

export type { DirEntry } from '../api/files';

const SHEET = new Set(['xlsx', 'xls', 'csv', 'ods']);
const WORD_TEXT = new Set(['docx', 'pptx']);
const MARKDOWN = new Set(['md', 'markdown', 'mdx']);
const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'avif', 'svg']);
const AUDIO = new Set(['mp3', 'wav', 'ogg', 'oga', 'm4a', 'aac', 'flac', 'opus']);
const VIDEO = new Set(['mp4', 'm4v', 'mov', 'webm', 'ogv', 'mkv']);

export function extensionOf(name: string): string {
  const base = name.slice(name.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
}

/** The viewer of a file read: by its extension first, then by what the host made of it. */
export function viewerFor(file: Pick<FileRead, 'name' | 'kind' | 'text' | 'error'>): Viewer {
  const ext = extensionOf(file.name);
  if (ext === 'pdf') return 'pdf';
  if (SHEET.has(ext)) return 'sheet';
  if (WORD_TEXT.has(ext)) return 'wordText';
  if (IMAGE.has(ext)) return 'image';
  if (AUDIO.has(ext)) return 'audio';
  if (VIDEO.has(ext)) return 'video';
  if (file.error || file.text === null) return 'none';
  if (MARKDOWN.has(ext)) return 'markdown';
  return 'code';
}

export type ReadOnlyReason = 'tooLarge' | 'partial' | 'notUtf8';

/**
 * Why a text file opens read-only, or null when it may be edited and saved: a file over the edit
 * limit, one the host read only in part (its first 2 MiB), or one whose bytes are not all UTF-8
 * (shown replaced, a save would change them).
 */
export function readOnlyReason(file: Pick<FileRead, 'size' | 'truncated' | 'lossy'>): ReadOnlyReason | null {
  if (file.size > EDIT_LIMIT_BYTES) return 'tooLarge';
  if (file.truncated) return 'partial';
  return file.lossy ? 'notUtf8' : null;
}

/** The notice a read-only file opens with. */
export const READ_ONLY_NOTICE = {
  tooLarge: 'side.file.readOnlyLarge',
  partial: 'side.file.readOnlyPartial',
  notUtf8: 'side.file.readOnlyNotUtf8',
} as const satisfies Record<ReadOnlyReason, string>;

/** Why the host refused a save, where the reader can act on it. */
export type SaveFailure = 'tooLarge' | 'gone' | 'denied' | 'noSpace';

/**
 * What a failed save comes down to, from the host's error text: a text over the save limit, a file
 * no longer there (moved or deleted on disk), a file or folder that may not be written, or a full
 * disk; null for any other failure, which is shown with the host's own text.
 */
export function saveFailureOf(error: string): SaveFailure | null {
  if (error.startsWith('file too large to save in-app')) return 'tooLarge';
  if (error.startsWith('not a file: ')) return 'gone';
  if (!/^(write temp|rename into place): /.test(error)) return null;
  if (/Permission denied|Operation not permitted|Read-only file system/.test(error)) return 'denied';
  if (/No space left on device|Disk quota exceeded|File too large/.test(error)) return 'noSpace';
  return null;
}

/** The words of each failure. */
export const SAVE_FAILURE_TEXT = {
  tooLarge: 'side.file.saveTooLarge',
  gone: 'side.file.saveGone',
  denied: 'side.file.saveDenied',
  noSpace: 'side.file.saveNoSpace',
} as const satisfies Record<SaveFailure, string>;

/** The editor's language for a file name. */
export type EditorLanguage = 'javascript' | 'typescript' | 'jsx' | 'tsx' | 'python' | 'json' | 'markdown' | 'css' | 'html' | 'cpp' | 'rust' | 'plain';

const LANGUAGES: Record<string, EditorLanguage> = {
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'jsx',
  ts: 'typescript', mts: 'typescript', cts: 'typescript', tsx: 'tsx',
  py: 'python', pyi: 'python',
  json: 'json', jsonc: 'json',
  md: 'markdown', markdown: 'markdown', mdx: 'markdown',
  css: 'css', scss: 'css', less: 'css',
  html: 'html', htm: 'html', xml: 'html', svg: 'html', vue: 'html',
  c: 'cpp', h: 'cpp', cc: 'cpp', cpp: 'cpp', cxx: 'cpp', hpp: 'cpp', hh: 'cpp', m: 'cpp', mm: 'cpp',
  rs: 'rust',
};

export function languageFor(name: string): EditorLanguage {
  return LANGUAGES[extensionOf(name)] ?? 'plain';
}

/** True when a save was refused because the file changed on disk since it was read. */
export function isConflict(error: unknown): boolean {
  const text = errorText(error);
  return text.startsWith('CONFLICT:');
}

export type ResourceGroup = 'rules' | 'docs' | 'config';

const CONFIG_NAMES = new Set([
  'package.json', 'tsconfig.json', 'makefile', 'cmakelists.txt', 'pyproject.toml', 'setup.py', 'requirements.txt',
  'cargo.toml', 'go.mod', 'gemfile', 'pom.xml', 'build.gradle', 'build.gradle.kts', '.editorconfig', 'dockerfile',
  'docker-compose.yml', 'compose.yaml', '.gitignore',
]);

/** Which group of the project's resources a root-level file belongs to, or null for none. */
export function resourceGroup(name: string): ResourceGroup | null {
  const lower = name.toLowerCase();
  if (lower === 'agents.md') return 'rules';
  if (/^(readme|contributing|changelog|license|licence|security|code_of_conduct)(\.|$)/.test(lower) || extensionOf(lower) === 'md') return 'docs';
  if (CONFIG_NAMES.has(lower)) return 'config';
  return null;
}

/**
 * The text with its event-handler attributes dropped before anything parses it: the browser tries
 * an `onload` of an SVG even in a parsed-only document, and the page's policy then reports the
 * blocked attempt. The sanitiser after it is what makes the image safe.
 */
export function withoutHandlers(svg: string): string {
  return svg.replace(/\son[a-z]+\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/gi, '');
}
