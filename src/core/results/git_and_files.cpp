/*
 * Describes, as text in TypeScript notation, what the media, picker and project commands return,
 * and pairs each command with its result type. The function at the end loads both arrays into one
 * static table on its first call and returns from it on later calls. Larger records are built from
 * smaller ones by name, with ProjectInspection drawing together the Inspected rows.
 */
#include <array>

#include "core/results/groups.hpp"

namespace vorrel::core::events {

namespace {

// Records one line each, by area; results one line a command, in name order.
constexpr std::array kGitAndFilesRecords = std::to_array<RecordInfo>({
    // media, attachments, the clipboard and editors
    {"MediaFileInfo", "bytes: number, mime: string, name: string"},
    {"MediaServerEndpoint", "baseUrl: string, token: string"},
    // projects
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
});

// A type string can be a record name, an array of one, or a plain type. The pickers and
// session_media_root give "string | null", so a caller has to handle null as well as a path.
// MessageAttachment is not a record of the array above, so its fields cannot be changed there.
constexpr std::array kGitAndFilesResults = std::to_array<ResultInfo>({
    {"media_file_info", "MediaFileInfo"},
    {"media_server_endpoint", "MediaServerEndpoint"},
    {"pick_agent_profile", "string | null"},
    {"pick_cli_binary", "string | null"},
    {"project_codebase_search", "CodebaseSearchResult"},
    {"project_inspect", "ProjectInspection"},
    {"session_media_root", "string | null"},
    {"session_resolve_relative_media", "MessageAttachment[]"},
});

}  // namespace

// Takes no input and builds from constants, so the content is the same whenever the first call
// happens.
CatalogGroup git_and_files_group() {
  static const Tables tables = [] {
    Tables t;
    // Records and results go in together, so the table is complete before the static is
    // initialised and no caller can see it half filled.
    t.rows(kGitAndFilesRecords, kGitAndFilesResults);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
