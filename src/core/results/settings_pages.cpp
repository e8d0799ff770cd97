#include <array>

#include "core/results/groups.hpp"

namespace vorrel::core::events {

namespace {

// Records one line each, grouped by area; results one line a command, in name order.
constexpr std::array kSettingsPagesRecords = std::to_array<RecordInfo>({
    // Accounts: the agent CLI's sign-in, the saved accounts, billing and local usage.
    {"CliProfile",
     "signedIn: boolean, authMode: string | null, email: string | null, displayName: string | "
     "null, userId: string | null, teamId: string | null, principalType: string | null, "
     "expiresAt: string | null, expired: boolean, hasRefresh: boolean, oidcIssuer: string | null"},
    {"QuotaProduct", "productId: number, label: string, usedPercent: number | null"},
    {"BillingSnapshot",
     "available: boolean, source: string, message: string | null, subscriptionTier: string | "
     "null, creditUsagePercent: number | null, remainingPercent: number | null, monthlyLimit: "
     "number | null, includedUsed: number | null, totalUsed: number | null, prepaidBalance: "
     "number | null, onDemandEnabled: boolean | null, onDemandCap: number | null, onDemandUsed: "
     "number | null, billingPeriodStart: string | null, billingPeriodEnd: string | null, "
     "resetsAt: string | null, isUnifiedBillingUser: boolean | null, products: QuotaProduct[], "
     "manageUrl: string, subscribeUrl: string, fetchedAt: string | null"},
    {"HeatmapDay", "date: string, requests: number, tokens: number, costUsd: number"},
    {"CallLog",
     "id: string, title: string, model: string | null, projectPath: string | null, startedAt: "
     "string | null, durationSecs: number | null, turns: number, toolCalls: number, "
     "contextTokens: number, usageTokens: number, errors: number"},
    {"AccountStatus",
     "profile: CliProfile, hasOfficialKey: boolean, hasRelayKey: boolean, relayBaseUrl: string | "
     "null, cliAuthPresent: boolean, cliFound: boolean, cliPath: string | null, channel: string, "
     "billing: BillingSnapshot, heatmap: HeatmapDay[], callLogs: CallLog[], usageManageUrl: "
     "string, subscribeUrl: string"},
    {"AccountLoginResult",
     "ok: boolean, method: string, message: string, deviceUrl: string | null, deviceCode: string "
     "| null, profile: CliProfile | null, timedOut: boolean"},
    {"SavedAccount",
     "id: string, email: string | null, displayName: string | null, label: string, updatedAt: "
     "string"},
    {"AccountsList", "profiles: SavedAccount[], activeId: string | null"},
    {"AccountQuota",
     "id: string, remainingPercent: number | null, usedPercent: number | null, subscriptionTier: "
     "string | null, resetsAt: string | null, available: boolean"},
    {"AccountQuotaList", "items: AccountQuota[], fetchedAt: string"},
    // Providers: the custom providers, their checks and the import from the other tool.
    {"ProviderEffort", "id: string, name: string, isDefault: boolean"},
    {"ProviderModel",
     "id: string, name: string, contextWindow?: number, supportsVision?: boolean, "
     "supportsVideo?: boolean, efforts?: ProviderEffort[]"},
    {"ProviderHeader", "name: string, value: string"},
    {"ProviderRecord",
     "id: string, model: string, baseUrl: string, name: string, hasApiKey: boolean, apiBackend: "
     "'chat_completions' | 'responses' | 'messages', providerMode: 'generic' | "
     "'vorrel_build_proxy', isDefault: boolean, models: ProviderModel[], efforts: "
     "ProviderEffort[], contextWindow?: number, baseUrlFullPath: boolean, appendPrompt?: string, "
     "supportsVision: boolean, extraHeaders: ProviderHeader[]"},
    {"ProvidersView",
     "providers: ProviderRecord[], defaultModel: string | null, activeSource: 'custom' | "
     "'official', activeProviderId: string | null, configPath: string, agentHome: string, "
     "switchedToIndependent: boolean"},
    {"ProviderTestResult",
     "ok: boolean, latencyMs: number, endpoint: string, status: number | null, errorKind: string "
     "| null, error: string | null"},
    {"ProviderPingResult",
     "ok: boolean, latencyMs: number, endpoint: string, status: number | null, error: string | "
     "null"},
    {"ProviderModelInfo",
     "id: string, ownedBy: string | null, supportsBackendSearch: boolean | null, contextWindow?: "
     "number, supportsVision?: boolean, supportsVideo?: boolean"},
    {"ProviderModelList", "endpoint: string, models: ProviderModelInfo[]"},
    {"ProviderBalance",
     "currency: string, totalBalance: string, grantedBalance: string, toppedUpBalance: string"},
    {"ProviderBalanceResult",
     "kind: 'balance' | 'unsupported', provider: string, endpoint: string, ok: boolean, "
     "latencyMs: number, status?: number, error?: string, errorKind?: string, isAvailable?: "
     "boolean, balances?: ProviderBalance[]"},
    {"ProviderImportItem",
     "sourceId: string, name: string, websiteUrl?: string, category?: string, isCurrent: "
     "boolean, suggestedId: string, model: string, baseUrl: string, apiBackend: string, "
     "hasApiKey: boolean, keyHint?: string, status: 'official' | 'invalid' | 'missing_key' | "
     "'proxy_managed' | 'exists' | 'importable', statusDetail?: string"},
    {"ProviderImportScan",
     "status: 'ok' | 'not_found' | 'error', dbPath?: string, triedPaths: string[], items: "
     "ProviderImportItem[], error?: string"},
    {"ProviderImportFailure", "sourceId: string, reason: string"},
    {"ProviderImportOutcome",
     "imported: number, skipped: number, failed: ProviderImportFailure[], providers?: "
     "ProvidersView"},
    {"ProviderPingAnswer", "class: string, message: string, ok: boolean, status?: number"},
    // Secrets: whether a key is stored and where, never a key.
    {"MaskedSecrets",
     "agentHome: string, defaultModel: string | null, hasOfficialKey: boolean, hasRelayKey: "
     "boolean, hasSttCustomKey: boolean, providerCount: number, relayBaseUrl: string | null, "
     "secretsBackend: 'keychain' | 'file', storeApiKeysInKeychain: boolean, sttCustomKeys: "
     "object"},
    // Models: the auxiliary model slots and the official auxiliary agent.
    {"ModelsAuxSlots",
     "imageDescription: string, webSearch: string, sessionSummary: string, promptSuggestion: "
     "string"},
    {"ModelsAuxOption",
     "id: string, label: string, source: 'auto' | 'official' | 'custom', hint: string"},
    {"ModelsAuxView",
     "slots: ModelsAuxSlots, options: ModelsAuxOption[], sessionDataMode: 'shared' | "
     "'independent', writable: boolean, configPath: string, mainDefault: string, activeSource: "
     "'custom' | 'official', saveVorrelTarget: string | null, saveVorrelLabel: string | null, "
     "saveVorrelReason: string, healthCode: string, visionReady: boolean, mainTextOnly: "
     "boolean, hasOfficialApiKey: boolean"},
    {"OfficialAuxStatus",
     "available: boolean, home: string, model: string, hasCliAuth: boolean, hasApiKey: boolean, "
     "reason: string"},
    // The agent CLI's leader and its server.
    {"LeaderListEntry",
     "pid: number | null, socketPath: string | null, version: string | null, classification?: "
     "string, lockPath?: string, wsUrlSuffix?: string, raw: unknown"},
    {"LeaderStatus",
     "state: string, socketPath: string, socketExists: boolean, socketAgeSecs: number | null, "
     "pid: number | null, version: string | null, classification: string | null, trackedPid: "
     "number | null, cliFound: boolean, cliSupportsLeader: boolean, message: string | null, "
     "leaders: LeaderListEntry[], serveHint: string"},
    {"LeaderList", "leaders: LeaderListEntry[], error?: string"},
    {"LeaderInfo",
     "pid: number | null, socketPath: string | null, lockPath: string | null, version: string | "
     "null, protocolVersion: string | null, classification: string | null, uptimeMs: number | "
     "null, activeToolCalls: number | null, wsUrlSuffix: string | null, unsupported: boolean, "
     "error?: string, raw?: unknown"},
    {"ServeStatus",
     "state: 'error' | 'unsupported' | 'running' | 'stopped', bind: string, remote?: string, "
     "secretMasked?: string, secretLast4?: string, connectionUrl?: string, connectionCli?: "
     "string, connectionCliMasked?: string, secretOnCommandLine?: boolean, pid: number | null, "
     "trackedPid: number | null, portOpen: boolean, cliFound: boolean, cliSupportsServe: "
     "boolean, cliSupportsRemote: boolean, message: string | null"},
    {"ServeTcpProbe",
     "ok: boolean, latencyMs: number | null, error: string | null, target: string"},
    // The session API and its command-line link.
    {"SessionApiCli",
     "supported: boolean, installed: boolean, ours: boolean, matchesRunning: boolean, linkPath: "
     "string, targetPath?: string, desiredTarget: string"},
    {"SessionApiStatus",
     "listening: boolean, url: string | null, tokenFile: string, cli: SessionApiCli"},
    // The mirror.
    {"MirrorStatus",
     "running: boolean, publicUrl: string | null, localPort: number | null, token: string | "
     "null, tokenTail: string | null, clients: number, maxClients: number, phase: 'stopped' | "
     "'starting' | 'local' | 'waiting_tunnel' | 'live' | 'tunnel_dead' | 'error', error: string "
     "| null, readOnly: boolean, allowLan: boolean, lanUrl: string | null"},
    // Chat-platform bridges.
    {"ImChannelInstance",
     "id: string, channel: string, name: string, enabled: boolean, hasCredentials: boolean, "
     "options: unknown, acl: unknown, projectScope: unknown, presenter: string, status: string, "
     "lastError: string | null"},
    {"ImConnectedChannel",
     "channel: string, instanceId: string, name: string, link: 'connected' | 'failed' | "
     "'connecting', linkError: string | null"},
    {"ImBridgeStatus",
     "state: string, enabled: boolean, lifecycle: string, allowRemoteYolo: boolean, "
     "connectedChannels: ImConnectedChannel[], lastError: string | null, mock: boolean, "
     "remoteBridgePath: string, backend: string, restartAttempt: number, nextRetrySecs: number | "
     "null, recoveryPhase: string, errorKind: string | null, rateLimited: boolean"},
    {"ImResilience",
     "backoffCapSecs: number, nextRetrySecs: number, rateGlobal: number, ratePerChat: number, "
     "rateWindowSecs: number, restartAttempt: number"},
    {"ImDoctor",
     "backend: string, channelProtocols: object, channelsSupported: string[], enabledWithCreds: "
     "number, externalAgentConnect: boolean, inProcess: boolean, instances: number, "
     "nodeRemoteBridge: boolean, resilience: ImResilience, scanSupported: string[]"},
    {"ImConnectionTest", "ok: boolean, message: string, mock: boolean"},
    {"ImScanBegin",
     "deviceCode: string, verificationUri: string, intervalSec: number, expireInSec: number, "
     "platform: string"},
    {"ImScanPoll",
     "status: string, appId: string | null, appSecret: string | null, ownerOpenId: string | "
     "null, platform: string | null, error: string | null, verificationUri: string | null, "
     "deviceCode: string | null"},
    // Voice.
    {"VoiceState",
     "active: boolean, mode: 'idle' | 'live' | 'mock', projectPath: string | null, projectId: "
     "string | null, projectName: string | null, mock: boolean, listening: boolean, speaking: "
     "boolean, thinking: boolean, activeTool: string | null, toolStatus: string | null, "
     "keepAgentsOnEnd: boolean, error: string | null, delegatedSessionIds: string[]"},
    {"VoiceStatus", "available: boolean, reason: string | null, authSource: string | null"},
    {"VoiceSttResult",
     "ok: boolean, text: string | null, error: string | null, errorClass: string | null"},
    {"VoiceDictation", "text: string, duration: number | null, language: string | null"},
    // Updates and the reset.
    {"AppUpdateInfo",
     "currentVersion: string, latestVersion: string, updateAvailable: boolean, releaseName: "
     "string | null, htmlUrl: string, publishedAt: string | null, body: string | null, "
     "assetNames: string[], downloadUrl: string | null, downloadName: string | null"},
    {"UpdaterStatus",
     "platformSupported: boolean, pluginEnabled: boolean, channel: string, endpoint: string"},
    {"AppDataReset", "ok: boolean, dataRoot: string, removed: string[], keptSecrets: boolean"},
    // Schedules and automations.
    {"KeepAliveStatus",
     "supported: boolean, enabled: boolean, helperDir: string | null, installedPlist: string | "
     "null, installed: boolean, appPath: string | null, honesty: string"},
    {"AutomationRunnerStatus",
     "running: boolean, lastTickAt: string | null, tickIntervalSecs: number, windowRequired: "
     "boolean, processRequired: boolean, enabledCount: number, keepTrayForSchedules: boolean, "
     "oneshotMode: boolean, honesty: string"},
    {"AutomationFiring",
     "at: string, sessionId: string | null, sending: boolean, lastRunAt: string | null, "
     "nextRunAt: string | null, enabled: boolean"},
    {"Automation",
     "id: string, title: string, prompt: string, enabled: boolean, projectId: string | null, "
     "modelId: string | null, effort: string | null, frequency: string, time: string, weekdays: "
     "number[], notify: string, createdAt: string, updatedAt: string, lastRunAt: string | null, "
     "nextRunAt: string | null, firing?: AutomationFiring"},
    {"WslStatus",
     "available: boolean, wslExe: string | null, distros: unknown[], backendActive: boolean, "
     "probe: unknown, error: string"},
});

constexpr std::array kSettingsPagesResults = std::to_array<ResultInfo>({
    {"account_login", "AccountLoginResult"},
    {"account_login_cancel", "null"},
    {"account_login_submit_code", "null"},
    {"account_logout", "CliProfile"},
    {"account_open_subscribe", "null"},
    {"account_open_usage", "null"},
    {"account_remove", "null"},
    {"account_rename", "SavedAccount"},
    {"account_save_current", "SavedAccount"},
    {"account_status", "AccountStatus"},
    {"account_switch", "CliProfile"},
    {"accounts_list", "AccountsList"},
    {"accounts_quota", "AccountQuotaList"},
    {"app_check_update", "AppUpdateInfo"},
    {"automation_runner_status", "AutomationRunnerStatus"},
    {"automations_list", "Automation[]"},
    {"is_updater_plugin_enabled", "boolean"},
    {"leader_info", "LeaderInfo"},
    {"leader_kill_all", "ok: boolean, state: string, message: string | null"},
    {"leader_list", "LeaderList"},
    {"leader_start", "LeaderStatus"},
    {"leader_status", "LeaderStatus"},
    {"leader_stop", "LeaderStatus"},
    {"mirror_rotate_token", "MirrorStatus"},
    {"mirror_set_allow_lan", "MirrorStatus"},
    {"mirror_set_max_clients", "MirrorStatus"},
    {"mirror_set_read_only", "MirrorStatus"},
    {"mirror_start", "MirrorStatus"},
    {"mirror_status", "MirrorStatus"},
    {"mirror_stop", "MirrorStatus"},
    {"models_aux_apply_save_vorrel", "ModelsAuxView"},
    {"models_aux_get", "ModelsAuxView"},
    {"models_aux_reset_defaults", "ModelsAuxView"},
    {"models_aux_set", "ModelsAuxView"},
    {"official_aux_ensure_home", "string"},
    {"official_aux_status", "OfficialAuxStatus"},
    {"provider_ping", "ProviderPingAnswer"},
    {"providers_activate", "ProvidersView"},
    {"providers_balance", "ProviderBalanceResult"},
    {"providers_cc_switch_import", "ProviderImportOutcome"},
    {"providers_cc_switch_scan", "ProviderImportScan"},
    {"providers_list", "ProvidersView"},
    {"providers_list_models", "ProviderModelList"},
    {"providers_ping", "ProviderPingResult"},
    {"providers_remove", "ProvidersView"},
    {"providers_set_default", "ProvidersView"},
    {"providers_test_model", "ProviderTestResult"},
    {"providers_upsert", "ProvidersView"},
    {"remote_im_bridge_reload", "ImBridgeStatus"},
    {"remote_im_bridge_set_config", "ImBridgeStatus"},
    {"remote_im_bridge_start", "ImBridgeStatus"},
    {"remote_im_bridge_status", "ImBridgeStatus"},
    {"remote_im_bridge_stop", "ImBridgeStatus"},
    {"remote_im_delete_instance", "null"},
    {"remote_im_doctor", "ImDoctor"},
    {"remote_im_list_instances", "ImChannelInstance[]"},
    {"remote_im_save_instance", "ImChannelInstance"},
    {"remote_im_scan_begin", "ImScanBegin"},
    {"remote_im_scan_poll", "ImScanPoll"},
    {"remote_im_test_connection", "ImConnectionTest"},
    {"reset_app_data", "AppDataReset"},
    {"schedules_launch_agent_reveal_helper", "string"},
    {"schedules_launch_agent_set_enabled", "KeepAliveStatus"},
    {"schedules_launch_agent_status", "KeepAliveStatus"},
    {"secrets_get_masked", "MaskedSecrets"},
    {"secrets_set", "null"},
    {"serve_start", "ServeStatus"},
    {"serve_status", "ServeStatus"},
    {"serve_stop", "ServeStatus"},
    {"serve_tcp_probe", "ServeTcpProbe"},
    {"session_api_install_cli", "SessionApiStatus"},
    {"session_api_remove_cli", "SessionApiStatus"},
    {"session_api_reveal_cli_link", "string"},
    {"session_api_reveal_token_file", "string"},
    {"session_api_status", "SessionApiStatus"},
    {"updater_status", "UpdaterStatus"},
    {"voice_dictation_transcribe", "VoiceDictation"},
    {"voice_invoke_tool", "string"},
    {"voice_start", "VoiceState"},
    {"voice_state", "VoiceState"},
    {"voice_status", "VoiceStatus"},
    {"voice_stop", "VoiceState"},
    {"voice_transcribe", "VoiceSttResult"},
    {"wsl_status", "WslStatus"},
});

}  // namespace

CatalogGroup settings_pages_group() {
  static const Tables tables = [] {
    Tables t;
    t.rows(kSettingsPagesRecords, kSettingsPagesResults);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
