/**
 * What the file tabs keep for the visit when the panel goes away (another chat's project, another
 * page): the open tabs of each project and the unsaved text of each file, with the file time it was
 * based on, so coming back shows the edits again and a save still checks for a change on disk.
 */
export interface Draft {
  text: string;
  mtimeMs: number;
}

const drafts = new Map<string, Draft>();
const tabs = new Map<string, { tabs: string[]; active: string | null }>();

const key = (projectPath: string, relative: string) => `${projectPath}\n${relative}`;

export function keptDraft(projectPath: string, relative: string): Draft | undefined {
  return drafts.get(key(projectPath, relative));
}

export function keepDraft(projectPath: string, relative: string, draft: Draft | null) {
  if (draft) drafts.set(key(projectPath, relative), draft);
  else drafts.delete(key(projectPath, relative));
}

export function keptTabs(projectPath: string) {
  return tabs.get(projectPath) ?? { tabs: [], active: null };
}

export function keepTabs(projectPath: string, open: string[], active: string | null) {
  tabs.set(projectPath, { tabs: open, active });
}
