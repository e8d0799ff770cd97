import type { SkillRow } from '../host/contract';
import type { Translate } from '../i18n/catalogue';

/** A project row as the pickers need it. */
export interface PickedProject {
  id: string;
  name: string;
  path: string;
  sshAlias: string | null;
}

/** The arguments of `skills_list` for a picked project (none: the agent's own skills only). */
export function listArgs(project: PickedProject | null): { projectPath?: string; sshAlias?: string } {
  if (!project) return {};
  return project.sshAlias ? { projectPath: project.path, sshAlias: project.sshAlias } : { projectPath: project.path };
}

/** The switched-off skills, for "Enable all". */
export function disabledNames(rows: SkillRow[]): string[] {
  return [...new Set(rows.filter((r) => !r.enabled).map((r) => r.name))];
}

/** A skill file the editor may open: a `SKILL.md` two levels below one of the roots. */
export function editableIn(path: string | null, roots: string[]): boolean {
  if (!path) return false;
  const parts = path.split('/');
  if (parts.length < 3 || (parts.at(-1) ?? '').toLowerCase() !== 'skill.md') return false;
  const root = parts.slice(0, -2).join('/');
  return roots.some((r) => r.replace(/\/+$/, '') === root);
}

/**
 * A refused new skill in the reader's words where the host's text is one this page knows (a name
 * that keeps fewer than two Latin letters or digits, one too long, the reserved one); any other as
 * it came.
 */
export function createFailureText(t: Translate, text: string): string {
  if (text === 'skill name too short (min 2 characters after sanitize)') return t('skills.new.error.nameShort');
  if (text === 'skill name too long (max 64 characters)') return t('skills.new.error.nameLong');
  if (text === 'skill name is reserved') return t('skills.new.error.nameReserved');
  return text;
}

/** Whether a save failed because the file changed on disk meanwhile. */
export function isConflict(error: string | null): boolean {
  return !!error && error.startsWith('CONFLICT:');
}

const SOURCES = ['builtin', 'bundled', 'user', 'project', 'plugin', 'unknown'] as const;
type Source = (typeof SOURCES)[number];

/**
 * Where a skill or an agent comes from, in the reader's words; a source the page does not know
 * stays as the agent CLI named it.
 */
export function sourceWord(t: (key: `extensions.source.${Source}`) => string, source: string): string {
  return (SOURCES as readonly string[]).includes(source) ? t(`extensions.source.${source as Source}`) : source;
}
