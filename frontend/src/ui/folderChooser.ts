/** Path handling of the page's own folder chooser (used where the shell has no folder dialog). */
import { errorText } from '../host/errors';
import { fsListFolders } from '../api/files';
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

/** What a file chooser lists beside the folders: the files of a trusted project's folder, or the programs of any folder. */
export type ChooserFiles = 'all' | 'programs';

export interface FolderListing {
  path: string;
  folders: string[];
  /** The files of the folder (hidden ones left out), listed only for a file chooser. */
  files?: string[];
  /** Why a file chooser lists no files here, as the host answered it ("untrusted": outside the trusted projects). */
  filesRefusal?: string | null;
}

/** A folder the host could not list, by the kind of its refusal ("missing", "notFolder", "unreadable") and the path it answered. */
export class FolderRefusal extends Error {
  constructor(
    readonly kind: string,
    readonly path: string,
  ) {
    super(`${kind}: ${path}`);
    this.name = 'FolderRefusal';
  }
}

/**
 * Lists the folders of `path` ("~" for the home folder) through the host, which answers the
 * folder it found as a path; a file chooser lists the files too. A folder the host cannot list
 * is a `FolderRefusal`.
 */
export async function listFolder(path: string, files?: ChooserFiles): Promise<FolderListing> {
  const answer = await fsListFolders({ path, files: files ?? null });
  if (answer.refusal) throw new FolderRefusal(answer.refusal, answer.path);
  const listing: FolderListing = { path: answer.path, folders: answer.folders.filter((f) => !f.startsWith('.')) };
  if (files) {
    listing.files = answer.files.filter((f) => !f.startsWith('.'));
    listing.filesRefusal = answer.filesRefusal;
  }
  return listing;
}

/**
 * What the chooser says when the folder `path` could not be listed: a folder that does not exist
 * (a path mistyped on the way), a file, or one it may not read, in the page's words; any other
 * failure as the host said it.
 */
export function listingError(t: Translate, path: string, error: unknown): string {
  if (!(error instanceof FolderRefusal)) return errorText(error);
  const shown = error.path.replace(/\/+$/, '') || path.replace(/\/+$/, '') || '/';
  if (error.kind === 'missing') return t('sidebar.addPathMissing', { path: shown });
  if (error.kind === 'notFolder') return t('folder.notFolder', { path: shown });
  return t('folder.unreadable', { path: shown });
}

/** What a file chooser says of a folder whose files it may not list (outside the trusted projects). */
export function filesNote(t: Translate, listing: FolderListing | null): string | null {
  return listing?.filesRefusal === 'untrusted' ? t('sidebar.listOutsideTrusted', { path: listing.path }) : null;
}
