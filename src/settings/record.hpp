#pragma once
// `AppSettings`: the application's one settings record, its two default sets, its reading from
// JSON (keyed object or positional array) and its writing back as JSON.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_catalog.hpp"
#include "core/json.hpp"
#include "core/record_read.hpp"

namespace vorrel::settings {

struct ProjectSpaceRecord {
  static constexpr std::string_view kRecordName = "ProjectSpace";
  std::string id;
  std::string name;
  bool operator==(const ProjectSpaceRecord&) const = default;
  // In their positional and written order; both required.
  static constexpr auto fields() {
    using R = ProjectSpaceRecord;
    return std::tuple{core::records::field("id", &R::id), core::records::field("name", &R::name)};
  }
};

// Member initialisers are the per-key defaults: what a field becomes when its key is absent from
// an object being read. `defaults()` is the fresh record used when there is no usable file.
struct AppSettings {
  static constexpr std::string_view kRecordName = "AppSettings";
  // What the page sends as `settings_set`'s record: the record it reads.
  static constexpr std::string_view arg_type = kRecordName;
  static constexpr std::size_t kFieldCount = 86;

  std::string theme;  // required
  std::string locale = "system";
  bool locale_follow_system_migrated = false;
  std::string session_data_mode;  // required
  std::optional<std::string> manual_cli_path;
  std::string cli_backend = "native";
  std::optional<std::string> wsl_distro;
  std::optional<std::string> wsl_cli_path;
  std::string permission_policy;  // required
  std::optional<std::string> model_id;
  std::optional<std::string> effort;
  std::string mode;              // required
  bool onboarding_done = false;  // required
  bool setup_skipped = false;    // required
  bool setup_wizard_completed = false;
  bool auth_setup_deferred = false;
  std::string default_open_target = "finder";
  // Where a model, mode or policy chosen in a composer is kept: for every chat unless the user
  // narrows it to a project or a chat (a stored choice stays as stored).
  std::string composer_prefs_scope = "global";
  std::optional<std::string> acp_server_addr;
  std::uint32_t max_concurrent_agents = 8;
  std::uint32_t agent_idle_minutes = 30;
  bool pool_size_migrated = false;
  std::uint32_t stream_stall_seconds = 600;
  bool stream_stall_default_migrated = false;
  bool store_api_keys_in_keychain = false;
  std::string sandbox_profile = "workspace";
  bool experimental_memory = false;
  std::string compaction_mode = "summary";
  std::string compaction_detail = "verbose";
  bool two_pass_compaction_enabled = false;
  std::optional<std::uint32_t> max_agent_turns;
  std::string background_wait_policy = "wait";
  std::uint32_t background_wait_timeout_sec = 600;
  bool include_partial_messages = false;
  bool disable_web_search = false;
  bool official_aux_inject = true;
  bool official_aux_with_user_mcp = false;
  bool no_ask_user = false;
  std::vector<std::string> disallowed_tools;
  std::vector<std::string> allowed_tools;
  bool todo_gate_enabled = false;
  std::uint32_t todo_gate_max_fires_per_prompt = 3;
  bool reopen_last_session = false;
  std::optional<std::string> last_session_id;
  std::optional<std::string> last_project_id;
  std::vector<std::string> sidebar_collapsed_project_ids;
  bool sidebar_other_sessions_open = true;
  std::vector<ProjectSpaceRecord> project_spaces;
  std::optional<std::string> active_project_space_id;
  std::map<std::string, std::string> project_space_by_id;
  bool startup_new_chat_default_migrated = false;
  bool effort_default_migrated = false;
  bool official_model_default_migrated = false;
  bool official_effort_xhigh_migrated = false;
  bool official_effort_xhigh_rows_migrated = false;
  bool workflows_default_migrated = false;
  bool plan_enabled = true;
  bool subagents_enabled = true;
  bool subagent_worktree_snapshot_enabled = false;
  bool auto_wake_enabled = false;
  bool workflows_enabled = true;
  std::string preferred_agent;
  std::string agent_profile_path;
  std::string agents_json;
  bool use_leader = false;
  std::vector<std::string> ssh_watch_aliases;
  std::string voice_id = "eve";
  bool close_to_tray = true;
  bool keep_tray_for_schedules = true;
  bool schedules_launch_agent = false;
  bool launch_at_login = false;
  bool notify_on_turn_done = true;
  bool notify_on_permission = true;
  bool voice_dictation_auto_send = false;
  bool voice_keep_agents_on_end = true;
  std::string stt_engine = "official";
  std::optional<std::string> stt_custom_base_url;
  std::optional<std::string> stt_custom_model;
  std::optional<std::string> stt_custom_language;
  std::string stt_zh_script = "auto";
  std::string proxy_mode = "system";
  std::optional<std::string> proxy_url;
  std::optional<std::string> proxy_no_proxy;
  bool allow_unverified_cli_install = false;
  std::optional<bool> last_cli_checksum_verified;
  std::uint32_t audit_ledger_retention_days = 0;

  bool operator==(const AppSettings&) const = default;

  // The keys in their stored and positional order, and how each is written and read: a field
  // written always is required unless it reads as its default when absent (`or_default`), one
  // written as null when unset is required in the positional form only, and one left out when
  // unset or empty is never required.
  static constexpr auto fields() {
    using R = AppSettings;
    using namespace core::records;
    return std::tuple{
        field("theme", &R::theme),
        or_default(field("locale", &R::locale)),
        or_default(field("localeFollowSystemMigrated", &R::locale_follow_system_migrated)),
        field("sessionDataMode", &R::session_data_mode),
        field("manualCliPath", &R::manual_cli_path),
        or_default(field("cliBackend", &R::cli_backend)),
        omitted_field("wslDistro", &R::wsl_distro),
        omitted_field("wslCliPath", &R::wsl_cli_path),
        field("permissionPolicy", &R::permission_policy),
        field("modelId", &R::model_id),
        field("effort", &R::effort),
        field("mode", &R::mode),
        field("onboardingDone", &R::onboarding_done),
        field("setupSkipped", &R::setup_skipped),
        or_default(field("setupWizardCompleted", &R::setup_wizard_completed)),
        or_default(field("authSetupDeferred", &R::auth_setup_deferred)),
        or_default(field("defaultOpenTarget", &R::default_open_target)),
        or_default(field("composerPrefsScope", &R::composer_prefs_scope)),
        omitted_field("acpServerAddr", &R::acp_server_addr),
        or_default(field("maxConcurrentAgents", &R::max_concurrent_agents)),
        or_default(field("agentIdleMinutes", &R::agent_idle_minutes)),
        or_default(field("poolSizeMigrated", &R::pool_size_migrated)),
        or_default(field("streamStallSeconds", &R::stream_stall_seconds)),
        or_default(field("streamStallDefaultMigrated", &R::stream_stall_default_migrated)),
        or_default(field("storeApiKeysInKeychain", &R::store_api_keys_in_keychain)),
        or_default(field("sandboxProfile", &R::sandbox_profile)),
        or_default(field("experimentalMemory", &R::experimental_memory)),
        or_default(field("compactionMode", &R::compaction_mode)),
        or_default(field("compactionDetail", &R::compaction_detail)),
        or_default(field("twoPassCompactionEnabled", &R::two_pass_compaction_enabled)),
        omitted_field("maxAgentTurns", &R::max_agent_turns),
        or_default(field("backgroundWaitPolicy", &R::background_wait_policy)),
        or_default(field("backgroundWaitTimeoutSec", &R::background_wait_timeout_sec)),
        or_default(field("includePartialMessages", &R::include_partial_messages)),
        or_default(field("disableWebSearch", &R::disable_web_search)),
        or_default(field("officialAuxInject", &R::official_aux_inject)),
        or_default(field("officialAuxWithUserMcp", &R::official_aux_with_user_mcp)),
        or_default(field("noAskUser", &R::no_ask_user)),
        omitted_field("disallowedTools", &R::disallowed_tools),
        omitted_field("allowedTools", &R::allowed_tools),
        or_default(field("todoGateEnabled", &R::todo_gate_enabled)),
        or_default(field("todoGateMaxFiresPerPrompt", &R::todo_gate_max_fires_per_prompt)),
        or_default(field("reopenLastSession", &R::reopen_last_session)),
        omitted_field("lastSessionId", &R::last_session_id),
        omitted_field("lastProjectId", &R::last_project_id),
        omitted_field("sidebarCollapsedProjectIds", &R::sidebar_collapsed_project_ids),
        or_default(field("sidebarOtherSessionsOpen", &R::sidebar_other_sessions_open)),
        omitted_field("projectSpaces", &R::project_spaces),
        omitted_field("activeProjectSpaceId", &R::active_project_space_id),
        omitted_field("projectSpaceById", &R::project_space_by_id),
        or_default(field("startupNewChatDefaultMigrated", &R::startup_new_chat_default_migrated)),
        or_default(field("effortDefaultMigrated", &R::effort_default_migrated)),
        or_default(field("officialModelDefaultMigrated", &R::official_model_default_migrated)),
        or_default(field("officialEffortXhighMigrated", &R::official_effort_xhigh_migrated)),
        or_default(
            field("officialEffortXhighRowsMigrated", &R::official_effort_xhigh_rows_migrated)),
        or_default(field("workflowsDefaultMigrated", &R::workflows_default_migrated)),
        or_default(field("planEnabled", &R::plan_enabled)),
        or_default(field("subagentsEnabled", &R::subagents_enabled)),
        or_default(
            field("subagentWorktreeSnapshotEnabled", &R::subagent_worktree_snapshot_enabled)),
        or_default(field("autoWakeEnabled", &R::auto_wake_enabled)),
        or_default(field("workflowsEnabled", &R::workflows_enabled)),
        or_default(field("preferredAgent", &R::preferred_agent)),
        or_default(field("agentProfilePath", &R::agent_profile_path)),
        or_default(field("agentsJson", &R::agents_json)),
        or_default(field("useLeader", &R::use_leader)),
        omitted_field("sshWatchAliases", &R::ssh_watch_aliases),
        or_default(field("voiceId", &R::voice_id)),
        or_default(field("closeToTray", &R::close_to_tray)),
        or_default(field("keepTrayForSchedules", &R::keep_tray_for_schedules)),
        or_default(field("schedulesLaunchAgent", &R::schedules_launch_agent)),
        or_default(field("launchAtLogin", &R::launch_at_login)),
        or_default(field("notifyOnTurnDone", &R::notify_on_turn_done)),
        or_default(field("notifyOnPermission", &R::notify_on_permission)),
        or_default(field("voiceDictationAutoSend", &R::voice_dictation_auto_send)),
        or_default(field("voiceKeepAgentsOnEnd", &R::voice_keep_agents_on_end)),
        or_default(field("sttEngine", &R::stt_engine)),
        omitted_field("sttCustomBaseUrl", &R::stt_custom_base_url),
        omitted_field("sttCustomModel", &R::stt_custom_model),
        omitted_field("sttCustomLanguage", &R::stt_custom_language),
        or_default(field("sttZhScript", &R::stt_zh_script)),
        or_default(field("proxyMode", &R::proxy_mode)),
        omitted_field("proxyUrl", &R::proxy_url),
        omitted_field("proxyNoProxy", &R::proxy_no_proxy),
        or_default(field("allowUnverifiedCliInstall", &R::allow_unverified_cli_install)),
        omitted_field("lastCliChecksumVerified", &R::last_cli_checksum_verified),
        or_default(field("auditLedgerRetentionDays", &R::audit_ledger_retention_days))};
  }

  // The fresh record: every migration flag set, `modelId` "vorrel-4.6", `effort` "xhigh",
  // `closeToTray` false, `schedulesLaunchAgent` true.
  static AppSettings defaults();

  // Position 0..85 of a JSON key (exact, case-sensitive), or nothing for a key to ignore.
  static std::optional<std::size_t> field_index(std::string_view key);
  static std::string_view key_at(std::size_t index);

  // A parsed value: an object in the keyed form, an array in the positional form. A parsed value
  // holds one member per name, so no duplicate can be seen here.
  static std::expected<AppSettings, std::string> from_json(const core::json::Json& value);
  // The whole text of one JSON value. Sees every member as written, so a repeated known key
  // fails with "duplicate field `KEY`". Syntax errors carry their line and column.
  static std::expected<AppSettings, std::string> from_text(std::string_view text);

  // Members in declaration order with the null and omission rules of the written form.
  core::json::OrderedJson to_ordered_json() const;
  // The compact text (no white space).
  std::string to_json() const;
  // The store's pretty text (two-space indent, no final line break).
  std::string to_pretty_json() const;
};

// Sets each field named by a key of `patch` from its value, read as the record's reader reads
// that key; null gives a key that is not required its default, as a whole record without the key
// does. Refuses, naming it, the first key the record has no field for and the first value its
// field cannot take; `record` is then unchanged.
std::expected<void, std::string> apply_settings_patch(
    AppSettings& record, const std::map<std::string, core::json::OrderedJson>& patch);

// The records the settings commands answer and take, described from the record's own key table in
// the event catalogue's type language: "AppSettings" as `to_ordered_json` writes it ("key?:" for
// a key it may leave out, "| null" where it writes null), "AppSettingsPatch" as
// `apply_settings_patch` reads it (every key optional; null wherever it gives the key's default),
// and "ProjectSpace", an entry of `projectSpaces`. The commands' answers are declared by the
// command table from the records their bodies answer; the patch, an argument, only here.
std::span<const core::events::RecordInfo> settings_records();

// The longest texts a saved record takes: ids, names, enumerations and paths; addresses; a
// list's or map's texts together (each entry within the id limit); the agents' JSON as sent.
inline constexpr std::size_t kMaxSettingsIdBytes = 4096;
inline constexpr std::size_t kMaxSettingsUrlBytes = 8192;
inline constexpr std::size_t kMaxSettingsListBytes = 256 * 1024;
inline constexpr std::size_t kMaxSettingsLongTextBytes = 1024 * 1024;

// Refuses, naming the field and its limit, `text` when it is longer than the field `key` takes.
// Records that keep a settings value elsewhere (a chat's or a project's model) hold it to this.
std::expected<void, std::string> check_settings_text(std::string_view key, std::string_view text);

// Refuses, naming the field and its limit, the first text of `record` that is longer than its
// field takes. Every field is looked at, changed or not: the settings file's writer calls this
// before each write, whatever command wrote the record.
std::expected<void, std::string> check_text_limits(const AppSettings& record);

// Sets each field holding a text past its limit as if its key were absent from the file (a
// required key takes the fresh record's value) and answers the keys so set. The settings file's
// reader calls this, so that a value stored before the limits held never blocks a later save.
std::vector<std::string> drop_overlong_texts(AppSettings& record);

}  // namespace vorrel::settings
