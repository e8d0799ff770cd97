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

export type AddProjectOutcome = { ok: true; project: Project } | { ok: false; path: string; message: string };

type Translate = (key: MessageKey, params?: Params) => string;

/**
 * Why the host refused `path` as a project folder, in the user's words. The host answers one
 * code for every such path; what is there (nothing, a file, or something it cannot look at) is
 * asked of the host afterwards.
 */
export async function refusalText(path: string, error: unknown, t: Translate): Promise<string> {
  const text = errorText(error);
  if (text === NOT_ABSOLUTE) return t('sidebar.addPathRelative', { path });
  if (text !== NOT_A_DIRECTORY) return t('sidebar.addPathFailed', { path, message: text });
  // "~/work" or "work" names no folder the user meant
  if (!path.startsWith('/')) return t('sidebar.addPathRelative', { path });
  const found = await pathsClassify([path]).then(
    (rows) => rows[0] ?? null,
    () => null,
  );
  if (found && !found.exists && !found.unreadable) return t('sidebar.addPathMissing', { path });
  if (found?.exists && !found.isDir) return t('sidebar.addPathIsFile', { path });
  return t('sidebar.addPathUnreadable', { path });
}

/** Adds (or re-opens) the folder at `path`; a refusal comes back as the text to show. */
export async function addProjectAt(path: string, t: Translate): Promise<AddProjectOutcome> {
  try {
    return { ok: true, project: await projectAdd(path, false) };
  } catch (e) {
    return { ok: false, path, message: await refusalText(path, e, t) };
  }
}

export interface AddProjectNote {
  /** A refusal is an alert; a project found already listed is a plain status. */
  kind: 'refused' | 'listed';
  text: string;
  projectId?: string;
}

/**
 * What the sidebar says after an add: nothing for a new project, a refusal's text, or that the
 * folder was already a project (told by its id among those listed before the add).
 */
export function noteFor(outcome: AddProjectOutcome, listedBefore: ReadonlySet<string>, t: Translate): AddProjectNote | null {
  if (!outcome.ok) return { kind: 'refused', text: outcome.message };
  const { project } = outcome;
  if (!listedBefore.has(project.id)) return null;
  const name = project.name || project.path || project.id;
  return { kind: 'listed', text: t('sidebar.addPathListed', { name }), projectId: project.id };
}
