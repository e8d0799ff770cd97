import { invoke } from '../host';

/** One changed file as the host's status lists it. */
export interface GitStatusFile {
  path: string;
  absolutePath: string;
  status: string;
  kind: string;
  name: string;
  originalPath: string | null;
}

export interface GitStatus {
  available: boolean;
  files: GitStatusFile[];
  branch: string | null;
  reason: string | null;
}

export interface ReviewFile {
  path: string;
  added: number;
  removed: number;
  binary: boolean;
}

export interface ReviewBundle {
  available: boolean;
  branch: string | null;
  upstream: string | null;
  files: ReviewFile[];
  totalAdded: number;
  totalRemoved: number;
  reason: string | null;
}

export interface TextAnswer {
  available: boolean;
  diff?: string | null;
  content?: string | null;
  relativePath: string | null;
  reason: string | null;
}

export interface FileAction {
  ok: boolean;
  absolutePath: string | null;
  relativePath: string | null;
  needsUntrackedConfirm: boolean;
  reason: string | null;
  action: string | null;
}

export interface PatchAnswer {
  ok: boolean;
  reason: string | null;
}

export const gitApi = {
  status: (projectPath: string) => invoke<GitStatus>('git_status', { projectPath }),
  bundle: (projectPath: string) => invoke<ReviewBundle>('git_review_bundle', { projectPath }),
  diff: (projectPath: string, path: string) => invoke<TextAnswer>('git_file_diff', { projectPath, path }),
  committed: (projectPath: string, path: string) => invoke<TextAnswer>('git_show_file', { projectPath, path }),
  restore: (projectPath: string, path: string, confirmUntracked: boolean) =>
    invoke<FileAction>('git_checkout_file', { projectPath, path, confirmUntracked }),
  remove: (projectPath: string, path: string) =>
    invoke<FileAction>('delete_project_file', { projectPath, path, confirm: true }),
  save: (projectPath: string, path: string, content: string) =>
    invoke<PatchAnswer>('apply_file_patch', { projectPath, path, content }),
  reveal: (path: string) => invoke<null>('path_reveal', { path }),
};

/** The message of a failed invoke. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
