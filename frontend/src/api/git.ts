/** The host's git commands. */
import { invoke } from '../host';

export const gitApi = {
  status: (projectPath: string) => invoke('git_status', { projectPath }),
  bundle: (projectPath: string) => invoke('git_review_bundle', { projectPath }),
  diff: (projectPath: string, path: string) => invoke('git_file_diff', { projectPath, path }),
  committed: (projectPath: string, path: string) => invoke('git_show_file', { projectPath, path }),
  restore: (projectPath: string, path: string, confirmUntracked: boolean) =>
    invoke('git_checkout_file', { projectPath, path, confirmUntracked }),
  remove: (projectPath: string, path: string) =>
    invoke('delete_project_file', { projectPath, path, confirm: true }),
  save: (projectPath: string, path: string, content: string) =>
    invoke('apply_file_patch', { projectPath, path, content }),
};

export const prApi = {
  list: (projectPath: string, state: string) =>
    invoke('git_pr_list', { projectPath, state }),
  view: (projectPath: string, number: number) =>
    invoke('git_pr_view', { projectPath, number }),
  comments: (projectPath: string, number: number) =>
    invoke('git_pr_comments', { projectPath, number }),
  checks: (projectPath: string, number: number) =>
    invoke('git_pr_checks', { projectPath, number }),
  push: (projectPath: string) => invoke('git_push_branch', { projectPath }),
  create: (projectPath: string, title: string, body: string, draft: boolean, base: string) =>
    invoke('gh_pr_create', { projectPath, title, body, draft, base: base || null }),
};

export const worktreeApi = {
  list: (projectPath: string) =>
    invoke('git_worktrees_list', { projectPath }),
  add: (projectPath: string, name: string, layout: string, startPoint: string) =>
    invoke('git_worktree_add', { projectPath, name, layout, startPoint: startPoint || null }),
  remove: (projectPath: string, worktreePath: string, force: boolean) =>
    invoke('git_worktree_remove', { projectPath, worktreePath, force }),
  compare: (basePath: string, otherPath: string, baseBranch = '', otherBranch = '') =>
    invoke('git_worktree_compare', { basePath, otherPath, baseBranch: baseBranch || null, otherBranch: otherBranch || null }),
  gc: (projectPath: string, dryRun: boolean, force = false, maxAge = '') =>
    invoke('git_worktree_gc', { projectPath, dryRun, force, maxAge: maxAge || null }),
};

export const cliWorktreeApi = {
  list: () =>
    invoke('cli_worktrees_list', { all: true }),
  dbPath: () => invoke('cli_worktree_db_path', {}),
  stats: () => invoke('cli_worktree_db_stats', {}),
  rebuild: () => invoke('cli_worktree_db_rebuild', {}),
};
