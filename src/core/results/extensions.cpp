/*
 * Describes, as text in TypeScript notation, the records that the extension commands return and
 * which record each command yields. Two compile-time arrays hold the rows, and extensions_group()
 * feeds both into one static table on its first call and returns from that table afterwards. The
 * rows are joined by name alone: a result names a record, and a record's fields may name further
 * records, as SkillsListing does with SkillRow and SkillCompatState.
 */
#include "core/results/groups.hpp"

#include <array>

namespace vorrel::core::events {

// Plugins and marketplaces, MCP servers and their sign-in, skills, hooks and the managed set-up,
// project rules, the agent catalogue, workflows, memory and the agent home's option views.
// Records one line each; results one line a command, in name order.
namespace {

// The header every option view of the agent home's config.toml starts with.
#define AGENT_HOME_VIEW                                                                   \
  "path: string, vorrelHome: string, mode: 'shared' | 'independent', writable: boolean, " \
  "fileExists: boolean, "

// Adjacent literals are joined with nothing between them, so each piece must carry its own
// separators: "autoWakeEnabled: boolean | " followed by "null, twoPass..." reads as "boolean |
// null". The header macro ends in a comma and a space for the same reason, so a view's own fields
// must follow it directly. "name?: T" marks a field that may be absent, while "T | null" marks one
// that is present but may be null. Field types are plain text to the C++ compiler, so renaming a
// record means editing each string that mentions it.
constexpr std::array kExtensionsRecords = std::to_array<RecordInfo>({
    {"AgentConfigEditView", AGENT_HOME_VIEW
     "permissionMode: string | null, yolo: boolean | null, subagentsEnabled: boolean | null, "
     "memoryEnabled: boolean | null, workflowsEnabled: boolean | null, autoWakeEnabled: boolean | "
     "null, twoPassCompactionEnabled: boolean | null, lspToolsEnabled: boolean | null, "
     "codebaseIndexing: boolean | null, remoteFetch: boolean | null, redactedPreview: string"},
    {"AgentMemoryEmbedView", AGENT_HOME_VIEW
     "embeddingConfigured: boolean, appSearchMode: 'keyword', cliSearchMode: 'hybrid' | "
     "'keyword', embeddingModel: string | null, embeddingDimensions: number | null, "
     "embeddingProvider: string | null, searchMaxResults: number | null, searchMinScore: number | "
     "null, searchVectorWeight: number | null, searchTextWeight: number | null, mmrEnabled: "
     "boolean | null, mmrLambda: number | null, temporalDecayEnabled: boolean | null, "
     "temporalDecayHalfLifeDays: number | null, dreamEnabled: boolean | null, dreamMinHours: "
     "number | null, dreamMinSessions: number | null, dreamCheckIntervalSecs: number | null, "
     "watcherEnabled: boolean | null, initialInjectionEnabled: boolean | null, "
     "initialInjectionMinScore: number | null, redactedPreview: string"},
    {"AgentPrivacyView", AGENT_HOME_VIEW
     "telemetry: boolean | null, traceUpload: boolean | null, mixpanelEnabled: boolean | null, "
     "disableCodebaseUpload: boolean | null, disableWorkspaceTeleport: boolean | null, "
     "redactedPreview: string, cliPrivacyCommand: string"},
    {"CodebaseIndexingView", AGENT_HOME_VIEW
     "kind: 'custom' | 'unset' | 'bool', enabled: boolean | null, customRaw: string | null, "
     "cliDefault: boolean, effectiveEnabled: boolean, redactedPreview: string, "
     "inventsEmbeddings: boolean"},
    {"McpDoctorCheck", "label: string, passed: boolean, detail?: string, hint?: string"},
    {"McpDoctorReport",
     "ok: boolean, summary: McpDoctorSummary, servers: McpDoctorServer[], sources: "
     "McpDoctorSource[], rawText?: string"},
    {"McpDoctorServer",
     "name: string, transport?: string, target?: string, source?: string, healthy: boolean, "
     "checked?: boolean, checks: McpDoctorCheck[]"},
    {"McpDoctorSource", "path: string, status: string, serverCount?: number"},
    {"McpDoctorSummary", "total: number, healthy: number, unhealthy: number, unchecked?: number"},
    {"SkillCompatState",
     "appPref: boolean, claudeSkills: boolean | null, cursorSkills: boolean | null, effective: "
     "boolean, hiddenCount: number, mode: string, writable: boolean, path: string, fileExists: "
     "boolean"},
    {"SkillCreated",
     "path: string, name: string, root: string, created: boolean, alreadyExisted: boolean"},
    {"SkillFile",
     "path: string, name: string, content: string, size: number, mtimeMs: number, truncated: "
     "boolean"},
    {"SkillRow",
     "name: string, description: string, source: string, path: string | null, pluginName: "
     "string | null, userInvocable: boolean, enabled: boolean"},
    {"SkillWritten", "path: string, size: number, mtimeMs: number"},
    {"SkillsListing",
     "skills: SkillRow[], skillRoots: string[], discoverExternal: SkillCompatState, error?: "
     "string"},
});

#undef AGENT_HOME_VIEW

// A get and its matching set name the same record, so changing a view's fields changes both
// answers. The second string may also be a bare type, as with skill_roots and its "string[]",
// which needs no record row. In name order skill_write comes before skills_list, because '_' sorts
// below 's' in ASCII. The array length is deduced, so a new row needs no count updated.
constexpr std::array kExtensionsResults = std::to_array<ResultInfo>({
    {"agent_config_edit_get", "AgentConfigEditView"},
    {"agent_config_edit_set", "AgentConfigEditView"},
    {"codebase_indexing_get", "CodebaseIndexingView"},
    {"codebase_indexing_set", "CodebaseIndexingView"},
    {"mcp_doctor", "McpDoctorReport"},
    {"memory_embed_config_get", "AgentMemoryEmbedView"},
    {"memory_embed_config_set", "AgentMemoryEmbedView"},
    {"privacy_config_get", "AgentPrivacyView"},
    {"privacy_config_set", "AgentPrivacyView"},
    {"skill_create", "SkillCreated"},
    {"skill_read", "SkillFile"},
    {"skill_roots", "string[]"},
    {"skill_write", "SkillWritten"},
    {"skills_list", "SkillsListing"},
});

}  // namespace

CatalogGroup extensions_group() {
  // Initialisation of a local static runs once, even if several threads make the first call
  // together.
  static const Tables tables = [] {
    Tables t;
    // Both arrays have static storage, so they outlive the table built from them.
    t.rows(kExtensionsRecords, kExtensionsResults);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
