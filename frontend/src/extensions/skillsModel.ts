/** What `skills_list` answers for the Skills tab. */
export interface SkillRow {
  name: string;
  description: string;
  source: string;
  path: string | null;
  pluginName: string | null;
  userInvocable: boolean;
  enabled: boolean;
}

export interface CompatState {
  appPref: boolean;
  claudeSkills: boolean | null;
  cursorSkills: boolean | null;
  effective: boolean;
  hiddenCount: number;
  mode: string;
  writable: boolean;
  path: string;
  fileExists: boolean;
}

export interface SkillsListing {
  skills: SkillRow[];
  skillRoots: string[];
  discoverExternal: CompatState;
  error?: string;
}

export interface SkillFile {
  path: string;
  name: string;
  content: string;
  size: number;
  mtimeMs: number;
}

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

/** Whether a save failed because the file changed on disk meanwhile. */
export function isConflict(error: string | null): boolean {
  return !!error && error.startsWith('CONFLICT:');
}
