/** Path handling of the page's own folder chooser (used where the shell has no folder dialog). */
import { errorText } from '../host/errors';
import { fsListDir, fsResolvePath } from '../api/files';
import type { DirEntry } from '../api/files';
import type { Translate } from '../i18n/catalogue';

/** Whether a failed native pick means "this shell has no dialog", so the page offers its own. */
export function isDialogUnavailable(error: unknown): boolean {
  return /dialog unavailable|no dialog|dialog.*not (available|supported)/i.test(errorText(error));
}

/** The folder that holds `path` ("/" for a top-level entry); null for "/" itself. */
export function parentOf(path: string): string | null {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path;
  if (trimmed === '/' || trimmed === '') return null;
  const cut = trimmed.lastIndexOf('/');
  if (cut < 0) return null;
  return cut === 0 ? '/' : trimmed.slice(0, cut);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/**
 * Splits what the user typed into the folder to list and the name prefix to complete:
 * "/home/a/pro" lists "/home/a" and completes "pro"; "/home/a/" lists "/home/a" whole.
 */
export function splitTyped(typed: string): { folder: string; prefix: string } | null {
  const text = typed.trim();
  if (!text.startsWith('/') && !text.startsWith('~')) return null;
  const cut = text.lastIndexOf('/');
  if (cut < 0) return { folder: text, prefix: '' };
  return { folder: cut === 0 ? '/' : text.slice(0, cut), prefix: text.slice(cut + 1) };
}

/** The sub-folders of a listing whose names start with `prefix` (case-insensitive), sorted by name. */
export function completions(entries: DirEntry[], prefix: string, showHidden = false): string[] {
  const p = prefix.toLowerCase();
  return entries
    .filter((e) => e.isDir && e.name.toLowerCase().startsWith(p) && (showHidden || p.startsWith('.') || !e.name.startsWith('.')))
    .map((e) => e.name)
    .sort((a, b) => a.localeCompare(b));
}

/** The longest start that all candidates share, at least as long as `prefix`. */
export function commonStart(candidates: string[], prefix: string): string {
  if (candidates.length === 0) return prefix;
  let common = candidates[0] ?? '';
  for (const c of candidates.slice(1)) {
    let i = 0;
    while (i < common.length && i < c.length && common[i]!.toLowerCase() === c[i]!.toLowerCase()) i += 1;
    common = common.slice(0, i);
  }
  return common.length >= prefix.length ? common : prefix;
}

export interface FolderListing {
  path: string;
  folders: string[];
  /** The files of the folder (hidden ones left out), listed only for a file chooser. */
  files?: string[];
}

/**
 * Lists the folders of `path` ("~" for the home folder) through the host: the path is resolved
 * first (which also lets the host list a folder the user named), then read.
 */
export async function listFolder(path: string, withFiles = false): Promise<FolderListing> {
  const folder = await resolveFolder(path);
  const rows = await fsListDir({ projectPath: folder });
  const entries = Array.isArray(rows) ? rows : [];
  const listing: FolderListing = { path: folder, folders: completions(entries, '') };
  if (withFiles) listing.files = fileNames(entries);
  return listing;
}

/** The names of the files of a listing, hidden ones left out, sorted by name. */
export function fileNames(entries: DirEntry[]): string[] {
  return entries
    .filter((e) => !e.isDir && !e.name.startsWith('.'))
    .map((e) => e.name)
    .sort((a, b) => a.localeCompare(b));
}

/**
 * The absolute folder a typed path stands for ("~" expanded). The host's path resolver answers
 * files; a folder it refuses as "not a file: <expanded path>", and that path is the folder.
 */
export async function resolveFolder(path: string): Promise<string> {
  try {
    const resolved = await fsResolvePath({ path });
    if (!resolved.isDir) throw new Error(`not a folder: ${resolved.absolutePath}`);
    return resolved.absolutePath;
  } catch (e) {
    const folder = refusedFolder(errorText(e));
    if (folder) return folder;
    throw e;
  }
}

export function refusedFolder(error: string): string | null {
  const match = /^not a file: (\/.*)$/.exec(error);
  return match?.[1] ?? null;
}

/**
 * What the chooser says when the folder `path` could not be listed: a folder that does not exist
 * (a path mistyped on the way), or one outside the trusted projects a chooser of project files
 * may list, in the page's words; any other failure as the host said it.
 */
export function listingError(t: Translate, path: string, error: unknown): string {
  const text = errorText(error);
  const shown = path.replace(/\/+$/, '') || '/';
  if (text.startsWith('project root not found')) return t('sidebar.addPathMissing', { path: shown });
  if (text.startsWith('project root is not a trusted project')) return t('sidebar.listOutsideTrusted', { path: shown });
  return text;
}
