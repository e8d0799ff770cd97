/*
 * Holds the catalog rows of the settings pages: one table gives the shape of each record as text,
 * the other the type that each command answers with. The two meet by name, as models_aux_get
 * answers ModelsAuxView, whose row names ModelsAuxSlots and ModelsAuxOption in turn. Both tables
 * are compile-time constants private to the file, and settings_pages_group hands them on as one
 * group. A long shape is split over adjacent literals that the compiler joins with nothing
 * between, so the space at a break, as in "isCurrent: " before "boolean", has to stay.
 */
#include <array>

#include "core/results/groups.hpp"

namespace vorrel::core::events {

namespace {

// Records one line each, grouped by area; results one line a command, in name order.
constexpr std::array kSettingsPagesRecords = std::to_array<RecordInfo>({
    // Providers: the custom providers, their checks and the import from the other tool.
    {"ProviderImportItem",
     "sourceId: string, name: string, websiteUrl?: string, category?: string, isCurrent: "
     "boolean, suggestedId: string, model: string, baseUrl: string, apiBackend: string, "
     "hasApiKey: boolean, keyHint?: string, status: 'official' | 'invalid' | 'missing_key' | "
     "'proxy_managed' | 'exists' | 'importable', statusDetail?: string"},
    {"ProviderImportScan",
     "status: 'ok' | 'not_found' | 'error', dbPath?: string, triedPaths: string[], items: "
     "ProviderImportItem[], error?: string"},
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
    // Updates and the reset.
    {"AppDataReset", "ok: boolean, dataRoot: string, removed: string[], keptSecrets: boolean"},
    // Schedules and automations.
    {"WslStatus",
     "available: boolean, wslExe: string | null, distros: unknown[], backendActive: boolean, "
     "probe: unknown, error: string"},
});

// The second text is the answer's type: a record name, a record name with [] for a list, or a
// plain type such as string or null. So remote_im_list_instances answers ImChannelInstance[],
// while remote_im_save_instance answers one ImChannelInstance. These are plain strings, so the
// compiler does not notice a name that no longer matches its row above. std::to_array counts the
// rows itself, so a new command needs no size raised.
constexpr std::array kSettingsPagesResults = std::to_array<ResultInfo>({
    {"models_aux_apply_save_vorrel", "ModelsAuxView"},
    {"models_aux_get", "ModelsAuxView"},
    {"models_aux_reset_defaults", "ModelsAuxView"},
    {"models_aux_set", "ModelsAuxView"},
    {"official_aux_ensure_home", "string"},
    {"official_aux_status", "OfficialAuxStatus"},
    {"providers_cc_switch_scan", "ProviderImportScan"},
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
    {"secrets_get_masked", "MaskedSecrets"},
    {"secrets_set", "null"},
    {"wsl_status", "WslStatus"},
});

}  // namespace

// Records and results go in by one call, so the group carries a command's answer type together
// with the record rows it names. The input is the constants above, so the content does not depend
// on when the function is called.
CatalogGroup settings_pages_group() {
  // Filled on the first call and kept for the rest of the run. The language makes other threads
  // that arrive meanwhile wait for the lambda to finish, so no caller sees a half-filled table.
  static const Tables tables = [] {
    Tables t;
    t.rows(kSettingsPagesRecords, kSettingsPagesResults);
    return t;
  }();
  // The return type differs from the type of the static, so a CatalogGroup is made from the tables
  // here at each call.
  return tables;
}

}  // namespace vorrel::core::events
