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

constexpr std::array kExtensionsRecords = std::to_array<RecordInfo>({
    {"AgentCatalog",
     "agents: AgentCatalogEntry[], userDir: string, projectDir?: string, bundledDir: string"},
    {"AgentCatalogEntry",
     "name: string, source: 'builtin' | 'bundled' | 'user' | 'project', path?: string"},
    {"AgentConfigEditView", AGENT_HOME_VIEW
     "permissionMode: string | null, yolo: boolean | null, subagentsEnabled: boolean | null, "
     "memoryEnabled: boolean | null, workflowsEnabled: boolean | null, autoWakeEnabled: boolean | "
     "null, twoPassCompactionEnabled: boolean | null, lspToolsEnabled: boolean | null, "
     "codebaseIndexing: boolean | null, remoteFetch: boolean | null, redactedPreview: string"},
    {"AgentConfigText",
     "path: string, exists: boolean, mode: 'shared' | 'independent', vorrelHome: string, text: "
     "string, sections: string[], truncated: boolean"},
    {"AgentListed", "name: string, path: string, scope: string, description?: string"},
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
    {"AgentsListing",
     "agents: AgentListed[], personas: PersonaListed[], userAgentsDir: string, projectAgentsDir: "
     "string | null, bundledAgentsDir: string, userPersonasDir: string, projectPersonasDir: "
     "string | null, bundledPersonasDir: string"},
    {"AvailablePlugin",
     "name: string, status: string, marketplace?: string, description?: string, version?: "
     "string, skillCount?: number, hasHooks: boolean, hasAgents: boolean, hasMcp: boolean"},
    {"AvailablePluginList", "plugins: AvailablePlugin[], error?: string"},
    {"BatchRunResult",
     "ok: boolean, reason: string | null, text: string | null, durationMs: number, cliPath: "
     "string | null, cliVersion: string | null"},
    {"CliConfigImported", "messages: string[], ok: boolean"},
    {"CodebaseIndexingView", AGENT_HOME_VIEW
     "kind: 'custom' | 'unset' | 'bool', enabled: boolean | null, customRaw: string | null, "
     "cliDefault: boolean, effectiveEnabled: boolean, redactedPreview: string, "
     "inventsEmbeddings: boolean"},
    {"ExtensionSwitches", "mcp: object, skills: object, discoverExternalSkills?: boolean"},
    {"HookEntry",
     "name: string, path: string, scope: string, kind: string, ext: string, size: number, "
     "mtimeMs: number"},
    {"HookRunResult",
     "ok: boolean, refused: boolean, timedOut: boolean, exitCode?: number, stdout: string, "
     "stderr: string, durationMs: number, path: string, scope: string, timeoutSecs: number, "
     "reason?: string, message?: string"},
    {"HooksListing",
     "hooks: HookEntry[], userDir: string, userDirExists: boolean, projectDir?: string, "
     "projectDirExists?: boolean, docsPath?: string"},
    {"ManagedSetupResult",
     "ok: boolean, payload?: unknown, message: string | null, error: string | null, errorKind: "
     "string | null"},
    {"ManagedSetupStatus",
     "ok: boolean, cliFound: boolean, vorrelHome: string, managedConfigPresent: boolean, "
     "requirementsPresent: boolean, configSignaturePresent: boolean, identitySignaturePresent: "
     "boolean, systemManagedConfigPresent: boolean, managedSettingsActive?: boolean, "
     "managedSettingsExists?: boolean, managedSettingsPath?: string, signatureVerified?: "
     "boolean, signatureVerifySource?: 'doctor' | 'inspect', presenceOnly: boolean, reason?: "
     "string"},
    {"MarketplaceChange", "ok: boolean, name: string, removed?: string, message: string"},
    {"MarketplaceList", "sources: MarketplaceSource[], error?: string"},
    {"MarketplaceSource",
     "name: string, kind: string, url?: string, path?: string, branch?: string"},
    {"McpAdded",
     "ok: boolean, name: string, url?: string, headers?: string[], command?: string, args?: "
     "string[], transport: string, enabled: boolean"},
    {"McpDoctorCheck", "label: string, passed: boolean, detail?: string, hint?: string"},
    {"McpDoctorReport",
     "ok: boolean, summary: McpDoctorSummary, servers: McpDoctorServer[], sources: "
     "McpDoctorSource[], rawText?: string"},
    {"McpDoctorServer",
     "name: string, transport?: string, target?: string, source?: string, healthy: boolean, "
     "checked?: boolean, checks: McpDoctorCheck[]"},
    {"McpDoctorSource", "path: string, status: string, serverCount?: number"},
    {"McpDoctorSummary", "total: number, healthy: number, unhealthy: number, unchecked?: number"},
    {"McpInspection", "servers: McpServerRow[], error?: string"},
    {"McpOAuthStart",
     "ok: boolean, server: string, authUrl: string, redirectUri: string, message: string"},
    {"McpOAuthStatus",
     "ok: boolean, server: string, phase: 'idle' | 'pending' | 'success' | 'error', message: "
     "string, error?: string"},
    {"McpServerRow",
     "name: string, transport: string | null, target: string | null, vendor: string | null, "
     "compatibilityStatus?: string | null, fromPlugin: boolean, pluginName: string | null, "
     "authKind: string | null, enabled: boolean"},
    {"MemoryCleared", "ok: boolean, stdout: string, stderr: string, cwd: string"},
    {"MemoryEntry",
     "path: string, name: string, relativePath: string, size: number, mtimeMs: number, preview: "
     "string, kind: 'global' | 'workspace' | 'session' | 'index' | 'other', workspaceSlug?: "
     "string, matched: boolean"},
    {"MemoryListing",
     "entries: MemoryEntry[], memoryRoot: string, memoryRootExists: boolean, vorrelHome: string, "
     "cwd?: string, workspaceSlugs: string[]"},
    {"MemorySearchHit",
     "path: string, name: string, relativePath: string, kind: 'global' | 'workspace' | "
     "'session' | 'index' | 'other', workspaceSlug?: string, size: number, mtimeMs: number, "
     "snippet: string, contentMatch: boolean, matched: "
     "boolean"},
    {"MemorySearchResult",
     "hits: MemorySearchHit[], memoryRoot: string, memoryRootExists: boolean, vorrelHome: "
     "string, cwd?: string, query: string, limit: number, truncated: boolean, searchKind: "
     "'keyword' | 'hybrid_unavailable'"},
    {"PermissionRulesView",
     "allow: string[], deny: string[], ask: string[], configPath: string, sessionDataMode: "
     "string, fileExists: boolean"},
    {"PersonaListed", "name: string, path: string, scope: string"},
    {"PluginAction", "ok: boolean, name: string, message: string"},
    {"PluginAuthStatus",
     "server: string, authKind: string | null, authorized: boolean, username: string, method: "
     "'oauth1' | 'oauth2' | 'bearer' | 'none', shortestPath: string, pluginRoot: string, "
     "hasCli: boolean, callback?: string"},
    {"PluginDetails", "name: string, details: string"},
    {"PluginList", "plugins: PluginRow[], error?: string"},
    {"PluginMeta",
     "name: string, displayName?: string, description?: string, longDescription?: string, "
     "version?: string, category?: string, author?: string, homepage?: string, repository?: "
     "string, license?: string, logoPath?: string, rootPath?: string, keywords: string[]"},
    {"PluginMetaIndex", "plugins: PluginMeta[]"},
    {"PluginProvides", "skills: number, agents: number, hooks: boolean, mcpServers: number"},
    {"PluginRow",
     "name: string, version?: string, source?: string, marketplace?: string, path?: string, "
     "status: string, enabled: boolean, repoKey?: string, scope?: string, provides?: "
     "PluginProvides"},
    {"PluginValidateReport",
     "ok: boolean, messages: string[], path: string | null, reason: 'cli_missing' | "
     "'cli_too_old' | null"},
    {"ProjectRuleFile",
     "relativePath: string, absolutePath: string, kind: 'agents_md' | 'claude_md' | "
     "'vorrel_rules' | 'nested_agents', name: string, size: number, mtimeMs: number"},
    {"ProjectRules",
     "projectPath: string, rules: ProjectRuleFile[], hasAgentsMd: boolean, preferredAgentsPath: "
     "string"},
    {"ScaffoldedFile",
     "name: string, path: string, scope: 'user' | 'project', created: boolean, overwritten: "
     "boolean"},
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
    {"TamselConfigImported", "message: string, ok: boolean, path: string"},
    {"WorkflowEntry", "name: string, path: string, scope: 'project' | 'user' | 'agent_home'"},
    {"WorkflowListing",
     "workflows: WorkflowEntry[], userDir: string, projectDir: string | null, agentHomeDir: "
     "string | null, createWorkflowSkill: string"},
    {"WorkflowRunResult",
     "ok: boolean, reason: string, workflowName: string, mode: 'validate' | 'launch', log: "
     "string | null, truncated: boolean, durationMs: number, cliPath: string | null, "
     "cliVersion: string | null, invokePath: string, timeoutMs: number"},
});

#undef AGENT_HOME_VIEW

constexpr std::array kExtensionsResults = std::to_array<ResultInfo>({
    {"agent_config_edit_get", "AgentConfigEditView"},
    {"agent_config_edit_set", "AgentConfigEditView"},
    {"agent_config_toml_read", "AgentConfigText"},
    {"agents_catalog", "AgentCatalog"},
    {"agents_list", "AgentsListing"},
    {"agents_scaffold", "ScaffoldedFile"},
    {"batch_agents_headless", "BatchRunResult"},
    {"codebase_indexing_get", "CodebaseIndexingView"},
    {"codebase_indexing_set", "CodebaseIndexingView"},
    {"extensions_get", "ExtensionSwitches"},
    {"hooks_list", "HooksListing"},
    {"hooks_try_run", "HookRunResult"},
    {"import_tamsel_config", "TamselConfigImported"},
    {"import_vorrel_cli_config", "CliConfigImported"},
    {"inspect_mcp", "McpInspection"},
    {"managed_setup_status", "ManagedSetupStatus"},
    {"marketplace_add", "MarketplaceChange"},
    {"marketplace_available", "AvailablePluginList"},
    {"marketplace_list", "MarketplaceList"},
    {"marketplace_plugin_meta_index", "PluginMetaIndex"},
    {"marketplace_remove", "MarketplaceChange"},
    {"marketplace_update", "MarketplaceChange"},
    {"mcp_add", "McpAdded"},
    {"mcp_doctor", "McpDoctorReport"},
    {"mcp_oauth_start", "McpOAuthStart"},
    {"mcp_oauth_status", "McpOAuthStatus"},
    {"memory_clear", "MemoryCleared"},
    {"memory_embed_config_get", "AgentMemoryEmbedView"},
    {"memory_embed_config_set", "AgentMemoryEmbedView"},
    {"memory_list", "MemoryListing"},
    {"memory_search", "MemorySearchResult"},
    {"permission_rules_get", "PermissionRulesView"},
    {"permission_rules_set", "PermissionRulesView"},
    {"plugin_details", "PluginDetails"},
    {"plugin_disable", "PluginAction"},
    {"plugin_enable", "PluginAction"},
    {"plugin_install", "PluginAction"},
    {"plugin_mcp_auth_logout", "PluginAuthStatus"},
    {"plugin_mcp_auth_oauth2", "PluginAuthStatus"},
    {"plugin_mcp_auth_save_tokens", "PluginAuthStatus"},
    {"plugin_mcp_auth_status", "PluginAuthStatus"},
    {"plugin_uninstall", "PluginAction"},
    {"plugin_update", "PluginAction"},
    {"plugin_validate", "PluginValidateReport"},
    {"plugins_list", "PluginList"},
    {"privacy_config_get", "AgentPrivacyView"},
    {"privacy_config_set", "AgentPrivacyView"},
    {"project_rules_list", "ProjectRules"},
    {"setup_install", "ManagedSetupResult"},
    {"setup_preview", "ManagedSetupResult"},
    {"skill_create", "SkillCreated"},
    {"skill_read", "SkillFile"},
    {"skill_roots", "string[]"},
    {"skill_write", "SkillWritten"},
    {"skills_list", "SkillsListing"},
    {"workflows_create", "ScaffoldedFile"},
    {"workflows_list", "WorkflowListing"},
    {"workflows_run", "WorkflowRunResult"},
});

}  // namespace

CatalogGroup extensions_group() {
  static const Tables tables = [] {
    Tables t;
    t.rows(kExtensionsRecords, kExtensionsResults);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
