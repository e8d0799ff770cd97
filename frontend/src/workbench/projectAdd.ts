/** Adding a project by its path, and the words for a path the host refuses. */
import { projectAdd, type Project } from '../api/session';
import { pathsClassify } from '../api/media';
import { errorText } from '../host/errors';
import type { Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';

/** The host's one refusal of a path that is no usable folder, whatever the reason. */
export const NOT_A_DIRECTORY = 'path is not a directory';
/** The host's refusal of a relative path ("work", "~/work"), whether or not such a folder is there. */
export const NOT_ABSOLUTE = 'path is not absolute';

/**
 * Words to show, kept as their key and values: they are put into the user's language when they
 * are shown, so that a note still on screen follows a change of language.
 */
export interface Words {
  key: MessageKey;
  params: Params;
}

export type AddProjectOutcome = { ok: true; project: Project } | { ok: false; path: string; refusal: Words };

type Translate = (key: MessageKey, params?: Params) => string;

/** `words` in the language of `t`. */
export const spoken = (t: Translate, words: Words): string => t(words.key, words.params);

/**
 * Why the host refused `path` as a project folder, in the user's words. The host answers one
 * code for every such path; what is there (nothing, a file, or something it cannot look at) is
 * asked of the host afterwards.
 */
export async function refusalOf(path: string, error: unknown): Promise<Words> {
  const text = errorText(error);
  if (text === NOT_ABSOLUTE) return { key: 'sidebar.addPathRelative', params: { path } };
  if (text !== NOT_A_DIRECTORY) return { key: 'sidebar.addPathFailed', params: { path, message: text } };
  // "~/work" or "work" names no folder the user meant
  if (!path.startsWith('/')) return { key: 'sidebar.addPathRelative', params: { path } };
  const found = await pathsClassify([path]).then(
    (rows) => rows[0] ?? null,
    () => null,
  );
  if (found && !found.exists && !found.unreadable) return { key: 'sidebar.addPathMissing', params: { path } };
  if (found?.exists && !found.isDir) return { key: 'sidebar.addPathIsFile', params: { path } };
  return { key: 'sidebar.addPathUnreadable', params: { path } };
}

/** Adds (or re-opens) the folder at `path`; a refusal comes back as the words to show. */
export async function addProjectAt(path: string): Promise<AddProjectOutcome> {
  try {
    return { ok: true, project: await projectAdd(path, false) };
  } catch (e) {
    return { ok: false, path, refusal: await refusalOf(path, e) };
  }
}

export interface AddProjectNote {
  /** A refusal is an alert; a project found already listed is a plain status. */
  kind: 'refused' | 'listed';
  words: Words;
  projectId?: string;
}

/**
 * What the sidebar says after an add: nothing for a new project, a refusal's text, or that the
 * folder was already a project (told by its id among those listed before the add).
 */
export function noteFor(outcome: AddProjectOutcome, listedBefore: ReadonlySet<string>): AddProjectNote | null {
  if (!outcome.ok) return { kind: 'refused', words: outcome.refusal };
  const { project } = outcome;
  if (!listedBefore.has(project.id)) return null;
  const name = project.name || project.path || project.id;
  return { kind: 'listed', words: { key: 'sidebar.addPathListed', params: { name } }, projectId: project.id };
}
