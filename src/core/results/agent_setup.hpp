/*
 * Describes, as plain structs, what the agent options, hooks, plugins, skills, MCP and automation
 * features hand to the page. Each complete record has a static fields() function that pairs the
 * page's keys with member pointers, so a struct and its outside form stand together and have to be
 * changed together. An absent optional is null under field and loses its key under omitted_field,
 * while one_of ties a text to a list of words. Views of the agent's config.toml share a base that
 * supplies their first entries. At the end, event kinds bind three payload types to their event
 * names.
 */
#pragma once
// The records and events of agent options, hooks, plugins, skills, MCP servers and their
// sign-in, and automations, as the page reads them (core/record.hpp).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/event_kind.hpp"
#include "core/record.hpp"

namespace vorrel::core::records {

// ---- Automations -------------------------------------------------------------------------

// A run taken by a process but not yet finished: written when the slot is claimed and cleared
// once the prompt has gone out (or the run has been given up). `sending` is set just before the
// prompt is handed to the agent, so a run found with it set may have reached the agent already.
// The bookkeeping the claim replaced is kept to put back when the run fails.
struct AutomationFiring {
  // The struct's name as text. It is written by hand, so it does not follow a rename of the struct
  // by itself.
  static constexpr std::string_view kRecordName = "AutomationFiring";
  // Starts at the clock's epoch, not at the current time, so a claim has to set it.
  std::chrono::system_clock::time_point at{};
  std::optional<std::string> session_id;
  bool sending = false;
  // From here on the members hold last_run_at, next_run_at and enabled of the Automation as they
  // were before the claim. Undoing a failed run means copying these three back; a time that was
  // absent has to become absent again.
  std::optional<std::chrono::system_clock::time_point> last_run_at;
  std::optional<std::chrono::system_clock::time_point> next_run_at;
  bool enabled = true;

  // Automation's defaulted comparison includes `firing` and so needs this operator; without it the
  // outer one would be deleted.
  bool operator==(const AutomationFiring&) const = default;
  // Each entry pairs the page's key with the member that holds the value. Nothing derives one name
  // from the other (session_id, "sessionId"), and a new member is not part of the record until it
  // gets an entry here.
  static constexpr auto fields() {
    using R = AutomationFiring;
    return std::tuple{field("at", &R::at),
                      field("sessionId", &R::session_id),
                      field("sending", &R::sending),
                      field("lastRunAt", &R::last_run_at),
                      field("nextRunAt", &R::next_run_at),
                      field("enabled", &R::enabled)};
  }
};

// A scheduled prompt, as `automations.json` stores it and the page reads it: absent values as
// null, `firing` only while a run is in progress.
struct Automation {
  static constexpr std::string_view kRecordName = "Automation";
  std::string id;
  std::string title;
  std::string prompt;
  bool enabled = true;
  std::optional<std::string> project_id;
  std::optional<std::string> model_id;
  std::optional<std::string> effort;
  // The frequency and the time of day are kept as text, with a daily run at "09:00" as the
  // default. This struct checks neither.
  std::string frequency = "daily";
  std::string time = "09:00";
  std::vector<std::uint8_t> weekdays;
  std::string notify = "all";
  // Both stamps start at the clock's epoch, so a new automation needs them set. Unlike the two run
  // times below, they cannot be absent.
  std::chrono::system_clock::time_point created_at{};
  std::chrono::system_clock::time_point updated_at{};
  std::optional<std::chrono::system_clock::time_point> last_run_at;
  std::optional<std::chrono::system_clock::time_point> next_run_at;
  // Readers that do not know the key ignore it.
  std::optional<AutomationFiring> firing;

  // Compares every member, updated_at and `firing` included, so automations that differ only in
  // their bookkeeping are unequal.
  bool operator==(const Automation&) const = default;
  // `firing` is the one entry that disappears when absent: an idle automation has 15 keys and a
  // run in progress adds a sixteenth. The other optionals stay as null, for example "projectId":
  // null.
  static constexpr auto fields() {
    using R = Automation;
    return std::tuple{field("id", &R::id),
                      field("title", &R::title),
                      field("prompt", &R::prompt),
                      field("enabled", &R::enabled),
                      field("projectId", &R::project_id),
                      field("modelId", &R::model_id),
                      field("effort", &R::effort),
                      field("frequency", &R::frequency),
                      field("time", &R::time),
                      field("weekdays", &R::weekdays),
                      field("notify", &R::notify),
                      field("createdAt", &R::created_at),
                      field("updatedAt", &R::updated_at),
                      field("lastRunAt", &R::last_run_at),
                      field("nextRunAt", &R::next_run_at),
                      omitted_field("firing", &R::firing)};
  }
};

// State of the automation runner. A default-made one says: not running, no tick yet, no window
// needed, but a process needed.
struct AutomationRunnerStatus {
  static constexpr std::string_view kRecordName = "AutomationRunnerStatus";
  bool running = false;
  // Already text, while Automation holds its times as time points, so the time has to be formatted
  // before it is stored here. Null when there is none.
  std::optional<std::string> last_tick_at;
  std::int64_t tick_interval_secs = 0;
  bool window_required = false;
  bool process_required = true;
  std::int64_t enabled_count = 0;
  bool keep_tray_for_schedules = false;
  bool oneshot_mode = false;
  std::string honesty;
  static constexpr auto fields() {
    using R = AutomationRunnerStatus;
    return std::tuple{field("running", &R::running),
                      field("lastTickAt", &R::last_tick_at),
                      field("tickIntervalSecs", &R::tick_interval_secs),
                      field("windowRequired", &R::window_required),
                      field("processRequired", &R::process_required),
                      field("enabledCount", &R::enabled_count),
                      field("keepTrayForSchedules", &R::keep_tray_for_schedules),
                      field("oneshotMode", &R::oneshot_mode),
                      field("honesty", &R::honesty)};
  }
};

// The login keep-alive of the schedules.
struct KeepAliveStatus {
  static constexpr std::string_view kRecordName = "KeepAliveStatus";
  // Default-made, the keep-alive counts as supported but is neither switched on nor installed.
  bool supported = true;
  bool enabled = false;
  std::optional<std::string> helper_dir;
  std::optional<std::string> installed_plist;
  // Separate from `enabled`, so the record can say that the keep-alive is switched on but not
  // installed, or the reverse.
  bool installed = false;
  std::optional<std::string> app_path;
  std::string honesty;
  // The three optional paths are sent as null when absent, so the record has the same 7 keys each
  // time.
  static constexpr auto fields() {
    using R = KeepAliveStatus;
    return std::tuple{
        field("supported", &R::supported),  field("enabled", &R::enabled),
        field("helperDir", &R::helper_dir), field("installedPlist", &R::installed_plist),
        field("installed", &R::installed),  field("appPath", &R::app_path),
        field("honesty", &R::honesty)};
  }
};

// Payload of kAutomationRan: names the automation and the new session its prompt went into. The
// title travels along, so a listener can show the run without looking the automation up.
struct AutomationRan {
  std::string automation_id;
  std::string title;
  std::string session_id;
  bool oneshot = false;
  static constexpr auto fields() {
    using R = AutomationRan;
    return std::tuple{field("automationId", &R::automation_id), field("title", &R::title),
                      field("sessionId", &R::session_id), field("oneshot", &R::oneshot)};
  }
};

// Payload of kAutomationError. It has the keys of AutomationRan except for "error" in place of
// "sessionId", so a listener can treat the id, the title and the oneshot flag of both events
// alike.
struct AutomationError {
  std::string automation_id;
  std::string title;
  std::string error;
  bool oneshot = false;
  static constexpr auto fields() {
    using R = AutomationError;
    return std::tuple{field("automationId", &R::automation_id), field("title", &R::title),
                      field("error", &R::error), field("oneshot", &R::oneshot)};
  }
};

// ---- Hooks -------------------------------------------------------------------------------

struct HookEntry {
  static constexpr std::string_view kRecordName = "HookEntry";
  std::string name;
  std::string path;
  std::string scope;  // "user" or "project"
  std::string kind;   // "dir" or "file"
  std::string ext;
  // 0 is also the default, so a size that was not filled in looks like that of an empty file.
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  static constexpr auto fields() {
    using R = HookEntry;
    return std::tuple{field("name", &R::name),       field("path", &R::path),
                      field("scope", &R::scope),     field("kind", &R::kind),
                      field("ext", &R::ext),         field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms)};
  }
};

// A hooks folder: where it is and whose it is ("user" or "project").
struct HooksDir {
  static constexpr std::string_view kRecordName = "HooksDir";
  std::string path;
  std::string scope;
  static constexpr auto fields() {
    return std::tuple{field("path", &HooksDir::path), field("scope", &HooksDir::scope)};
  }
};

// Gives the hooks together with their folders. When `hooks` is empty, the exists flags tell a
// folder without hooks from a folder that is not there.
struct HooksListing {
  static constexpr std::string_view kRecordName = "HooksListing";
  std::vector<HookEntry> hooks;
  std::string user_dir;
  bool user_dir_exists = false;
  // Both set when a project was named.
  std::optional<std::string> project_dir;
  // Three states: left out when no project was named, false when the named project has no hooks
  // folder, true when it has one.
  std::optional<bool> project_dir_exists;
  std::optional<std::string> docs_path;
  // With no project and no docs path the record is just "hooks", "userDir" and "userDirExists";
  // the other three keys are missing, not null.
  static constexpr auto fields() {
    using R = HooksListing;
    return std::tuple{field("hooks", &R::hooks),
                      field("userDir", &R::user_dir),
                      field("userDirExists", &R::user_dir_exists),
                      omitted_field("projectDir", &R::project_dir),
                      omitted_field("projectDirExists", &R::project_dir_exists),
                      omitted_field("docsPath", &R::docs_path)};
  }
};

// Outcome of running one hook. `ok`, `refused` and timed_out are separate flags that start false,
// so a default-made result reads as failed without a cause until the flag that applies is set.
struct HookRunResult {
  static constexpr std::string_view kRecordName = "HookRunResult";
  bool ok = false;
  bool refused = false;
  bool timed_out = false;
  // 0 is a real exit code, so a run that gave none needs the absent state; the key is then left
  // out.
  std::optional<std::int32_t> exit_code;
  // stdout and stderr are macros of the C library and cannot safely name members, hence the
  // suffix. The page's keys are still "stdout" and "stderr".
  std::string stdout_text;
  std::string stderr_text;
  std::uint64_t duration_ms = 0;
  std::string path;
  std::string scope;
  // In seconds, while duration_ms is in milliseconds: a hook that used up the default limit of 5
  // shows a duration of about 5000.
  std::uint64_t timeout_secs = 5;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  static constexpr auto fields() {
    using R = HookRunResult;
    return std::tuple{field("ok", &R::ok),
                      field("refused", &R::refused),
                      field("timedOut", &R::timed_out),
                      omitted_field("exitCode", &R::exit_code),
                      field("stdout", &R::stdout_text),
                      field("stderr", &R::stderr_text),
                      field("durationMs", &R::duration_ms),
                      field("path", &R::path),
                      field("scope", &R::scope),
                      field("timeoutSecs", &R::timeout_secs),
                      omitted_field("reason", &R::reason),
                      omitted_field("message", &R::message)};
  }
};

// ---- MCP sign-in -------------------------------------------------------------------------

struct McpOAuthStart {
  static constexpr std::string_view kRecordName = "McpOAuthStart";
  // Starts true, unlike the flag of HookRunResult, so a failed start has to clear it. There is no
  // error member; `message` is the place for words.
  bool ok = true;
  std::string server;
  std::string auth_url;
  std::string redirect_uri;
  std::string message;
  static constexpr auto fields() {
    using R = McpOAuthStart;
    return std::tuple{field("ok", &R::ok), field("server", &R::server),
                      field("authUrl", &R::auth_url), field("redirectUri", &R::redirect_uri),
                      field("message", &R::message)};
  }
};

// The vocabulary of McpOAuthStatus::phase, tied to it in that struct's fields().
inline constexpr std::string_view kOAuthPhases[] = {"idle", "pending", "success", "error"};

// State of a server's sign-in. `ok` and `phase` are independent, so a record can have `ok` true
// and still carry the phase "error" with an error text.
struct McpOAuthStatus {
  static constexpr std::string_view kRecordName = "McpOAuthStatus";
  bool ok = true;
  std::string server;
  // Starts empty, which is not one of kOAuthPhases, so it has to be set; "idle" is not the
  // default.
  std::string phase;
  std::string message;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = McpOAuthStatus;
    return std::tuple{field("ok", &R::ok), field("server", &R::server),
                      one_of(field("phase", &R::phase), kOAuthPhases),
                      field("message", &R::message), omitted_field("error", &R::error)};
  }
};

// Words for PluginAuthStatus::method. "none" has to stay among them, since it is that member's
// default.
inline constexpr std::string_view kPluginAuthMethods[] = {"oauth1", "oauth2", "bearer", "none"};

// A plugin server's own sign-in, as its script reports it.
struct PluginAuthStatus {
  static constexpr std::string_view kRecordName = "PluginAuthStatus";
  std::string server;
  // Free text that may be null, in contrast to `method`, which is held to a list and has the word
  // "none" for the empty case.
  std::optional<std::string> auth_kind;
  bool authorized = false;
  std::string username;
  std::string method = "none";
  std::string shortest_path;
  std::string plugin_root;
  bool has_cli = false;
  // Its key is left out when absent, while an absent auth_kind is sent as null, so a reader of
  // this record meets both forms.
  std::optional<std::string> callback;
  static constexpr auto fields() {
    using R = PluginAuthStatus;
    return std::tuple{field("server", &R::server),
                      field("authKind", &R::auth_kind),
                      field("authorized", &R::authorized),
                      field("username", &R::username),
                      one_of(field("method", &R::method), kPluginAuthMethods),
                      field("shortestPath", &R::shortest_path),
                      field("pluginRoot", &R::plugin_root),
                      field("hasCli", &R::has_cli),
                      omitted_field("callback", &R::callback)};
  }
};

// ---- Agent options: the configuration file ----------------------------------------------

inline constexpr std::string_view kSessionDataModes[] = {"shared", "independent"};

// The agent's configuration text, secrets masked, for the read-only viewer.
struct AgentConfigText {
  static constexpr std::string_view kRecordName = "AgentConfigText";
  std::string path;
  // Tells a missing file from an empty one, since `text` can be empty in both cases.
  bool exists = false;
  // Has to be one of kSessionDataModes. It starts empty, which is not in that list, so it must be
  // filled in.
  std::string mode;
  std::string vorrel_home;
  std::string text;
  std::vector<std::string> sections;
  // A flag of its own, because the text alone does not show that it was cut.
  bool truncated = false;
  static constexpr auto fields() {
    using R = AgentConfigText;
    return std::tuple{field("path", &R::path),
                      field("exists", &R::exists),
                      one_of(field("mode", &R::mode), kSessionDataModes),
                      field("vorrelHome", &R::vorrel_home),
                      field("text", &R::text),
                      field("sections", &R::sections),
                      field("truncated", &R::truncated)};
  }
};

// The header every option view of the agent home's config.toml starts with; a view derives
// from it and lists `header_fields<View>()` first.
struct AgentHomeView {
  std::string path;
  std::string vorrel_home;
  std::string mode;
  // This flag and the next start false, so a view that was not filled in offers neither a file nor
  // the right to write one.
  bool writable = false;
  bool file_exists = false;
  // Takes the deriving view as R and returns the five shared entries for it to put in front of its
  // own. The base has neither fields() nor a record name, so it is not a record by itself.
  template <class R>
  static constexpr auto header_fields() {
    // The template arguments are spelled out because &R::path names an inherited member and so has
    // the type std::string AgentHomeView::*. Left to deduction, the entry would belong to the
    // base. With R given, the pointer converts to one of the view, and the header entries have the
    // same owner type as the view's own.
    return std::tuple{field<R, std::string>("path", &R::path),
                      field<R, std::string>("vorrelHome", &R::vorrel_home),
                      one_of(field<R, std::string>("mode", &R::mode), kSessionDataModes),
                      field<R, bool>("writable", &R::writable),
                      field<R, bool>("fileExists", &R::file_exists)};
  }
};

// The agent option editor's switches, each null while the file does not set it.
struct AgentConfigEditView : AgentHomeView {
  static constexpr std::string_view kRecordName = "AgentConfigEditView";
  std::optional<std::string> permission_mode;
  // In C++, testing one of these directly asks whether the key is set, not whether the switch is
  // on: an optional that holds false still tests as true. Read the value itself, or use value_or
  // with the wanted default.
  std::optional<bool> yolo, subagents_enabled, memory_enabled, workflows_enabled, auto_wake_enabled,
      two_pass_compaction_enabled, lsp_tools_enabled, codebase_indexing, remote_fetch;
  std::string redacted_preview;
  static constexpr auto fields() {
    using R = AgentConfigEditView;
    // tuple_cat gives one flat tuple, the 5 header entries and then the 11 of this view, so the
    // page sees 16 keys side by side and no nested header.
    return std::tuple_cat(
        header_fields<R>(),
        std::tuple{field("permissionMode", &R::permission_mode), field("yolo", &R::yolo),
                   field("subagentsEnabled", &R::subagents_enabled),
                   field("memoryEnabled", &R::memory_enabled),
                   field("workflowsEnabled", &R::workflows_enabled),
                   field("autoWakeEnabled", &R::auto_wake_enabled),
                   field("twoPassCompactionEnabled", &R::two_pass_compaction_enabled),
                   field("lspToolsEnabled", &R::lsp_tools_enabled),
                   field("codebaseIndexing", &R::codebase_indexing),
                   field("remoteFetch", &R::remote_fetch),
                   field("redactedPreview", &R::redacted_preview)});
  }
};

// Words for CodebaseIndexingView::kind; "unset" has to stay among them, since it is the default
// there.
inline constexpr std::string_view kIndexingKinds[] = {"custom", "unset", "bool"};

// Tells more of the indexing setting than AgentConfigEditView, which has just a yes, a no or null
// for it: `kind` also knows a custom value. The defaults agree with each other: kind "unset",
// nothing in `enabled` or custom_raw, and effective_enabled equal to cli_default.
struct CodebaseIndexingView : AgentHomeView {
  static constexpr std::string_view kRecordName = "CodebaseIndexingView";
  std::string kind = "unset";
  std::optional<bool> enabled;
  std::optional<std::string> custom_raw;
  bool cli_default = true;
  // A plain true or false, so the page need not combine `enabled`, which may be null, with
  // cli_default itself.
  bool effective_enabled = true;
  std::string redacted_preview;
  bool invents_embeddings = false;
  static constexpr auto fields() {
    using R = CodebaseIndexingView;
    return std::tuple_cat(
        header_fields<R>(),
        std::tuple{one_of(field("kind", &R::kind), kIndexingKinds), field("enabled", &R::enabled),
                   field("customRaw", &R::custom_raw), field("cliDefault", &R::cli_default),
                   field("effectiveEnabled", &R::effective_enabled),
                   field("redactedPreview", &R::redacted_preview),
                   field("inventsEmbeddings", &R::invents_embeddings)});
  }
};

// True does not mean the same in each of these switches: in the first three it lets something
// happen, in the two whose names begin with disable_ it stops something. Null is neither answer,
// so it must not be shown as false.
struct AgentPrivacyView : AgentHomeView {
  static constexpr std::string_view kRecordName = "AgentPrivacyView";
  std::optional<bool> telemetry, trace_upload, mixpanel_enabled, disable_codebase_upload,
      disable_workspace_teleport;
  std::string redacted_preview;
  // Has its text from the start, so a view names the command even when the code that fills it
  // leaves this member alone.
  std::string cli_privacy_command = "/privacy";
  static constexpr auto fields() {
    using R = AgentPrivacyView;
    return std::tuple_cat(
        header_fields<R>(),
        std::tuple{field("telemetry", &R::telemetry), field("traceUpload", &R::trace_upload),
                   field("mixpanelEnabled", &R::mixpanel_enabled),
                   field("disableCodebaseUpload", &R::disable_codebase_upload),
                   field("disableWorkspaceTeleport", &R::disable_workspace_teleport),
                   field("redactedPreview", &R::redacted_preview),
                   field("cliPrivacyCommand", &R::cli_privacy_command)});
  }
};

// A list of one: the app's search mode can be just "keyword", while the CLI's may also be
// "hybrid". Two arrays keep the vocabularies apart, so widening one does not widen the other.
inline constexpr std::string_view kAppSearchModes[] = {"keyword"};
inline constexpr std::string_view kCliSearchModes[] = {"hybrid", "keyword"};

// The memory feature's embedding, search, dream, watcher and injection keys, each null while
// the file does not set it (or sets it to what cannot be read).
struct AgentMemoryEmbedView : AgentHomeView {
  static constexpr std::string_view kRecordName = "AgentMemoryEmbedView";
  bool embedding_configured = false;
  // Both modes start as "keyword", the word the two lists share, so the defaults are listed words.
  std::string app_search_mode = "keyword";
  std::string cli_search_mode = "keyword";
  std::optional<std::string> embedding_model;
  std::optional<std::uint32_t> embedding_dimensions;
  std::optional<std::string> embedding_provider;
  std::optional<std::uint32_t> search_max_results;
  // For the numbers of this view null and 0 differ: 0 is a value in its own right, so a missing
  // setting must not be turned into 0 on the way to the page.
  std::optional<double> search_min_score, search_vector_weight, search_text_weight;
  std::optional<bool> mmr_enabled;
  std::optional<double> mmr_lambda;
  std::optional<bool> temporal_decay_enabled;
  // The time keys have different units, carried in their names: days here, hours for
  // dream_min_hours, seconds for dream_check_interval_secs. One day is 24 in the second and 86400
  // in the third, so values cannot be moved between them as they are.
  std::optional<double> temporal_decay_half_life_days;
  std::optional<bool> dream_enabled;
  std::optional<double> dream_min_hours;
  std::optional<std::uint32_t> dream_min_sessions;
  std::optional<std::uint64_t> dream_check_interval_secs;
  std::optional<bool> watcher_enabled, initial_injection_enabled;
  std::optional<double> initial_injection_min_score;
  std::string redacted_preview;
  static constexpr auto fields() {
    using R = AgentMemoryEmbedView;
    // After the five header entries no key of this view is omitted: an unset one is sent as null,
    // so the page can still list the setting.
    return std::tuple_cat(
        header_fields<R>(),
        std::tuple{field("embeddingConfigured", &R::embedding_configured),
                   one_of(field("appSearchMode", &R::app_search_mode), kAppSearchModes),
                   one_of(field("cliSearchMode", &R::cli_search_mode), kCliSearchModes),
                   field("embeddingModel", &R::embedding_model),
                   field("embeddingDimensions", &R::embedding_dimensions),
                   field("embeddingProvider", &R::embedding_provider),
                   field("searchMaxResults", &R::search_max_results),
                   field("searchMinScore", &R::search_min_score),
                   field("searchVectorWeight", &R::search_vector_weight),
                   field("searchTextWeight", &R::search_text_weight),
                   field("mmrEnabled", &R::mmr_enabled),
                   field("mmrLambda", &R::mmr_lambda),
                   field("temporalDecayEnabled", &R::temporal_decay_enabled),
                   field("temporalDecayHalfLifeDays", &R::temporal_decay_half_life_days),
                   field("dreamEnabled", &R::dream_enabled),
                   field("dreamMinHours", &R::dream_min_hours),
                   field("dreamMinSessions", &R::dream_min_sessions),
                   field("dreamCheckIntervalSecs", &R::dream_check_interval_secs),
                   field("watcherEnabled", &R::watcher_enabled),
                   field("initialInjectionEnabled", &R::initial_injection_enabled),
                   field("initialInjectionMinScore", &R::initial_injection_min_score),
                   field("redactedPreview", &R::redacted_preview)});
  }
};

// The agent's rule lists of the `permission` table, as they are read, written and shown.
struct PermissionRuleLists {
  // Three separate lists in the order their rules were added. Nothing in the struct stops the same
  // rule from standing in more than one of them.
  std::vector<std::string> allow, deny, ask;
  static constexpr auto fields() {
    using R = PermissionRuleLists;
    return std::tuple{field("allow", &R::allow), field("deny", &R::deny), field("ask", &R::ask)};
  }
};

// Not an AgentHomeView, though it also names a configuration file: its keys are "configPath" and
// "sessionDataMode" instead of "path" and "mode", and the mode is not tied to kSessionDataModes.
struct PermissionRulesView : PermissionRuleLists {
  static constexpr std::string_view kRecordName = "PermissionRulesView";
  std::string config_path;
  std::string session_data_mode;
  bool file_exists = false;
  static constexpr auto fields() {
    using R = PermissionRulesView;
    // The first three entries point to members of the base struct. A pointer to a base member also
    // works on a derived object, so the lists are reached without the template argument that
    // header_fields takes.
    return std::tuple_cat(PermissionRuleLists::fields(),
                          std::tuple{field("configPath", &R::config_path),
                                     field("sessionDataMode", &R::session_data_mode),
                                     field("fileExists", &R::file_exists)});
  }
};

// ---- Agent options: memory, workflows, batch runs ------------------------------------------

inline constexpr std::string_view kMemoryKinds[] = {"global", "workspace", "session", "index",
                                                    "other"};

// One memory file of a MemoryListing. MemorySearchHit repeats most of these members but is a
// separate type, so a member added to one does not appear in the other.
struct MemoryEntry {
  static constexpr std::string_view kRecordName = "MemoryEntry";
  std::string path;
  std::string name;
  std::string relative_path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::string preview;
  // Has to be one of kMemoryKinds, where "other" takes what fits none of the named kinds. It
  // starts empty, which is not in the list.
  std::string kind;
  // The key is left out, not null, for a file without a workspace.
  std::optional<std::string> workspace_slug;
  bool matched = false;
  static constexpr auto fields() {
    using R = MemoryEntry;
    return std::tuple{field("path", &R::path),
                      field("name", &R::name),
                      field("relativePath", &R::relative_path),
                      field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms),
                      field("preview", &R::preview),
                      one_of(field("kind", &R::kind), kMemoryKinds),
                      omitted_field("workspaceSlug", &R::workspace_slug),
                      field("matched", &R::matched)};
  }
};

// Lists the memory files under one root. memory_root_exists gives an empty `entries` its meaning:
// no folder yet, or a folder with nothing to list.
struct MemoryListing {
  static constexpr std::string_view kRecordName = "MemoryListing";
  std::vector<MemoryEntry> entries;
  std::string memory_root;
  bool memory_root_exists = false;
  std::string vorrel_home;
  std::optional<std::string> cwd;
  // Sent as an empty list when there are none, whereas an absent `cwd` loses its key.
  std::vector<std::string> workspace_slugs;
  static constexpr auto fields() {
    using R = MemoryListing;
    return std::tuple{field("entries", &R::entries),
                      field("memoryRoot", &R::memory_root),
                      field("memoryRootExists", &R::memory_root_exists),
                      field("vorrelHome", &R::vorrel_home),
                      omitted_field("cwd", &R::cwd),
                      field("workspaceSlugs", &R::workspace_slugs)};
  }
};

// One hit of a MemorySearchResult. content_match and `matched` are separate flags, both false
// until set. The snippet is a plain string, so a hit without one has an empty text and not a
// missing key.
struct MemorySearchHit {
  static constexpr std::string_view kRecordName = "MemorySearchHit";
  std::string path;
  std::string name;
  std::string relative_path;
  std::string kind;
  std::optional<std::string> workspace_slug;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::string snippet;
  bool content_match = false;
  bool matched = false;
  static constexpr auto fields() {
    using R = MemorySearchHit;
    return std::tuple{field("path", &R::path),
                      field("name", &R::name),
                      field("relativePath", &R::relative_path),
                      one_of(field("kind", &R::kind), kMemoryKinds),
                      omitted_field("workspaceSlug", &R::workspace_slug),
                      field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms),
                      field("snippet", &R::snippet),
                      field("contentMatch", &R::content_match),
                      field("matched", &R::matched)};
  }
};

// Words for MemorySearchResult::search_kind. They form a third vocabulary beside kAppSearchModes
// and kCliSearchModes: "hybrid_unavailable" is a word of the result and not a mode in either of
// those.
inline constexpr std::string_view kMemorySearchKinds[] = {"keyword", "hybrid_unavailable"};

struct MemorySearchResult {
  static constexpr std::string_view kRecordName = "MemorySearchResult";
  std::vector<MemorySearchHit> hits;
  std::string memory_root;
  bool memory_root_exists = false;
  std::string vorrel_home;
  std::optional<std::string> cwd;
  std::string query;
  // Sent back with the hits. 20 hits under a limit of 20 may be the full answer or a cut one, and
  // `truncated` is what tells them apart.
  std::uint64_t limit = 0;
  bool truncated = false;
  // Starts empty, which is not in kMemorySearchKinds, so each search has to set it.
  std::string search_kind;
  static constexpr auto fields() {
    using R = MemorySearchResult;
    return std::tuple{field("hits", &R::hits),
                      field("memoryRoot", &R::memory_root),
                      field("memoryRootExists", &R::memory_root_exists),
                      field("vorrelHome", &R::vorrel_home),
                      omitted_field("cwd", &R::cwd),
                      field("query", &R::query),
                      field("limit", &R::limit),
                      field("truncated", &R::truncated),
                      one_of(field("searchKind", &R::search_kind), kMemorySearchKinds)};
  }
};

// The memory file deleted, by its path.
struct MemoryFileDeleted {
  static constexpr std::string_view kRecordName = "MemoryFileDeleted";
  // Starts true, so the record as made reports success and just the path has to be added.
  bool ok = true;
  std::string path;
  static constexpr auto fields() {
    return std::tuple{field("ok", &MemoryFileDeleted::ok), field("path", &MemoryFileDeleted::path)};
  }
};

// Carries output under the same keys as HookRunResult, "stdout" and "stderr", but has no exit
// code: `ok` is the one verdict, and it starts true, so a failure has to clear it.
struct MemoryCleared {
  static constexpr std::string_view kRecordName = "MemoryCleared";
  bool ok = true;
  std::string stdout_text;
  std::string stderr_text;
  std::string cwd;
  static constexpr auto fields() {
    using R = MemoryCleared;
    return std::tuple{field("ok", &R::ok), field("stdout", &R::stdout_text),
                      field("stderr", &R::stderr_text), field("cwd", &R::cwd)};
  }
};

// Words for WorkflowRunResult::mode. WorkflowRunProgress has a mode as well but does not tie it to
// this list.
inline constexpr std::string_view kWorkflowRunModes[] = {"validate", "launch"};

// Outcome of one workflow run. It starts as failed and with an empty mode, which is not one of
// kWorkflowRunModes, so both have to be set for a good run.
struct WorkflowRunResult {
  static constexpr std::string_view kRecordName = "WorkflowRunResult";
  bool ok = false;
  std::string reason;
  std::string workflow_name;
  std::string mode;
  std::optional<std::string> log;
  bool truncated = false;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> cli_path;
  std::optional<std::string> cli_version;
  // How the workflow is started: the CLI's headless prompt mode calling its workflow tool.
  std::string invoke_path = "headless_workflow_tool";
  // In milliseconds like duration_ms, so the two compare directly; HookRunResult gives its limit
  // in seconds.
  std::uint64_t timeout_ms = 0;
  // No key is omitted: 11 keys come each time, with "log", "cliPath" and "cliVersion" null when
  // absent.
  static constexpr auto fields() {
    using R = WorkflowRunResult;
    return std::tuple{field("ok", &R::ok),
                      field("reason", &R::reason),
                      field("workflowName", &R::workflow_name),
                      one_of(field("mode", &R::mode), kWorkflowRunModes),
                      field("log", &R::log),
                      field("truncated", &R::truncated),
                      field("durationMs", &R::duration_ms),
                      field("cliPath", &R::cli_path),
                      field("cliVersion", &R::cli_version),
                      field("invokePath", &R::invoke_path),
                      field("timeoutMs", &R::timeout_ms)};
  }
};

// Smaller relative of WorkflowRunResult. Here `reason` is optional and null when absent, where the
// workflow's is a plain string that is empty instead, so code that handles both has to test for
// both forms.
struct BatchRunResult {
  static constexpr std::string_view kRecordName = "BatchRunResult";
  bool ok = false;
  std::optional<std::string> reason;
  std::optional<std::string> text;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> cli_path;
  std::optional<std::string> cli_version;
  static constexpr auto fields() {
    using R = BatchRunResult;
    return std::tuple{field("ok", &R::ok),
                      field("reason", &R::reason),
                      field("text", &R::text),
                      field("durationMs", &R::duration_ms),
                      field("cliPath", &R::cli_path),
                      field("cliVersion", &R::cli_version)};
  }
};

// ---- Plugins -----------------------------------------------------------------------------

struct PluginProvides {
  static constexpr std::string_view kRecordName = "PluginProvides";
  std::uint32_t skills = 0;
  std::uint32_t agents = 0;
  // A flag, while skills, agents and MCP servers are counted: a plugin with three hooks still
  // gives just true.
  bool hooks = false;
  std::uint32_t mcp_servers = 0;
  static constexpr auto fields() {
    using R = PluginProvides;
    return std::tuple{field("skills", &R::skills), field("agents", &R::agents),
                      field("hooks", &R::hooks), field("mcpServers", &R::mcp_servers)};
  }
};

// An installed plugin, as the CLI lists it.
struct PluginRow {
  static constexpr std::string_view kRecordName = "PluginRow";
  std::string name;
  // Four optionals in one declaration; each loses its key when it has no value, so a row can be as
  // short as "name", "status" and "enabled".
  std::optional<std::string> version, source, marketplace, path;
  // Separate from `enabled`: a plugin that is switched off can still have the status "installed".
  std::string status = "installed";
  bool enabled = true;
  std::optional<std::string> repo_key;
  std::optional<std::string> scope;
  // Absent means that nothing was told, which differs from a PluginProvides full of zeros, a
  // plugin that provides nothing.
  std::optional<PluginProvides> provides;
  static constexpr auto fields() {
    using R = PluginRow;
    return std::tuple{field("name", &R::name),
                      omitted_field("version", &R::version),
                      omitted_field("source", &R::source),
                      omitted_field("marketplace", &R::marketplace),
                      omitted_field("path", &R::path),
                      field("status", &R::status),
                      field("enabled", &R::enabled),
                      omitted_field("repoKey", &R::repo_key),
                      omitted_field("scope", &R::scope),
                      omitted_field("provides", &R::provides)};
  }
};

// The error is what tells a failed listing from an empty one: no plugins and no "error" key means
// that there are none to show.
struct PluginList {
  static constexpr std::string_view kRecordName = "PluginList";
  std::vector<PluginRow> plugins;
  std::optional<std::string> error;
  static constexpr auto fields() {
    return std::tuple{field("plugins", &PluginList::plugins),
                      omitted_field("error", &PluginList::error)};
  }
};

// Holds the details of one plugin as a single text; the structured members are in PluginRow.
struct PluginDetails {
  static constexpr std::string_view kRecordName = "PluginDetails";
  std::string name;
  std::string details;
  static constexpr auto fields() {
    return std::tuple{field("name", &PluginDetails::name),
                      field("details", &PluginDetails::details)};
  }
};

// Answer to an action on one plugin. The action itself is not named in it, so one shape can serve
// several, and the caller has to know what it asked for.
struct PluginAction {
  static constexpr std::string_view kRecordName = "PluginAction";
  bool ok = true;
  std::string name;
  std::string message;
  static constexpr auto fields() {
    return std::tuple{field("ok", &PluginAction::ok), field("name", &PluginAction::name),
                      field("message", &PluginAction::message)};
  }
};

// Both words are about the CLI, not about the plugin. Findings on the plugin have their place in
// PluginValidateReport::messages.
inline constexpr std::string_view kValidateRefusals[] = {"cli_missing", "cli_too_old"};

struct PluginValidateReport {
  static constexpr std::string_view kRecordName = "PluginValidateReport";
  bool ok = false;
  std::vector<std::string> messages;
  std::optional<std::string> path;
  // one_of stands over an optional here: null when there is no reason, otherwise a word of
  // kValidateRefusals. Since it wraps field and not omitted_field, the key is sent in both cases.
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = PluginValidateReport;
    return std::tuple{field("ok", &R::ok), field("messages", &R::messages), field("path", &R::path),
                      one_of(field("reason", &R::reason), kValidateRefusals)};
  }
};

// ---- Marketplaces ------------------------------------------------------------------------

struct MarketplaceSource {
  static constexpr std::string_view kRecordName = "MarketplaceSource";
  std::string name;
  // Plain text with a default, not tied to a list. The url, path and branch below are optional on
  // their own, and each absent one loses its key.
  std::string kind = "git";
  std::optional<std::string> url, path, branch;
  static constexpr auto fields() {
    using R = MarketplaceSource;
    return std::tuple{field("name", &R::name), field("kind", &R::kind),
                      omitted_field("url", &R::url), omitted_field("path", &R::path),
                      omitted_field("branch", &R::branch)};
  }
};

// Same shape as PluginList: the list is sent even when empty, the "error" key just when there is
// one.
struct MarketplaceList {
  static constexpr std::string_view kRecordName = "MarketplaceList";
  std::vector<MarketplaceSource> sources;
  std::optional<std::string> error;
  static constexpr auto fields() {
    return std::tuple{field("sources", &MarketplaceList::sources),
                      omitted_field("error", &MarketplaceList::error)};
  }
};

// A plugin a marketplace offers that is not installed.
struct AvailablePlugin {
  static constexpr std::string_view kRecordName = "AvailablePlugin";
  std::string name;
  std::string status;
  std::optional<std::string> marketplace, description, version;
  // Optional, so a count that was not told (no key) stays apart from 0 skills. The three has_
  // flags have no such third state: their false covers both "no" and "not told".
  std::optional<std::uint32_t> skill_count;
  bool has_hooks = false;
  bool has_agents = false;
  bool has_mcp = false;
  static constexpr auto fields() {
    using R = AvailablePlugin;
    return std::tuple{field("name", &R::name),
                      field("status", &R::status),
                      omitted_field("marketplace", &R::marketplace),
                      omitted_field("description", &R::description),
                      omitted_field("version", &R::version),
                      omitted_field("skillCount", &R::skill_count),
                      field("hasHooks", &R::has_hooks),
                      field("hasAgents", &R::has_agents),
                      field("hasMcp", &R::has_mcp)};
  }
};

// Wraps the list in an object so that an error can travel beside it; a bare list would leave no
// place for one.
struct AvailablePluginList {
  static constexpr std::string_view kRecordName = "AvailablePluginList";
  std::vector<AvailablePlugin> plugins;
  std::optional<std::string> error;
  static constexpr auto fields() {
    return std::tuple{field("plugins", &AvailablePluginList::plugins),
                      omitted_field("error", &AvailablePluginList::error)};
  }
};

// What an added, removed or updated marketplace source answers.
struct MarketplaceChange {
  static constexpr std::string_view kRecordName = "MarketplaceChange";
  bool ok = true;
  std::string name;
  // The optional part of an answer that serves all three changes; its key is left out when it is
  // not set.
  std::optional<std::string> removed;
  std::string message;
  static constexpr auto fields() {
    using R = MarketplaceChange;
    return std::tuple{field("ok", &R::ok), field("name", &R::name),
                      omitted_field("removed", &R::removed), field("message", &R::message)};
  }
};

// What a plugin's manifest in the marketplace cache says of it.
struct PluginMeta {
  static constexpr std::string_view kRecordName = "PluginMeta";
  std::string name;
  // Eleven optionals in one declaration, each left out when the manifest does not give it, so a
  // bare manifest yields just "name" and "keywords".
  std::optional<std::string> display_name, description, long_description, version, category, author,
      homepage, repository, license, logo_path, root_path;
  std::vector<std::string> keywords;
  static constexpr auto fields() {
    using R = PluginMeta;
    return std::tuple{field("name", &R::name),
                      omitted_field("displayName", &R::display_name),
                      omitted_field("description", &R::description),
                      omitted_field("longDescription", &R::long_description),
                      omitted_field("version", &R::version),
                      omitted_field("category", &R::category),
                      omitted_field("author", &R::author),
                      omitted_field("homepage", &R::homepage),
                      omitted_field("repository", &R::repository),
                      omitted_field("license", &R::license),
                      omitted_field("logoPath", &R::logo_path),
                      omitted_field("rootPath", &R::root_path),
                      field("keywords", &R::keywords)};
  }
};

// An object around a single list. Unlike PluginList it has no error member, so an empty list is
// what it gives when there is nothing to tell.
struct PluginMetaIndex {
  static constexpr std::string_view kRecordName = "PluginMetaIndex";
  std::vector<PluginMeta> plugins;
  static constexpr auto fields() { return std::tuple{field("plugins", &PluginMetaIndex::plugins)}; }
};

// ---- MCP servers and skill switches --------------------------------------------------------

// The switches of `extensions.json`: MCP servers and skills by name.
struct ExtensionSwitches {
  static constexpr std::string_view kRecordName = "ExtensionSwitches";
  // This member and the next are open objects and not structs, because their keys are names of
  // servers and skills, which are known only at run time.
  Object mcp;
  Object skills;
  // Three states: on, off, or not set, in which case the key is left out and not written as null.
  std::optional<bool> discover_external_skills;
  static constexpr auto fields() {
    using R = ExtensionSwitches;
    return std::tuple{field("mcp", &R::mcp), field("skills", &R::skills),
                      omitted_field("discoverExternalSkills", &R::discover_external_skills)};
  }
};

// An added server: `url` and the names of its `headers` (their values may be secrets) for an
// HTTP server, `command` and `args` for a local one.
// The MCP server removed, by its name.
struct McpRemoved {
  static constexpr std::string_view kRecordName = "McpRemoved";
  bool ok = true;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{field("ok", &McpRemoved::ok), field("name", &McpRemoved::name)};
  }
};

// A local server's record has "command" and "args" but neither "url" nor "headers", and an HTTP
// server's the reverse, so the keys that are present already show which sort it is.
struct McpAdded {
  static constexpr std::string_view kRecordName = "McpAdded";
  bool ok = true;
  std::string name;
  std::optional<std::string> url;
  // The optional around the list keeps "does not apply" (no key) apart from an empty list, which
  // is an HTTP server without headers.
  std::optional<std::vector<std::string>> headers;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::string transport;
  // An added server counts as switched on unless this is cleared.
  bool enabled = true;
  static constexpr auto fields() {
    using R = McpAdded;
    return std::tuple{field("ok", &R::ok),
                      field("name", &R::name),
                      omitted_field("url", &R::url),
                      omitted_field("headers", &R::headers),
                      omitted_field("command", &R::command),
                      omitted_field("args", &R::args),
                      field("transport", &R::transport),
                      field("enabled", &R::enabled)};
  }
};

// ---- MCP servers: the doctor's report ---------------------------------------------------

struct McpDoctorCheck {
  static constexpr std::string_view kRecordName = "McpDoctorCheck";
  std::string label;
  // False until set, so a check that was not completed reads as failed and not as passed.
  bool passed = false;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  static constexpr auto fields() {
    using R = McpDoctorCheck;
    return std::tuple{field("label", &R::label), field("passed", &R::passed),
                      omitted_field("detail", &R::detail), omitted_field("hint", &R::hint)};
  }
};

// A server of the report; `checked` is there (false) only for a configured server the CLI's
// report does not mention.
struct McpDoctorServer {
  static constexpr std::string_view kRecordName = "McpDoctorServer";
  std::string name;
  std::optional<std::string> transport;
  std::optional<std::string> target;
  std::optional<std::string> source;
  bool healthy = false;
  // Read this before `healthy`: a server that was not checked has `healthy` false without a check
  // having failed. For a checked server the key is missing, so a missing key must not be taken for
  // false.
  std::optional<bool> checked;
  std::vector<McpDoctorCheck> checks;
  static constexpr auto fields() {
    using R = McpDoctorServer;
    return std::tuple{field("name", &R::name),
                      omitted_field("transport", &R::transport),
                      omitted_field("target", &R::target),
                      omitted_field("source", &R::source),
                      field("healthy", &R::healthy),
                      omitted_field("checked", &R::checked),
                      field("checks", &R::checks)};
  }
};

struct McpDoctorSource {
  static constexpr std::string_view kRecordName = "McpDoctorSource";
  std::string path;
  // Starts as "unknown", so a source whose status was not reported still has a word to show.
  std::string status = "unknown";
  // Left out when not known; 0 would claim that the source has no servers.
  std::optional<std::uint32_t> server_count;
  static constexpr auto fields() {
    using R = McpDoctorSource;
    return std::tuple{field("path", &R::path), field("status", &R::status),
                      omitted_field("serverCount", &R::server_count)};
  }
};

// The counts are stored and not derived from the list of servers, so code that adds or drops a
// server has to update them as well. `unchecked` has a place of its own beside `unhealthy`, and
// its key is left out when not given.
struct McpDoctorSummary {
  static constexpr std::string_view kRecordName = "McpDoctorSummary";
  std::uint32_t total = 0;
  std::uint32_t healthy = 0;
  std::uint32_t unhealthy = 0;
  std::optional<std::uint32_t> unchecked;
  static constexpr auto fields() {
    using R = McpDoctorSummary;
    return std::tuple{field("total", &R::total), field("healthy", &R::healthy),
                      field("unhealthy", &R::unhealthy), omitted_field("unchecked", &R::unchecked)};
  }
};

// The whole answer of the doctor. The summary is held by value, so it is sent even when no server
// could be read and then shows zeros; with raw_text set, those zeros mean an unreadable report and
// not an empty configuration.
struct McpDoctorReport {
  static constexpr std::string_view kRecordName = "McpDoctorReport";
  bool ok = false;
  McpDoctorSummary summary;
  std::vector<McpDoctorServer> servers;
  std::vector<McpDoctorSource> sources;
  // The CLI's own words when its report could not be read or it failed.
  std::optional<std::string> raw_text;
  static constexpr auto fields() {
    using R = McpDoctorReport;
    return std::tuple{field("ok", &R::ok), field("summary", &R::summary),
                      field("servers", &R::servers), field("sources", &R::sources),
                      omitted_field("rawText", &R::raw_text)};
  }
};

// ---- Skills: the listing and the external-skills switch ----------------------------------

// The external-skills switch as the skills panel shows it.
struct SkillCompatState {
  static constexpr std::string_view kRecordName = "SkillCompatState";
  // The app's own preference. `effective` is stored separately as the outcome, so changing this
  // value does not change that one by itself.
  bool app_pref = true;
  // This switch and the next may be null, which stands for no setting, as opposed to an explicit
  // false.
  std::optional<bool> claude_skills;
  std::optional<bool> cursor_skills;
  bool effective = true;
  std::uint32_t hidden_count = 0;
  // The members from here on repeat those of AgentHomeView, but the struct does not derive from
  // it: there is no "vorrelHome" key and the mode is a plain field.
  std::string mode;
  bool writable = false;
  std::string path;
  bool file_exists = false;
  static constexpr auto fields() {
    using R = SkillCompatState;
    return std::tuple{
        field("appPref", &R::app_pref),           field("claudeSkills", &R::claude_skills),
        field("cursorSkills", &R::cursor_skills), field("effective", &R::effective),
        field("hiddenCount", &R::hidden_count),   field("mode", &R::mode),
        field("writable", &R::writable),          field("path", &R::path),
        field("fileExists", &R::file_exists)};
  }
};

// One skill of a SkillsListing. The path and the plugin's name are null when absent, so each row
// has the same seven keys.
struct SkillRow {
  static constexpr std::string_view kRecordName = "SkillRow";
  std::string name;
  std::string description;
  std::string source;
  std::optional<std::string> path;
  std::optional<std::string> plugin_name;
  bool user_invocable = true;
  bool enabled = true;
  // Compares all seven members, so the same skill switched on and switched off gives two unequal
  // rows. To find a skill again, compare its identifying members instead.
  bool operator==(const SkillRow&) const = default;
  static constexpr auto fields() {
    using R = SkillRow;
    return std::tuple{field("name", &R::name),
                      field("description", &R::description),
                      field("source", &R::source),
                      field("path", &R::path),
                      field("pluginName", &R::plugin_name),
                      field("userInvocable", &R::user_invocable),
                      field("enabled", &R::enabled)};
  }
};

struct SkillsListing {
  static constexpr std::string_view kRecordName = "SkillsListing";
  std::vector<SkillRow> skills;
  std::vector<std::string> skill_roots;
  // Nested as a record under one key, so the panel gets the switch together with the list of
  // skills.
  SkillCompatState discover_external;
  // Why the agent's own inspection gave nothing, when it failed.
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = SkillsListing;
    return std::tuple{field("skills", &R::skills), field("skillRoots", &R::skill_roots),
                      field("discoverExternal", &R::discover_external),
                      omitted_field("error", &R::error)};
  }
};

// ---- Skills: the in-app editor ----------------------------------------------------------

struct SkillCreated {
  static constexpr std::string_view kRecordName = "SkillCreated";
  std::string path;
  std::string name;
  std::string root;
  // `created` and already_existed are separate flags that both start false, so the outcome is not
  // told until one of them is set.
  bool created = false;
  bool already_existed = false;
  static constexpr auto fields() {
    using R = SkillCreated;
    return std::tuple{field("path", &R::path), field("name", &R::name), field("root", &R::root),
                      field("created", &R::created), field("alreadyExisted", &R::already_existed)};
  }
};

// A skill's file as the editor opens it: the text together with the size and modification time of
// the file.
struct SkillFile {
  static constexpr std::string_view kRecordName = "SkillFile";
  std::string path;
  std::string name;
  std::string content;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  // Tells the editor that `content` is not the whole file; saving such a text over the file would
  // drop the rest.
  bool truncated = false;
  static constexpr auto fields() {
    using R = SkillFile;
    return std::tuple{field("path", &R::path),        field("name", &R::name),
                      field("content", &R::content),  field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms), field("truncated", &R::truncated)};
  }
};

// Gives the size and modification time after a save under the keys SkillFile uses, so an editor
// can replace the values it had. The content is not sent back.
struct SkillWritten {
  static constexpr std::string_view kRecordName = "SkillWritten";
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  static constexpr auto fields() {
    using R = SkillWritten;
    return std::tuple{field("path", &R::path), field("size", &R::size),
                      field("mtimeMs", &R::mtime_ms)};
  }
};

// ---- Agent options: workflow and agent files ----------------------------------------------

inline constexpr std::string_view kWorkflowScopes[] = {"project", "user", "agent_home"};

// One workflow of a WorkflowListing. Its scope is held to kWorkflowScopes and starts empty, so it
// has to be set.
struct WorkflowEntry {
  static constexpr std::string_view kRecordName = "WorkflowEntry";
  std::string name;
  std::string path;
  std::string scope;
  static constexpr auto fields() {
    using R = WorkflowEntry;
    return std::tuple{field("name", &R::name), field("path", &R::path),
                      one_of(field("scope", &R::scope), kWorkflowScopes)};
  }
};

// Gives the folders beside the files. An absent project or agent-home folder is sent as null,
// where HooksListing leaves the key out, so the two listings need different tests for "no
// project".
struct WorkflowListing {
  static constexpr std::string_view kRecordName = "WorkflowListing";
  std::vector<WorkflowEntry> workflows;
  std::string user_dir;
  std::optional<std::string> project_dir;
  std::optional<std::string> agent_home_dir;
  std::string create_workflow_skill;
  static constexpr auto fields() {
    using R = WorkflowListing;
    return std::tuple{field("workflows", &R::workflows), field("userDir", &R::user_dir),
                      field("projectDir", &R::project_dir),
                      field("agentHomeDir", &R::agent_home_dir),
                      field("createWorkflowSkill", &R::create_workflow_skill)};
  }
};

// Narrower than kWorkflowScopes: a file from a template is reported for "user" or "project", not
// for "agent_home".
inline constexpr std::string_view kScaffoldScopes[] = {"user", "project"};

// A workflow or agent file written from its template.
struct ScaffoldedFile {
  static constexpr std::string_view kRecordName = "ScaffoldedFile";
  std::string name;
  std::string path;
  std::string scope;
  // Kept apart from `overwritten`, so that replacing an existing file can be told from writing a
  // new one. Both start false.
  bool created = false;
  bool overwritten = false;
  static constexpr auto fields() {
    using R = ScaffoldedFile;
    return std::tuple{field("name", &R::name), field("path", &R::path),
                      one_of(field("scope", &R::scope), kScaffoldScopes),
                      field("created", &R::created), field("overwritten", &R::overwritten)};
  }
};

// One agent file of an AgentsListing. The scope is plain text, not tied to a list as
// WorkflowEntry's is, and an absent description loses its key.
struct AgentListed {
  static constexpr std::string_view kRecordName = "AgentListed";
  std::string name;
  std::string path;
  std::string scope;
  std::optional<std::string> description;
  static constexpr auto fields() {
    using R = AgentListed;
    return std::tuple{field("name", &R::name), field("path", &R::path), field("scope", &R::scope),
                      omitted_field("description", &R::description)};
  }
};

// Has the members of AgentListed without the description. The types are separate, which is why
// AgentsListing keeps two lists.
struct PersonaListed {
  static constexpr std::string_view kRecordName = "PersonaListed";
  std::string name;
  std::string path;
  std::string scope;
  static constexpr auto fields() {
    using R = PersonaListed;
    return std::tuple{field("name", &R::name), field("path", &R::path), field("scope", &R::scope)};
  }
};

// Agents and personas each come with three folders. The user's and the bundled one are plain
// strings; the project's is optional and null when absent, so the record has eight keys in each
// case.
struct AgentsListing {
  static constexpr std::string_view kRecordName = "AgentsListing";
  std::vector<AgentListed> agents;
  std::vector<PersonaListed> personas;
  std::string user_agents_dir;
  std::optional<std::string> project_agents_dir;
  std::string bundled_agents_dir;
  std::string user_personas_dir;
  std::optional<std::string> project_personas_dir;
  std::string bundled_personas_dir;
  static constexpr auto fields() {
    using R = AgentsListing;
    return std::tuple{field("agents", &R::agents),
                      field("personas", &R::personas),
                      field("userAgentsDir", &R::user_agents_dir),
                      field("projectAgentsDir", &R::project_agents_dir),
                      field("bundledAgentsDir", &R::bundled_agents_dir),
                      field("userPersonasDir", &R::user_personas_dir),
                      field("projectPersonasDir", &R::project_personas_dir),
                      field("bundledPersonasDir", &R::bundled_personas_dir)};
  }
};

// Words for AgentCatalogEntry::source. "builtin" and "bundled" are two different sources here, so
// a reader must not treat them as one.
inline constexpr std::string_view kAgentSources[] = {"builtin", "bundled", "user", "project"};

struct AgentCatalogEntry {
  static constexpr std::string_view kRecordName = "AgentCatalogEntry";
  std::string name;
  std::string source;
  // Optional, since an agent need not come with a path; the key is then left out.
  std::optional<std::string> path;
  static constexpr auto fields() {
    using R = AgentCatalogEntry;
    return std::tuple{field("name", &R::name), one_of(field("source", &R::source), kAgentSources),
                      omitted_field("path", &R::path)};
  }
};

// Differs from AgentsListing: it ties each agent's source to a list, has no personas, and leaves
// out the key of an absent project folder where the other sends null.
struct AgentCatalog {
  static constexpr std::string_view kRecordName = "AgentCatalog";
  std::vector<AgentCatalogEntry> agents;
  std::string user_dir;
  std::optional<std::string> project_dir;
  std::string bundled_dir;
  static constexpr auto fields() {
    using R = AgentCatalog;
    return std::tuple{field("agents", &R::agents), field("userDir", &R::user_dir),
                      omitted_field("projectDir", &R::project_dir),
                      field("bundledDir", &R::bundled_dir)};
  }
};

// ---- Managed set-up ----------------------------------------------------------------------

inline constexpr std::string_view kSignatureSources[] = {"doctor", "inspect"};

// Which managed-configuration files are present, and what the CLI's inspection says of them.
struct ManagedSetupStatus {
  static constexpr std::string_view kRecordName = "ManagedSetupStatus";
  bool ok = true;
  bool cli_found = false;
  std::string vorrel_home;
  // The five presence flags from here on are plain bools: a file is there or it is not. The
  // members after them, from managed_settings_active to signature_verify_source, are optional, so
  // what the inspection does not say is left out and not sent as false.
  bool managed_config_present = false;
  bool requirements_present = false;
  bool config_signature_present = false;
  bool identity_signature_present = false;
  bool system_managed_config_present = false;
  std::optional<bool> managed_settings_active;
  std::optional<bool> managed_settings_exists;
  std::optional<std::string> managed_settings_path;
  // True and false are both answers; absent means that there was none. The presence of a signature
  // file is told by the flags above and says nothing about this value.
  std::optional<bool> signature_verified;
  std::optional<std::string> signature_verify_source;
  bool presence_only = true;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    using R = ManagedSetupStatus;
    // one_of also takes an omitted_field, as for "signatureVerifySource": the key is left out when
    // absent, and otherwise its value belongs to kSignatureSources.
    return std::tuple{field("ok", &R::ok),
                      field("cliFound", &R::cli_found),
                      field("vorrelHome", &R::vorrel_home),
                      field("managedConfigPresent", &R::managed_config_present),
                      field("requirementsPresent", &R::requirements_present),
                      field("configSignaturePresent", &R::config_signature_present),
                      field("identitySignaturePresent", &R::identity_signature_present),
                      field("systemManagedConfigPresent", &R::system_managed_config_present),
                      omitted_field("managedSettingsActive", &R::managed_settings_active),
                      omitted_field("managedSettingsExists", &R::managed_settings_exists),
                      omitted_field("managedSettingsPath", &R::managed_settings_path),
                      omitted_field("signatureVerified", &R::signature_verified),
                      one_of(omitted_field("signatureVerifySource", &R::signature_verify_source),
                             kSignatureSources),
                      field("presenceOnly", &R::presence_only),
                      omitted_field("reason", &R::reason)};
  }
};

// A set-up run of the CLI: its JSON output (secrets masked) as `payload` for a preview.
struct ManagedSetupResult {
  static constexpr std::string_view kRecordName = "ManagedSetupResult";
  bool ok = false;
  // Unknown stands for a value without a struct of its own, here whatever JSON the CLI printed.
  // Without one the key is left out, while the three texts below are sent as null.
  std::optional<Unknown> payload;
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::optional<std::string> error_kind;
  static constexpr auto fields() {
    using R = ManagedSetupResult;
    return std::tuple{field("ok", &R::ok), omitted_field("payload", &R::payload),
                      field("message", &R::message), field("error", &R::error),
                      field("errorKind", &R::error_kind)};
  }
};

// A server the agent is given: as the CLI's inspection lists it, from the configuration files
// or from a plugin (`compatibilityStatus` left out for a plugin's).
struct McpServerRow {
  static constexpr std::string_view kRecordName = "McpServerRow";
  std::string name;
  std::optional<std::string> transport;
  std::optional<std::string> target;
  std::optional<std::string> vendor;
  // Two optionals for three cases: outer empty leaves the key out, outer set with an empty inner
  // gives null, both set gives the text. Assigning std::nullopt empties the outer one; for null,
  // assign an empty std::optional<std::string>.
  std::optional<std::optional<std::string>> compatibility_status;
  // Nothing in the struct keeps this flag and plugin_name in step, so a row for a plugin's server
  // has to set both.
  bool from_plugin = false;
  std::optional<std::string> plugin_name;
  std::optional<std::string> auth_kind;
  // Starts false, the opposite of McpAdded::enabled, so a row where it is not set shows the server
  // as off.
  bool enabled = false;
  static constexpr auto fields() {
    using R = McpServerRow;
    return std::tuple{field("name", &R::name),
                      field("transport", &R::transport),
                      field("target", &R::target),
                      field("vendor", &R::vendor),
                      omitted_field("compatibilityStatus", &R::compatibility_status),
                      field("fromPlugin", &R::from_plugin),
                      field("pluginName", &R::plugin_name),
                      field("authKind", &R::auth_kind),
                      field("enabled", &R::enabled)};
  }
};

// The list and the error do not exclude each other: rows can be sent together with an error text,
// so a reader should show both.
struct McpInspection {
  static constexpr std::string_view kRecordName = "McpInspection";
  std::vector<McpServerRow> servers;
  std::optional<std::string> error;
  static constexpr auto fields() {
    return std::tuple{field("servers", &McpInspection::servers),
                      omitted_field("error", &McpInspection::error)};
  }
};

// ---- Workflows ---------------------------------------------------------------------------

inline constexpr std::string_view kWorkflowLineKinds[] = {"status", "stdout", "stderr"};

// Payload of kWorkflowRunProgress, one for each line. The workflow's name and the mode are
// repeated every time, so a listener can place a line without remembering earlier ones.
struct WorkflowRunProgress {
  std::string workflow_name;
  std::string mode;
  // Tells output of the two streams from a "status" line. It starts empty, which is not in
  // kWorkflowLineKinds, so each event has to set it.
  std::string kind;
  std::string line;
  std::uint64_t elapsed_ms = 0;
  static constexpr auto fields() {
    using R = WorkflowRunProgress;
    return std::tuple{field("workflowName", &R::workflow_name), field("mode", &R::mode),
                      one_of(field("kind", &R::kind), kWorkflowLineKinds), field("line", &R::line),
                      field("elapsedMs", &R::elapsed_ms)};
  }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

// The template argument fixes the payload, so this kind goes with an AutomationError. The first
// string is the name the event is known by, and changing it cuts off listeners that use the old
// one; the second describes the event.
inline constexpr Kind<records::AutomationError> kAutomationError{
    "automation://error", "a scheduled prompt could not fire"};
// Counterpart of kAutomationError for a prompt that did go out; its payload names the session.
inline constexpr Kind<records::AutomationRan> kAutomationRan{
    "automation://ran", "a scheduled prompt fired into a new session"};
// Stands for a single line while the run is still going, whereas WorkflowRunResult describes the
// run as a whole.
inline constexpr Kind<records::WorkflowRunProgress> kWorkflowRunProgress{
    "workflows://run-progress", "a line of a running workflow"};

}  // namespace vorrel::core::events
