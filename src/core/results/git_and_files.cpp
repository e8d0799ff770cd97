#include <array>

#include "core/results/groups.hpp"

namespace vorrel::core::events {

namespace {

// Records one line each, by area; results one line a command, in name order.
constexpr std::array kGitAndFilesRecords = std::to_array<RecordInfo>({
    // git: the changes of a project folder
    {"GitStatusFile",
     "path: string, absolutePath: string, status: string, indexStatus: string, "
     "worktreeStatus: string, kind: string, name: string, originalPath: string | null"},
    {"GitStatus",
     "available: boolean, files: GitStatusFile[], branch: string | null, reason: string | null"},
    {"GitFileDiff",
     "available: boolean, diff: string | null, relativePath: string | null, "
     "reason: string | null"},
    {"GitShownFile",
     "available: boolean, content: string | null, relativePath: string | null, "
     "reason: string | null"},
    {"GitFileAction",
     "ok: boolean, absolutePath: string | null, relativePath: string | null, "
     "needsUntrackedConfirm: boolean, reason: string | null, action: string"},
    {"GitPatchAnswer",
     "ok: boolean, absolutePath: string | null, relativePath: string | null, "
     "reason: string | null"},
    {"ReviewFile",
     "path: string, absolutePath: string, name: string, kind: string, status: string, "
     "added: number, removed: number, diff: string | null, binary: boolean"},
    {"ReviewBundle",
     "available: boolean, branch: string | null, upstream: string | null, files: ReviewFile[], "
     "totalAdded: number, totalRemoved: number, reason: string | null"},
    // git: publishing and pull requests
    {"GitPushAnswer",
     "available: boolean, ok: boolean, branch: string | null, remote: string | null, "
     "stdout: string, stderr: string, reason: string | null"},
    {"PrCreateAnswer",
     "available: boolean, ok: boolean, url: string | null, repo: string | null, "
     "base: string | null, head: string | null, stdout: string, stderr: string, "
     "reason: string | null"},
    {"PrCheckSummary",
     "pass: number, fail: number, pending: number, skipping: number, cancel: number, "
     "total: number, overall: 'none' | 'fail' | 'pending' | 'mixed' | 'pass'"},
    {"PrRecord",
     "number: number, title: string, url: string, author: string, authorLogin?: string, "
     "state?: string, isDraft: boolean, mergeable?: string, headRefName?: string, "
     "baseRefName?: string, createdAt?: string, updatedAt?: string, checks?: PrCheckSummary, "
     "body?: string"},
    {"PrComment",
     "id: string, author: string, authorLogin?: string, body: string, excerpt: string, "
     "url?: string, createdAt?: string, kind: 'review' | 'comment', state?: string"},
    {"PrCheck",
     "name: string, state: string, bucket: string, link?: string, description?: string, "
     "workflow?: string"},
    {"PrList",
     "available: boolean, prs: PrRecord[], reason?: string, ghFound: boolean, gitFound: boolean"},
    {"PrView", "available: boolean, pr?: PrRecord, reason?: string, ghFound: boolean"},
    {"PrComments",
     "available: boolean, comments: PrComment[], reason?: string, ghFound: boolean, "
     "prNumber?: number, url?: string"},
    {"PrChecks",
     "available: boolean, checks: PrCheck[], summary?: PrCheckSummary, reason?: string, "
     "ghFound: boolean, prNumber?: number"},
    // git: worktrees, and the agent CLI's own worktrees
    {"GitWorktree",
     "path: string, head: string | null, branch: string | null, detached: boolean, "
     "isMain: boolean, locked: boolean, prunable: boolean"},
    {"GitWorktreeList",
     "available: boolean, worktrees: GitWorktree[], reason: string | null, "
     "cliVorrelHome: string"},
    {"GitWorktreeAdded", "path: string, name: string, startPoint: string | null, branch: string"},
    {"GitWorktreeGc",
     "dryRun: boolean, forced: boolean, maxAge: string | null, output: string, "
     "prunable: string[], prunedCount: number"},
    {"GitCompareEntry", "status: string, path: string, oldPath: string | null"},
    {"GitWorktreeCompare",
     "available: boolean, entries: GitCompareEntry[], raw: string | null, "
     "reason: string | null, base: string, other: string, baseRef: string | null, "
     "otherRef: string | null, truncated: boolean, total: number"},
    {"CliWorktree",
     "id: string, name: string, path: string, branch?: string, status?: string, kind?: string, "
     "repoName?: string, sourceRepo?: string, pathOk: boolean, head?: string"},
    {"CliWorktreeList",
     "available: boolean, worktrees: CliWorktree[], reason?: string, cliFound: boolean, "
     "source: 'json' | 'text' | 'none'"},
    {"CliWorktreeDbPath",
     "available: boolean, path?: string, pathOk: boolean, reason?: string, cliFound: boolean, "
     "unsupported: boolean"},
    {"CliWorktreeStats",
     "total?: number, alive?: number, dead?: number, dbSize?: string, dbSizeBytes?: number"},
    {"CliWorktreeDbStats",
     "available: boolean, stats?: CliWorktreeStats, summary?: string, raw?: string, "
     "reason?: string, cliFound: boolean, unsupported: boolean, "
     "source: 'json' | 'text' | 'none'"},
    {"CliWorktreeDbRebuild",
     "ok: boolean, available: boolean, message?: string, discovered?: number, "
     "registered?: number, alreadyTracked?: number, reason?: string, cliFound: boolean, "
     "unsupported: boolean"},
    // files of a project and of the allowed roots
    {"FsDirEntry", "name: string, relativePath: string, isDir: boolean, size: number, ext: string"},
    {"FileRead",
     "relativePath: string, name: string, absolutePath: string, size: number, kind: string, "
     "mime: string, text: string | null, base64: string | null, stream: boolean, "
     "truncated: boolean, lossy: boolean, error: string | null, mtimeMs: number"},
    {"FileWritten", "relativePath: string, absolutePath: string, size: number, mtimeMs: number"},
    {"FsResolvedPath", "absolutePath: string, name: string, size: number, isDir: boolean"},
    {"AgentPlanSnapshot",
     "found: boolean, awaitingPlanApproval: boolean, planModeState: string | null, "
     "planBody: string | null, planPath: string | null, agentSessionId: string | null"},
    // media, attachments, the clipboard and editors
    {"ClassifiedPath",
     "path: string, name: string, isDir: boolean, exists: boolean, unreadable: boolean"},
    {"MediaFileInfo", "bytes: number, mime: string, name: string"},
    {"ImageThumb",
     "thumbPath: string, fromCache: boolean, width: number, height: number, isOriginal: boolean"},
    {"VideoPoster", "posterPath: string, fromCache: boolean"},
    {"MediaServerEndpoint", "baseUrl: string, token: string"},
    {"EditorsList",
     "editors: EditorRow[], finderIcon?: string, systemIcon?: string, scannedAt?: number"},
    // terminals and the side browser
    {"PtySpawnResult", "sessionId: string, shell: string, cwd: string, cols: number, rows: number"},
    {"SideBrowserView", "label: string, url: string | null, shown: boolean"},
    // projects
    {"Project",
     "id: string, name: string, path: string, trusted: boolean, lastOpenedAt: string, "
     "pathOk: boolean, pinned: boolean, system: boolean, modelId?: string, effort?: string, "
     "mode?: string, permissionPolicy?: string, sandboxProfile?: string, color?: string, "
     "sshAlias?: string"},
    {"CodebaseSearchHit",
     "path: string, name: string, relativePath: string, size: number, mtimeMs: number, "
     "snippet: string, contentMatch: boolean, line?: number"},
    {"CodebaseSearchResult",
     "hits: CodebaseSearchHit[], projectPath: string, projectPathExists: boolean, "
     "projectIsDir: boolean, query: string, mode: string, limit: number, truncated: boolean, "
     "engine: string, searchKind: string, softFail?: string"},
    {"InspectedRule",
     "path: string, scope: string | null, fileType: string | null, sizeBytes: number | null"},
    {"InspectedPluginProvides",
     "skills: number, agents: number, hooks: boolean, mcpServers: number"},
    {"InspectedPlugin",
     "name: string, scope: string | null, enabled: boolean | null, path: string | null, "
     "provides: InspectedPluginProvides | null"},
    {"InspectedSkills",
     "total: number, userInvocable: number, bySource: object, sample: string[], names: string[]"},
    {"InspectedMcpServer",
     "name: string, transport: string | null, target: string | null, source: string | null"},
    {"InspectedAgent", "name: string, source: string"},
    {"InspectedHook",
     "event: string | null, hookType?: string | null, target?: string | null, "
     "source?: string | null, matcher?: string | null"},
    {"InspectedConfigLayer", "role: string | null, path: string | null"},
    {"InspectedPermissions",
     "loaded: number, sourcesCount: number, managedSettingsActive: boolean, "
     "managedSettingsExists: boolean | null, managedSettingsPath: string | null"},
    {"ProjectInspection",
     "projectPath: string | null, projectRoot: string | null, projectTrusted: boolean | null, "
     "cwd: string | null, vorrelVersion: string | null, channel: string | null, "
     "hasProjectVorrelDir: boolean, projectVorrelPath: string | null, rules: InspectedRule[], "
     "plugins: InspectedPlugin[], skills: InspectedSkills, mcp: InspectedMcpServer[], "
     "agents: InspectedAgent[], hooks: InspectedHook[], hooksCount: number, "
     "configLayers: InspectedConfigLayer[], modelsHints: string[], "
     "permissions: InspectedPermissions, error: string | null"},
    // SSH workspaces
    {"SshHost",
     "alias: string, hostname?: string, user?: string, port?: number, identityFile?: string"},
    {"SshHostList",
     "hosts: SshHost[], configPath: string, configExists: boolean, sshFound: boolean"},
    {"SshTestAnswer",
     "alias: string, ok: boolean, sshOk: boolean, cli: 'ok' | 'missing' | 'unknown', "
     "auth: 'ok' | 'missing' | 'unknown', latencyMs?: number, error?: string, "
     "errorCode?: string, hostKeyChanged?: boolean, acceptKeyCmd?: string, cliPath?: string, "
     "cliVersion?: string, installCmd: string, loginCmd: string, installRemoteCmd: string, "
     "loginRemoteCmd: string"},
    {"SshWatchAnswer",
     "ok: boolean, alias: string, watching: boolean, error?: string, errorCode?: string"},
    {"SshDirEntry", "name: string, isDir: boolean"},
    {"SshListDirReply",
     "ok: boolean, alias: string, path: string, entries: SshDirEntry[], error?: string, "
     "errorCode?: string"},
    {"SshSessionRow", "id: string, cwd: string, title: string, updatedAt?: string"},
    {"SshSessionPage",
     "ok: boolean, alias: string, sessions: SshSessionRow[], total: number, error?: string"},
    {"SshDeletedSessions",
     "ok: boolean, alias: string, deleted: string[], missing: string[], error?: string"},
    {"SshOpenedSession",
     "ok: boolean, alias: string, remoteSessionId: string, appSessionId?: string, "
     "title?: string, messageCount: number, projectId?: string, error?: string"},
    {"SshBrowserPrepared",
     "ok: boolean, alias: string, url: string, displayUrl: string, tunneled: boolean, "
     "error?: string, localPort?: number, remoteHost?: string, remotePort?: number"},
});

constexpr std::array kGitAndFilesResults = std::to_array<ResultInfo>({
    {"apply_file_patch", "GitPatchAnswer"},
    {"cli_worktree_db_path", "CliWorktreeDbPath"},
    {"cli_worktree_db_rebuild", "CliWorktreeDbRebuild"},
    {"cli_worktree_db_stats", "CliWorktreeDbStats"},
    {"cli_worktrees_list", "CliWorktreeList"},
    {"clipboard_file_paths", "string[]"},
    {"clipboard_paste_image", "ClassifiedPath | null"},
    {"clipboard_write_image_path", "null"},
    {"delete_project_file", "GitFileAction"},
    {"editors_list", "EditorsList"},
    {"fs_list_dir", "FsDirEntry[]"},
    {"fs_open_path", "FileRead"},
    {"fs_read_absolute", "FileRead"},
    {"fs_read_file", "FileRead"},
    {"fs_resolve_path", "FsResolvedPath"},
    {"fs_write_file", "FileWritten"},
    {"gh_pr_create", "PrCreateAnswer"},
    {"git_checkout_file", "GitFileAction"},
    {"git_file_diff", "GitFileDiff"},
    {"git_pr_checks", "PrChecks"},
    {"git_pr_comments", "PrComments"},
    {"git_pr_list", "PrList"},
    {"git_pr_view", "PrView"},
    {"git_push_branch", "GitPushAnswer"},
    {"git_review_bundle", "ReviewBundle"},
    {"git_show_file", "GitShownFile"},
    {"git_status", "GitStatus"},
    {"git_worktree_add", "GitWorktreeAdded"},
    {"git_worktree_compare", "GitWorktreeCompare"},
    {"git_worktree_gc", "GitWorktreeGc"},
    {"git_worktree_remove", "path: string, forced: boolean"},
    {"git_worktrees_list", "GitWorktreeList"},
    {"media_file_info", "MediaFileInfo"},
    {"media_image_thumb", "ImageThumb"},
    {"media_server_endpoint", "MediaServerEndpoint"},
    {"media_video_poster", "VideoPoster"},
    {"media_video_poster_save", "VideoPoster"},
    {"open_in_editor", "null"},
    {"path_exists_many", "existing: string[]"},
    {"path_open", "null"},
    {"path_reveal", "null"},
    {"paths_classify", "ClassifiedPath[]"},
    {"pick_agent_profile", "string | null"},
    {"pick_attach_files", "string[]"},
    {"pick_attach_folder", "string | null"},
    {"pick_cli_binary", "string | null"},
    {"pick_directory", "string | null"},
    {"project_add", "Project"},
    {"project_add_dialog", "Project | null"},
    {"project_add_ssh", "Project"},
    {"project_codebase_search", "CodebaseSearchResult"},
    {"project_inspect", "ProjectInspection"},
    {"project_trust", "Project"},
    {"projects_list", "Project[]"},
    {"save_temp_attachment", "ClassifiedPath"},
    {"session_agent_plan_snapshot", "AgentPlanSnapshot"},
    {"session_media_root", "string | null"},
    {"session_resolve_relative_media", "MessageAttachment[]"},
    {"side_browser_close", "null"},
    {"side_browser_create", "null"},
    {"side_browser_eval", "string"},
    {"side_browser_list", "SideBrowserView[]"},
    {"side_browser_navigate", "null"},
    {"side_browser_reload", "null"},
    {"side_browser_snapshot", "string"},
    {"side_browser_url", "string"},
    {"ssh_browser_prepare", "SshBrowserPrepared"},
    {"ssh_delete_sessions", "SshDeletedSessions"},
    {"ssh_list_dir", "SshListDirReply"},
    {"ssh_list_hosts", "SshHostList"},
    {"ssh_list_sessions", "SshSessionPage"},
    {"ssh_open_session", "SshOpenedSession"},
    {"ssh_read_file", "FileRead"},
    {"ssh_test_host", "SshTestAnswer"},
    {"ssh_watch_start", "SshWatchAnswer"},
    {"ssh_watch_stop", "SshWatchAnswer"},
    {"ssh_write_file", "FileWritten"},
    {"terminal_pty_kill", "null"},
    {"terminal_pty_resize", "null"},
    {"terminal_pty_spawn", "PtySpawnResult"},
    {"terminal_pty_write", "null"},
});

}  // namespace

CatalogGroup git_and_files_group() {
  static const Tables tables = [] {
    Tables t;
    t.rows(kGitAndFilesRecords, kGitAndFilesResults);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
