/*
 * Declares plain data records and the events sent beside them, with no logic beyond describing
 * their own members. The host fills a record's typed members; fields() pairs the page's camelCase
 * key with a pointer to each member, and the values are read through those pairs. An empty
 * optional listed with field goes out as null, while one listed with omitted_field leaves its key
 * out. A member missing from fields() still compiles but is not described to the page, so both
 * lists must change together. Records stand before the events and records that hold them.
 */
#pragma once
// The records and events of diagnostics, the agent CLI, the app itself, settings, secrets and the
// platform, as the page reads them (core/record.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/event_kind.hpp"
#include "core/product.hpp"
#include "core/record.hpp"

namespace vorrel::core::records {

// The answer to trimming the ledger. A dropped count of 0 with ok true means that nothing had to
// go, not that the trim failed.
struct LedgerPruned {
  static constexpr std::string_view kRecordName = "LedgerPruned";
  bool ok = true;
  std::uint64_t dropped = 0;
  static constexpr auto fields() {
    return std::tuple{field("ok", &LedgerPruned::ok), field("dropped", &LedgerPruned::dropped)};
  }
};

// The ledger emptied.
struct LedgerCleared {
  static constexpr std::string_view kRecordName = "LedgerCleared";
  // Starts true, so a default-built record already reports success and code that reports a failure
  // has to clear it.
  bool ok = true;
  // Even a single field is wrapped in a tuple, so the same code can walk this record and the
  // longer ones.
  static constexpr auto fields() { return std::tuple{field("ok", &LedgerCleared::ok)}; }
};

}  // namespace vorrel::core::records

// ---- The app itself: its windows, tray and links ----

namespace vorrel::core::records {

// Paths dropped on the window, as reported.
struct DroppedPaths {
  // A list, because one drop can bring several paths. The record is the payload of kWindowDrop
  // below and carries no kRecordName.
  std::vector<std::string> paths;
  static constexpr auto fields() { return std::tuple{field("paths", &DroppedPaths::paths)}; }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

// A Signal names no payload type, so the page learns only that something happened and has to read
// the config again to see what changed.
inline constexpr Signal kAgentHomeConfigChanged{
    "agent-home://config-changed",
    "the agent home's config.toml was rewritten: its option views may read it again"};
// Must not be taken for the app's exit: the host goes on running and can still send events after
// it.
inline constexpr Signal kCloseRequested{"app://close-requested",
                                        "the main window is closing while the app keeps running"};
// Carries nothing to say whether a tab or the window is meant, so the receiver has to decide.
inline constexpr Signal kCloseTabOrWindow{"app://close-tab-or-window", "the window-close shortcut"};
// The address is the string a listener has to match; changing it here alone would leave the tray
// item without effect.
inline constexpr Signal kTrayNewChat{"tray://new-chat", "the tray's new-chat item"};
inline constexpr Signal kTrayOpenDoctor{"tray://open-doctor", "the tray's doctor item"};
// Names no pack, so the receiver has to find out by other means what is waiting.
inline constexpr Signal kSkinImportPending{"skin://import-pending",
                                           "a theme pack waits to be imported"};
// The payload is a bare list of strings, not a record, so one event can hand over several links
// and no named key stands around them.
inline constexpr Kind<std::vector<std::string>> kDeepLinkNewUrl{"deep-link://new-url",
                                                                "links handed to the running app"};
// The payload is an object with a paths key, unlike the bare list of the link event above, so
// listeners read the two differently.
inline constexpr Kind<records::DroppedPaths> kWindowDrop{"window://drop",
                                                         "files were dropped on the window"};

}  // namespace vorrel::core::events

// ---- The agent CLI: its probe, installs, updates, leaders and serve ----

namespace vorrel::core::records {

// One step of an install or update, as the setup page shows it.
struct CliInstallProgress {
  // Only phase and message are sent with each step, even as empty strings. The others drop their
  // keys when empty, so a step that downloads nothing can consist of these two alone.
  std::string phase;
  std::string message;
  // Separate from the byte counts, because a step may know how many bytes have arrived without
  // knowing the total, and then there is no share to give.
  std::optional<double> percent;
  // 64 bits, so sizes past 4 GiB fit. A count of 0 is a value and is sent; only an empty optional
  // drops the key.
  std::optional<std::uint64_t> bytes_downloaded;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> mirror;
  std::optional<std::string> version;
  std::optional<std::string> sha256;
  static constexpr auto fields() {
    using R = CliInstallProgress;
    return std::tuple{field("phase", &R::phase),
                      field("message", &R::message),
                      omitted_field("percent", &R::percent),
                      omitted_field("bytesDownloaded", &R::bytes_downloaded),
                      omitted_field("totalBytes", &R::total_bytes),
                      omitted_field("mirror", &R::mirror),
                      omitted_field("version", &R::version),
                      omitted_field("sha256", &R::sha256)};
  }
};

// How an install ended. Path, version and mirror keep their keys and turn null when unknown, while
// the two checksum members vanish when empty, so a reader tests for null in the first three and
// for a missing key in the last two.
struct CliInstallResult {
  static constexpr std::string_view kRecordName = "CliInstallResult";
  bool ok = true;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<std::string> mirror_used;
  std::string message;
  std::optional<std::string> sha256;
  // Has three states: true, false, and empty when there is no verdict. The empty one is left out,
  // so a download that was not checked does not look like one that failed its check.
  std::optional<bool> checksum_verified;
  static constexpr auto fields() {
    using R = CliInstallResult;
    return std::tuple{field("ok", &R::ok),
                      field("path", &R::path),
                      field("version", &R::version),
                      field("mirrorUsed", &R::mirror_used),
                      field("message", &R::message),
                      omitted_field("sha256", &R::sha256),
                      omitted_field("checksumVerified", &R::checksum_verified)};
  }
};

// The manual install: the one-line command, its shell, the documentation page and the mirrors.
struct CliInstallCommands {
  static constexpr std::string_view kRecordName = "CliInstallCommands";
  // The command, shell and documentation address are plain strings, so they are sent each time; a
  // filler with no value leaves an empty string, not null.
  std::string primary;
  std::string shell;
  std::string docs_url;
  std::vector<std::string> mirrors;
  static constexpr auto fields() {
    using R = CliInstallCommands;
    return std::tuple{field("primary", &R::primary), field("shell", &R::shell),
                      field("docsUrl", &R::docs_url), field("mirrors", &R::mirrors)};
  }
};

// The app's own version beside the newest release. Nothing here compares the two: the filler has
// to set update_available, or the default tells the page that there is no update.
struct AppUpdateInfo {
  static constexpr std::string_view kRecordName = "AppUpdateInfo";
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::optional<std::string> release_name;
  std::string html_url;
  std::optional<std::string> published_at;
  std::optional<std::string> body;
  std::vector<std::string> asset_names;
  // Describes one file together with download_name, so fill both or neither; the page gets them as
  // two separate keys, each null when empty.
  std::optional<std::string> download_url;
  std::optional<std::string> download_name;
  static constexpr auto fields() {
    using R = AppUpdateInfo;
    return std::tuple{field("currentVersion", &R::current_version),
                      field("latestVersion", &R::latest_version),
                      field("updateAvailable", &R::update_available),
                      field("releaseName", &R::release_name),
                      field("htmlUrl", &R::html_url),
                      field("publishedAt", &R::published_at),
                      field("body", &R::body),
                      field("assetNames", &R::asset_names),
                      field("downloadUrl", &R::download_url),
                      field("downloadName", &R::download_name)};
  }
};

// The agent CLI's release channels, by the words its update check and the page use.
inline constexpr std::string_view kCliChannels[] = {"stable", "alpha"};

// What the agent CLI's update check answered, with the application's own place beside it.
struct CliUpdateStatus {
  static constexpr std::string_view kRecordName = "CliUpdateStatus";
  // The two versions and update_available are sent in each answer, and the rest only when filled.
  // A failed check can therefore carry error while the versions are still empty strings.
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::optional<std::string> channel;
  std::optional<std::string> installer;
  std::optional<bool> auto_update;
  std::optional<std::string> error;
  std::optional<std::string> cli_path;
  std::optional<std::string> app_version;
  std::optional<std::string> min_app_version;
  std::optional<std::string> latest_app_version;
  // This flag and app_behind are optional, so a comparison that could not be made is a missing key
  // and is not mistaken for false.
  std::optional<bool> app_update_available;
  std::optional<bool> app_behind;
  // one_of wraps the result of omitted_field, so channel is tied to kCliChannels and optional at
  // once: alpha is sent as the channel, while an empty value sends no key.
  static constexpr auto fields() {
    using R = CliUpdateStatus;
    return std::tuple{field("currentVersion", &R::current_version),
                      field("latestVersion", &R::latest_version),
                      field("updateAvailable", &R::update_available),
                      one_of(omitted_field("channel", &R::channel), kCliChannels),
                      omitted_field("installer", &R::installer),
                      omitted_field("autoUpdate", &R::auto_update),
                      omitted_field("error", &R::error),
                      omitted_field("cliPath", &R::cli_path),
                      omitted_field("appVersion", &R::app_version),
                      omitted_field("minAppVersion", &R::min_app_version),
                      omitted_field("latestAppVersion", &R::latest_app_version),
                      omitted_field("appUpdateAvailable", &R::app_update_available),
                      omitted_field("appBehind", &R::app_behind)};
  }
};

// Where the agent CLI was found. The two judgements of its version are true, false or null when
// the version line names no version.
struct CliProbe {
  static constexpr std::string_view kRecordName = "CliProbe";
  // The defaults describe a failed search: found is false and source is not_found. Code that finds
  // the CLI has to change both, since neither follows from the other.
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::string source = "not_found";
  std::vector<std::string> candidates_tried;
  bool cli_auth_present = false;
  // Null here and in meets_recommended means that the version is unknown. Testing either as a
  // plain boolean would turn an unknown version into a bad one.
  std::optional<bool> version_supported;
  std::string min_version;
  std::string recommended_version;
  std::optional<bool> meets_recommended;
  // Describes the agent binary apart from the CLI's own path and version. When these two are empty
  // their keys go, but the skew flag is still sent, so a false there can also mean that there was
  // nothing to compare.
  std::optional<std::string> agent_path;
  std::optional<std::string> agent_version;
  bool agent_binary_skew = false;
  // A further version beside version and agent_version, with a skew flag of its own; one flag can
  // be true while the other is false.
  std::optional<std::string> acp_agent_version;
  bool acp_agent_version_skew = false;
  // Why the manual path was passed over; left out when the manual path is the agent, was not
  // given or cannot run.
  std::optional<std::string> manual_refusal;
  static constexpr auto fields() {
    using R = CliProbe;
    return std::tuple{field("found", &R::found),
                      field("path", &R::path),
                      field("version", &R::version),
                      field("source", &R::source),
                      field("candidatesTried", &R::candidates_tried),
                      field("cliAuthPresent", &R::cli_auth_present),
                      field("versionSupported", &R::version_supported),
                      field("minVersion", &R::min_version),
                      field("recommendedVersion", &R::recommended_version),
                      field("meetsRecommended", &R::meets_recommended),
                      omitted_field("agentPath", &R::agent_path),
                      omitted_field("agentVersion", &R::agent_version),
                      field("agentBinarySkew", &R::agent_binary_skew),
                      omitted_field("acpAgentVersion", &R::acp_agent_version),
                      field("acpAgentVersionSkew", &R::acp_agent_version_skew),
                      omitted_field("manualRefusal", &R::manual_refusal)};
  }
};

// One leader, as listed by both LeaderStatus and LeaderList, whose vectors hold it by value.
// Process id, socket path and version stay as null when unknown; classification, lock path and
// address suffix are left out.
struct LeaderListEntry {
  static constexpr std::string_view kRecordName = "LeaderListEntry";
  std::optional<std::int64_t> pid;
  std::optional<std::string> socket_path;
  std::optional<std::string> version;
  std::optional<std::string> classification;
  std::optional<std::string> lock_path;
  std::optional<std::string> ws_url_suffix;
  // Holds a value of no fixed shape and is sent with each entry, whereas LeaderInfo below sends
  // its raw value only when there is one.
  Unknown raw;
  static constexpr auto fields() {
    using R = LeaderListEntry;
    return std::tuple{field("pid", &R::pid),
                      field("socketPath", &R::socket_path),
                      field("version", &R::version),
                      omitted_field("classification", &R::classification),
                      omitted_field("lockPath", &R::lock_path),
                      omitted_field("wsUrlSuffix", &R::ws_url_suffix),
                      field("raw", &R::raw)};
  }
};

// The optionals all use field, so the page gets the same thirteen top-level keys in each answer
// and tests for null, not for missing keys.
struct LeaderStatus {
  static constexpr std::string_view kRecordName = "LeaderStatus";
  std::string state;
  std::string socket_path;
  bool socket_exists = false;
  // Null when there is no age to give. 0 cannot stand for that, because it is a real age: a socket
  // made less than a second ago.
  std::optional<std::uint64_t> socket_age_secs;
  std::optional<std::int64_t> pid;
  std::optional<std::string> version;
  std::optional<std::string> classification;
  // Kept apart from pid, so the page can compare the two. Either may be null on its own.
  std::optional<std::int64_t> tracked_pid;
  // Read this before cli_supports_leader. Both start false, so the second flag alone does not tell
  // a missing CLI from one that lacks the feature.
  bool cli_found = false;
  bool cli_supports_leader = false;
  std::optional<std::string> message;
  std::vector<LeaderListEntry> leaders;
  std::string serve_hint;
  static constexpr auto fields() {
    using R = LeaderStatus;
    return std::tuple{field("state", &R::state),
                      field("socketPath", &R::socket_path),
                      field("socketExists", &R::socket_exists),
                      field("socketAgeSecs", &R::socket_age_secs),
                      field("pid", &R::pid),
                      field("version", &R::version),
                      field("classification", &R::classification),
                      field("trackedPid", &R::tracked_pid),
                      field("cliFound", &R::cli_found),
                      field("cliSupportsLeader", &R::cli_supports_leader),
                      field("message", &R::message),
                      field("leaders", &R::leaders),
                      field("serveHint", &R::serve_hint)};
  }
};

// An empty list has two readings, told apart by error: without that key there were no leaders to
// list, and with it the list is no proof that there are none.
struct LeaderList {
  static constexpr std::string_view kRecordName = "LeaderList";
  std::vector<LeaderListEntry> leaders;
  std::optional<std::string> error;
  static constexpr auto fields() {
    return std::tuple{field("leaders", &LeaderList::leaders),
                      omitted_field("error", &LeaderList::error)};
  }
};

// The details of a single leader. Unknown details go out as null under their keys, while error and
// raw disappear when empty. The unsupported flag starts false, so code that meets a CLI without
// this feature has to set it.
struct LeaderInfo {
  static constexpr std::string_view kRecordName = "LeaderInfo";
  std::optional<std::int64_t> pid;
  // One declaration for five optionals. Each starts empty on its own and needs its own entry in
  // fields().
  std::optional<std::string> socket_path, lock_path, version, protocol_version, classification;
  // Null keeps an unknown count apart from 0: an active_tool_calls of 0 describes an idle leader,
  // not a leader that gave no answer.
  std::optional<std::int64_t> uptime_ms, active_tool_calls;
  std::optional<std::string> ws_url_suffix;
  bool unsupported = false;
  std::optional<std::string> error;
  // An optional around Unknown, so that having no raw value differs from having one, whatever that
  // value holds.
  std::optional<Unknown> raw;
  static constexpr auto fields() {
    using R = LeaderInfo;
    return std::tuple{field("pid", &R::pid),
                      field("socketPath", &R::socket_path),
                      field("lockPath", &R::lock_path),
                      field("version", &R::version),
                      field("protocolVersion", &R::protocol_version),
                      field("classification", &R::classification),
                      field("uptimeMs", &R::uptime_ms),
                      field("activeToolCalls", &R::active_tool_calls),
                      field("wsUrlSuffix", &R::ws_url_suffix),
                      field("unsupported", &R::unsupported),
                      omitted_field("error", &R::error),
                      omitted_field("raw", &R::raw)};
  }
};

// Every leader stopped: the state they were left in.
struct LeadersStopped {
  // Starts true while state starts as an empty string, so a filler has to set at least the state
  // before the answer says anything about the leaders.
  bool ok = true;
  std::string state;
  std::optional<std::string> message;
  static constexpr auto fields() {
    using R = LeadersStopped;
    return std::tuple{field("ok", &R::ok), field("state", &R::state),
                      field("message", &R::message)};
  }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

// The payload type is a template argument, which ties the address to one record: a listener for it
// can rely on phase and message and has to check for the other keys.
inline constexpr Kind<records::CliInstallProgress> kCliInstallProgress{
    "setup://cli-install-progress", "the agent CLI installation's progress"};

}  // namespace vorrel::core::events

namespace vorrel::core::records {

// The words for ServeStatus::state, bound to that member by one_of in its fields(). A new state
// has to be added here as well as where it is set.
inline constexpr std::string_view kServeStates[] = {"error", "unsupported", "running", "stopped"};

// The agent's serve process: the connection details only for a process this app started (the
// full secret only when revealed).
struct ServeStatus {
  static constexpr std::string_view kRecordName = "ServeStatus";
  // Starts empty, which is none of kServeStates, so a filler has to set it on each path, including
  // the failing ones, for which error and unsupported exist.
  std::string state;
  std::string bind;
  std::optional<std::string> remote;
  // The connection details are optional and drop their keys when empty, so for a process started
  // elsewhere the page gets no trace of them, not even a null.
  std::optional<std::string> secret_masked;
  std::optional<std::string> secret_last4;
  std::optional<std::string> connection_url;
  // The command has two forms. By the rule above, only a reveal may put the full secret into this
  // one; the masked form is the one to show at other times.
  std::optional<std::string> connection_cli;
  std::optional<std::string> connection_cli_masked;
  // An empty value drops the key, so a question that was not settled is not reported as false.
  std::optional<bool> secret_on_command_line;
  // Unlike the connection details, pid and tracked_pid keep their keys and go out as null when
  // there is no process to name.
  std::optional<std::int64_t> pid;
  std::optional<std::int64_t> tracked_pid;
  // Not tied to the process ids. Another program can hold the port, so an open port alone does not
  // prove that the agent is serving.
  bool port_open = false;
  bool cli_found = false;
  bool cli_supports_serve = false;
  bool cli_supports_remote = false;
  std::optional<std::string> message;
  static constexpr auto fields() {
    using R = ServeStatus;
    return std::tuple{one_of(field("state", &R::state), kServeStates),
                      field("bind", &R::bind),
                      omitted_field("remote", &R::remote),
                      omitted_field("secretMasked", &R::secret_masked),
                      omitted_field("secretLast4", &R::secret_last4),
                      omitted_field("connectionUrl", &R::connection_url),
                      omitted_field("connectionCli", &R::connection_cli),
                      omitted_field("connectionCliMasked", &R::connection_cli_masked),
                      omitted_field("secretOnCommandLine", &R::secret_on_command_line),
                      field("pid", &R::pid),
                      field("trackedPid", &R::tracked_pid),
                      field("portOpen", &R::port_open),
                      field("cliFound", &R::cli_found),
                      field("cliSupportsServe", &R::cli_supports_serve),
                      field("cliSupportsRemote", &R::cli_supports_remote),
                      field("message", &R::message)};
  }
};

// The result of trying to connect to target. Both optionals use field, so latencyMs and error are
// present each time and the unused one is null.
struct ServeTcpProbe {
  static constexpr std::string_view kRecordName = "ServeTcpProbe";
  bool ok = false;
  // Empty for an attempt that did not connect. 0 would be misleading, since a connection on the
  // same machine can take less than a millisecond.
  std::optional<std::int64_t> latency_ms;
  std::optional<std::string> error;
  std::string target;
  static constexpr auto fields() {
    using R = ServeTcpProbe;
    return std::tuple{field("ok", &R::ok), field("latencyMs", &R::latency_ms),
                      field("error", &R::error), field("target", &R::target)};
  }
};

}  // namespace vorrel::core::records

// ---- The in-app updater ----

namespace vorrel::core::records {

// The defaults describe a supported platform with the updater enabled on the silent channel.
// Nothing here detects the platform, so a host without the updater has to clear the flags itself,
// and endpoint has to be filled in any case.
struct UpdaterStatus {
  static constexpr std::string_view kRecordName = "UpdaterStatus";
  bool platform_supported = true;
  bool plugin_enabled = true;
  std::string channel = "silent";
  std::string endpoint;
  static constexpr auto fields() {
    using R = UpdaterStatus;
    return std::tuple{field("platformSupported", &R::platform_supported),
                      field("pluginEnabled", &R::plugin_enabled), field("channel", &R::channel),
                      field("endpoint", &R::endpoint)};
  }
};

}  // namespace vorrel::core::records

// ---- Diagnostics: imports and the process budget ----

namespace vorrel::core::records {

// One message and an ok that starts true, where CliConfigImported below has a list of messages and
// starts from false. Do not carry the habits of one filler over to the other.
struct TamselConfigImported {
  static constexpr std::string_view kRecordName = "TamselConfigImported";
  std::string message;
  bool ok = true;
  std::string path;
  static constexpr auto fields() {
    using R = TamselConfigImported;
    return std::tuple{field("message", &R::message), field("ok", &R::ok), field("path", &R::path)};
  }
};

// Starts from failure: ok stays false until the filler sets it. One that only collects messages
// and forgets the flag reports a failed import.
struct CliConfigImported {
  static constexpr std::string_view kRecordName = "CliConfigImported";
  std::vector<std::string> messages;
  bool ok = false;
  static constexpr auto fields() {
    return std::tuple{field("messages", &CliConfigImported::messages),
                      field("ok", &CliConfigImported::ok)};
  }
};

// The warm agent processes, each counted once, against the configured limits.
struct ProcessBudgetSnapshot {
  static constexpr std::string_view kRecordName = "ProcessBudgetSnapshot";
  // The counts are stored values and are not taken from the id lists below, so a change to how one
  // is gathered does not reach the other.
  std::uint32_t live = 0;
  std::uint32_t background = 0;
  std::uint32_t parked = 0;
  std::uint32_t total_warm = 0;
  std::uint32_t busy = 0;
  // The filler has to copy both limits from the configuration. Left at 0, they would tell the page
  // that no process and no idle time are allowed.
  std::uint32_t max_concurrent = 0;
  std::uint32_t idle_minutes = 0;
  std::vector<std::string> live_session_ids;
  std::vector<std::string> background_session_ids;
  std::vector<std::string> parked_session_ids;
  // Starts true, so a host that cannot take the snapshot has to clear it. Otherwise the zero
  // counts would read as a real state with nothing running.
  bool available = true;
  static constexpr auto fields() {
    using R = ProcessBudgetSnapshot;
    return std::tuple{field("live", &R::live),
                      field("background", &R::background),
                      field("parked", &R::parked),
                      field("totalWarm", &R::total_warm),
                      field("busy", &R::busy),
                      field("maxConcurrent", &R::max_concurrent),
                      field("idleMinutes", &R::idle_minutes),
                      field("liveSessionIds", &R::live_session_ids),
                      field("backgroundSessionIds", &R::background_session_ids),
                      field("parkedSessionIds", &R::parked_session_ids),
                      field("available", &R::available)};
  }
};

}  // namespace vorrel::core::records

// ---- Diagnostics: exports, the audit ledger and the evidence store ----

namespace vorrel::core::records {

// A file handed to a page without a save dialog: its one-time address and name.
struct ExportDownload {
  static constexpr std::string_view kRecordName = "ExportDownload";
  // Because the address works once, a page must not keep it for a second download.
  std::string url;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{field("url", &ExportDownload::url), field("name", &ExportDownload::name)};
  }
};

// A saved export: where it went (null when handed over as a download) and its size.
struct ExportSaved {
  static constexpr std::string_view kRecordName = "ExportSaved";
  bool ok = true;
  // Saving a 2048-byte file gives its path, a sizeBytes of 2048 and no download key. Handing the
  // same bytes over as a download gives a null path and a download object with url and name.
  std::optional<std::string> path;
  std::optional<std::uint64_t> size_bytes;
  std::optional<ExportDownload> download;
  static constexpr auto fields() {
    using R = ExportSaved;
    return std::tuple{field("ok", &R::ok), field("path", &R::path),
                      field("sizeBytes", &R::size_bytes), omitted_field("download", &R::download)};
  }
};

// Has the members of ExportSaved and two more about uploading. The records share no base type, so
// a change to the common members has to be made in both.
struct TraceExportSaved {
  static constexpr std::string_view kRecordName = "TraceExportSaved";
  bool ok = true;
  std::optional<std::string> path;
  std::optional<std::uint64_t> size_bytes;
  std::optional<ExportDownload> download;
  // Starts true, which claims that the trace stayed on this machine. Code that sends it anywhere
  // has to clear this flag besides setting uploaded.
  bool local_only = true;
  // Left out when empty, so an export in which uploading played no part can be told from one that
  // reports false.
  std::optional<bool> uploaded;
  static constexpr auto fields() {
    using R = TraceExportSaved;
    return std::tuple{field("ok", &R::ok),
                      field("path", &R::path),
                      field("sizeBytes", &R::size_bytes),
                      omitted_field("download", &R::download),
                      field("localOnly", &R::local_only),
                      omitted_field("uploaded", &R::uploaded)};
  }
};

// Bytes of the page saved where the user chose, or the dialog cancelled.
struct ExportBytesSaved {
  static constexpr std::string_view kRecordName = "ExportBytesSaved";
  // Tells a dialog the user closed from a save that failed, which ok alone could not. The default
  // is false, so the cancelling path has to set it.
  bool cancelled = false;
  bool ok = true;
  std::optional<std::string> path;
  static constexpr auto fields() {
    using R = ExportBytesSaved;
    return std::tuple{field("cancelled", &R::cancelled), field("ok", &R::ok),
                      field("path", &R::path)};
  }
};

// The markdown travels inside the record, not as a path to a file, so a long session makes a large
// answer. The defaults name the CLI as the source and report success.
struct SessionCliExport {
  static constexpr std::string_view kRecordName = "SessionCliExport";
  std::string agent_session_id;
  std::string markdown;
  bool ok = true;
  std::string source = "cli";
  static constexpr auto fields() {
    using R = SessionCliExport;
    return std::tuple{field("agentSessionId", &R::agent_session_id),
                      field("markdown", &R::markdown), field("ok", &R::ok),
                      field("source", &R::source)};
  }
};

// One line of the tool ledger, members it lacks left out.
struct LedgerEntry {
  static constexpr std::string_view kRecordName = "LedgerEntry";
  // The time, tool name and event are sent with each line. The five optionals lose their keys when
  // empty, so a reader must not expect null for them.
  std::string ts;
  std::optional<std::string> session_id;
  std::optional<std::string> project_path;
  std::string tool_name;
  std::string event;
  std::optional<std::string> permission;
  std::optional<std::string> outcome;
  std::optional<std::string> summary;
  // Compares member by member. An empty optional equals only another empty one, so an entry
  // without a summary differs from one whose summary is an empty string, although both show no
  // text.
  bool operator==(const LedgerEntry&) const = default;
  static constexpr auto fields() {
    using R = LedgerEntry;
    return std::tuple{field("ts", &R::ts),
                      omitted_field("sessionId", &R::session_id),
                      omitted_field("projectPath", &R::project_path),
                      field("toolName", &R::tool_name),
                      field("event", &R::event),
                      omitted_field("permission", &R::permission),
                      omitted_field("outcome", &R::outcome),
                      omitted_field("summary", &R::summary)};
  }
};

// A post kept as citable evidence.
struct EvidenceItem {
  static constexpr std::string_view kRecordName = "EvidenceItem";
  // The id, source, verified flag and fetch time are sent each time. The rest is optional, so a
  // post of which only a part could be read can still be kept.
  std::string evidence_id;
  std::optional<std::string> status_id, url, author, text, created_at;
  // A post with 0 likes sends 0, while an unknown count leaves the key out.
  std::optional<std::int64_t> likes;
  std::optional<std::string> query, session_tag;
  std::string source;
  // Starts false, so an item counts as unverified until the filler says otherwise.
  bool verified = false;
  // Needs 64 bits: a signed 32-bit number holds only about 25 days of milliseconds.
  std::int64_t fetched_at_ms = 0;
  static constexpr auto fields() {
    using R = EvidenceItem;
    return std::tuple{field("evidenceId", &R::evidence_id),
                      omitted_field("statusId", &R::status_id),
                      omitted_field("url", &R::url),
                      omitted_field("author", &R::author),
                      omitted_field("text", &R::text),
                      omitted_field("createdAt", &R::created_at),
                      omitted_field("likes", &R::likes),
                      omitted_field("query", &R::query),
                      omitted_field("sessionTag", &R::session_tag),
                      field("source", &R::source),
                      field("verified", &R::verified),
                      field("fetchedAtMs", &R::fetched_at_ms)};
  }
};

// Results and failure share one record. errorCode and message are left out when empty, while the
// query, the list and the counts are sent each time, so even a failed search can tell which query
// it belongs to.
struct EvidenceSearch {
  static constexpr std::string_view kRecordName = "EvidenceSearch";
  bool ok = true;
  std::optional<std::string> error_code;
  std::optional<std::string> message;
  std::string query;
  std::vector<EvidenceItem> evidence;
  // Not computed from the list here. An EvidenceItem has no mark for being new, so this number
  // cannot be worked out again on the page.
  std::uint64_t new_count = 0;
  std::uint64_t unverified_count = 0;
  static constexpr auto fields() {
    using R = EvidenceSearch;
    return std::tuple{field("ok", &R::ok),
                      omitted_field("errorCode", &R::error_code),
                      omitted_field("message", &R::message),
                      field("query", &R::query),
                      field("evidence", &R::evidence),
                      field("newCount", &R::new_count),
                      field("unverifiedCount", &R::unverified_count)};
  }
};

// Three numbers that start at 0, so an empty store and a record nobody filled look the same. Code
// that fails to read the store should not send the defaults as its answer.
struct EvidenceStats {
  static constexpr std::string_view kRecordName = "EvidenceStats";
  std::int64_t total = 0;
  std::int64_t today_new = 0;
  std::int64_t week_packs = 0;
  static constexpr auto fields() {
    using R = EvidenceStats;
    return std::tuple{field("total", &R::total), field("todayNew", &R::today_new),
                      field("weekPacks", &R::week_packs)};
  }
};

// Gives the quotes as text and as a path at once. The count is stored beside them, so the page
// need not search the markdown for it.
struct EvidenceQuotePack {
  static constexpr std::string_view kRecordName = "EvidenceQuotePack";
  std::string markdown;
  std::string path;
  std::uint64_t count = 0;
  static constexpr auto fields() {
    using R = EvidenceQuotePack;
    return std::tuple{field("markdown", &R::markdown), field("path", &R::path),
                      field("count", &R::count)};
  }
};

}  // namespace vorrel::core::records

// ---- Diagnostics: the streaming and network probes ----

namespace vorrel::core::records {

// One trial run: what was started, how it ended and what it printed. The optionals use field, so a
// probe that could not start a process still sends all thirteen keys, some of them null.
struct StreamingProbe {
  static constexpr std::string_view kRecordName = "StreamingProbe";
  bool ok = false;
  // Separate from ok, since a CLI can support streaming and the run still fail. Null means that
  // support could not be judged.
  std::optional<bool> supported;
  std::optional<std::string> version;
  std::string min_version;
  std::optional<std::string> binary;
  std::vector<std::string> args;
  bool used_streaming_json = false;
  // Null when there is no code to report, for instance because no process was started. 0 cannot
  // stand for that, since by convention it means success.
  std::optional<std::int64_t> exit_code;
  // The C library defines stdout and stderr as macros, so the members carry a suffix. The page
  // still gets the short names from fields().
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;
  static constexpr auto fields() {
    using R = StreamingProbe;
    return std::tuple{field("ok", &R::ok),
                      field("supported", &R::supported),
                      field("version", &R::version),
                      field("minVersion", &R::min_version),
                      field("binary", &R::binary),
                      field("args", &R::args),
                      field("usedStreamingJson", &R::used_streaming_json),
                      field("exitCode", &R::exit_code),
                      field("stdout", &R::stdout_text),
                      field("stderr", &R::stderr_text),
                      field("timedOut", &R::timed_out),
                      field("error", &R::error),
                      field("durationMs", &R::duration_ms)};
  }
};

// One service the network probe reached, or failed to: the status it answered or the error.
struct NetTarget {
  static constexpr std::string_view kRecordName = "NetTarget";
  std::string key;
  std::string url;
  // A service that answered sends status, one that could not be reached sends error, and the empty
  // one of the two has no key. The time is sent in both cases, so the wait before a failure shows
  // too.
  bool ok = false;
  std::optional<std::int64_t> status;
  std::optional<std::string> error;
  std::uint64_t millis = 0;
  static constexpr auto fields() {
    using R = NetTarget;
    return std::tuple{field("key", &R::key),
                      field("url", &R::url),
                      field("ok", &R::ok),
                      omitted_field("status", &R::status),
                      omitted_field("error", &R::error),
                      field("millis", &R::millis)};
  }
};

// The proxy the probe went through (its address without credentials).
struct NetworkProxyUse {
  static constexpr std::string_view kRecordName = "NetworkProxyUse";
  std::string decision;
  std::string source;
  // Credentials have to be removed before the address is stored, because nothing in this record
  // strips them. With no address the key stays and holds null.
  std::optional<std::string> url;
  static constexpr auto fields() {
    using R = NetworkProxyUse;
    return std::tuple{field("decision", &R::decision), field("source", &R::source),
                      field("url", &R::url)};
  }
};

// One run of the network probe: the proxy choice, given once for the whole run, and a NetTarget
// for each service tried.
struct NetworkReport {
  static constexpr std::string_view kRecordName = "NetworkReport";
  // A compile-time mark on the type, not a part of its data, so it is not listed in fields(). Of
  // the records here, only this one and DoctorReport set it.
  static constexpr bool kSortedKeys = true;
  // Not computed from targets here. Starting at true suits a filler that combines the results one
  // by one: true, false, true ends as false, and an empty list leaves it true.
  bool all_ok = true;
  NetworkProxyUse effective;
  std::vector<NetTarget> targets;
  static constexpr auto fields() {
    using R = NetworkReport;
    return std::tuple{field("allOk", &R::all_ok), field("effective", &R::effective),
                      field("targets", &R::targets)};
  }
};

}  // namespace vorrel::core::records

// ---- Diagnostics: the doctor ----

namespace vorrel::core::records {

// The words for DoctorCheck::level. DoctorSummary below has one counter for each, so a fourth word
// would need a fourth counter there.
inline constexpr std::string_view kDoctorLevels[] = {"ok", "warn", "fail"};

// One finding of the doctor. The level starts empty, which is none of kDoctorLevels, so each check
// has to set it. Facts that differ from check to check go into meta, which is sent even when there
// is nothing in it.
struct DoctorCheck {
  static constexpr std::string_view kRecordName = "DoctorCheck";
  std::string id;
  std::string level;
  std::string title;
  std::string detail;
  Object meta;
  static constexpr auto fields() {
    using R = DoctorCheck;
    return std::tuple{field("id", &R::id), one_of(field("level", &R::level), kDoctorLevels),
                      field("title", &R::title), field("detail", &R::detail),
                      field("meta", &R::meta)};
  }
};

// How many checks ended at each level, counted by the filler. Checks with the levels ok, ok and
// warn give ok 2, warn 1 and fail 0.
struct DoctorSummary {
  static constexpr std::string_view kRecordName = "DoctorSummary";
  std::uint64_t ok = 0;
  std::uint64_t warn = 0;
  std::uint64_t fail = 0;
  static constexpr auto fields() {
    using R = DoctorSummary;
    return std::tuple{field("ok", &R::ok), field("warn", &R::warn), field("fail", &R::fail)};
  }
};

// The CLI's own `doctor --json` diagnosis, or why there is none.
struct CliDoctorReport {
  static constexpr std::string_view kRecordName = "CliDoctorReport";
  // Starts false with the optionals empty, so an unfilled record reads as no diagnosis. A filler
  // should then say why in error or reason.
  bool available = false;
  std::optional<std::string> error;
  // Kept without a fixed shape, so a key the CLI adds to its diagnosis needs no new member here.
  // The key is sent even when there is no diagnosis.
  Unknown report;
  // This and the three members after it are left out when empty, while error above stays as null.
  // The page has to test them in different ways.
  std::optional<bool> exit_ok;
  std::optional<std::string> stdout_preview;
  std::optional<std::string> reason;
  std::optional<std::string> min_version;
  static constexpr auto fields() {
    using R = CliDoctorReport;
    return std::tuple{field("available", &R::available),
                      field("error", &R::error),
                      field("report", &R::report),
                      omitted_field("exitOk", &R::exit_ok),
                      omitted_field("stdoutPreview", &R::stdout_preview),
                      omitted_field("reason", &R::reason),
                      omitted_field("minVersion", &R::min_version)};
  }
};

// Repeats much of CliProbe for the report, but lists its optionals with field: an unknown agent
// path is null here and a missing key there. It adds the checksum verdict and leaves out the tried
// candidates, the sign-in flag and the refusal of a manual path.
struct DoctorRawCli {
  static constexpr std::string_view kRecordName = "DoctorRawCli";
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  // Starts empty, whereas CliProbe starts at not_found. A filler that does not copy the probe's
  // value has to write the word itself.
  std::string source;
  std::optional<bool> checksum_verified;
  std::string min_version;
  std::string recommended_version;
  std::optional<bool> meets_recommended;
  std::optional<bool> version_supported;
  std::optional<std::string> agent_path;
  std::optional<std::string> agent_version;
  bool agent_binary_skew = false;
  std::optional<std::string> acp_agent_version;
  bool acp_agent_version_skew = false;
  static constexpr auto fields() {
    using R = DoctorRawCli;
    return std::tuple{field("found", &R::found),
                      field("path", &R::path),
                      field("version", &R::version),
                      field("source", &R::source),
                      field("checksumVerified", &R::checksum_verified),
                      field("minVersion", &R::min_version),
                      field("recommendedVersion", &R::recommended_version),
                      field("meetsRecommended", &R::meets_recommended),
                      field("versionSupported", &R::version_supported),
                      field("agentPath", &R::agent_path),
                      field("agentVersion", &R::agent_version),
                      field("agentBinarySkew", &R::agent_binary_skew),
                      field("acpAgentVersion", &R::acp_agent_version),
                      field("acpAgentVersionSkew", &R::acp_agent_version_skew)};
  }
};

// Tells which credentials exist without carrying any: flags, a path and the name of the backend.
// New members should keep to this, since the record becomes part of the whole doctor report.
struct DoctorRawAuth {
  static constexpr std::string_view kRecordName = "DoctorRawAuth";
  bool cli_auth_json = false;
  std::string auth_path;
  bool has_official_key = false;
  bool has_relay = false;
  std::string secrets_backend;
  static constexpr auto fields() {
    using R = DoctorRawAuth;
    return std::tuple{field("cliAuthJson", &R::cli_auth_json), field("authPath", &R::auth_path),
                      field("hasOfficialKey", &R::has_official_key),
                      field("hasRelay", &R::has_relay),
                      field("secretsBackend", &R::secrets_backend)};
  }
};

// The size and place of the stored work. The counts are unsigned, so a workspace with nothing in
// it is 0 and no negative number can stand for an unknown count.
struct DoctorRawWorkspace {
  static constexpr std::string_view kRecordName = "DoctorRawWorkspace";
  std::uint64_t project_count = 0;
  std::uint64_t session_count = 0;
  std::string data_root;
  std::string session_data_mode;
  static constexpr auto fields() {
    using R = DoctorRawWorkspace;
    return std::tuple{field("projectCount", &R::project_count),
                      field("sessionCount", &R::session_count), field("dataRoot", &R::data_root),
                      field("sessionDataMode", &R::session_data_mode)};
  }
};

// The directory is sent whether or not it is there, so the page can name the expected place even
// when exists is false.
struct DoctorRawLogs {
  static constexpr std::string_view kRecordName = "DoctorRawLogs";
  std::string dir;
  bool exists = false;
  static constexpr auto fields() {
    return std::tuple{field("dir", &DoctorRawLogs::dir), field("exists", &DoctorRawLogs::exists)};
  }
};

// The last two members have defaults that need no filling. The version and the default backend
// start empty and have to be set.
struct DoctorRawApp {
  static constexpr std::string_view kRecordName = "DoctorRawApp";
  std::string version;
  std::string backend_default;
  bool non_official = true;
  std::string license = "MIT";
  static constexpr auto fields() {
    using R = DoctorRawApp;
    return std::tuple{field("version", &R::version), field("backendDefault", &R::backend_default),
                      field("nonOfficial", &R::non_official), field("license", &R::license)};
  }
};

// Everything the report read.
struct DoctorRaw {
  static constexpr std::string_view kRecordName = "DoctorRaw";
  // The six sections are held by value and none is optional, so each is sent every time. A section
  // the doctor could not read shows its defaults, not null.
  DoctorRawCli cli;
  DoctorRawAuth auth;
  DoctorRawWorkspace workspace;
  DoctorRawLogs logs;
  DoctorRawApp app;
  CliDoctorReport cli_doctor;
  static constexpr auto fields() {
    using R = DoctorRaw;
    return std::tuple{
        field("cli", &R::cli),   field("auth", &R::auth), field("workspace", &R::workspace),
        field("logs", &R::logs), field("app", &R::app),   field("cliDoctor", &R::cli_doctor)};
  }
};

// The whole doctor run: the counts, the checks behind them and the facts they were drawn from. The
// CLI's diagnosis stands here and again inside raw as a separate copy, so a filler has to set both
// for them to agree.
struct DoctorReport {
  static constexpr std::string_view kRecordName = "DoctorReport";
  static constexpr bool kSortedKeys = true;
  std::string generated_at;
  DoctorSummary summary;
  std::vector<DoctorCheck> checks;
  CliDoctorReport cli_doctor;
  DoctorRaw raw;
  static constexpr auto fields() {
    using R = DoctorReport;
    return std::tuple{field("generatedAt", &R::generated_at), field("summary", &R::summary),
                      field("checks", &R::checks), field("cliDoctor", &R::cli_doctor),
                      field("raw", &R::raw)};
  }
};

// One fix of the CLI's doctor: its masked and cut output.
struct DoctorFixResult {
  static constexpr std::string_view kRecordName = "DoctorFixResult";
  // Separate from exit_ok, which speaks only for the process. A fix that could not be started
  // leaves both false and can give the reason in error.
  bool ok = false;
  std::string id;
  // Masking and cutting have to be done before the text is stored in this member or the next; the
  // record does neither.
  std::string stdout_text;
  std::string stderr_text;
  bool exit_ok = false;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = DoctorFixResult;
    return std::tuple{field("ok", &R::ok),
                      field("id", &R::id),
                      field("stdout", &R::stdout_text),
                      field("stderr", &R::stderr_text),
                      field("exitOk", &R::exit_ok),
                      omitted_field("error", &R::error)};
  }
};

}  // namespace vorrel::core::records

// ---- The agent CLI's upkeep ----

namespace vorrel::core::records {

// The Windows subsystem backend: never here, so only why not.
struct WslStatus {
  static constexpr std::string_view kRecordName = "WslStatus";
  // The defaults already say no: both flags are false, the executable is null and the list of
  // distributions is empty. What remains to be filled is the text in error.
  bool available = false;
  std::optional<std::string> wsl_exe;
  std::vector<Unknown> distros;
  bool backend_active = false;
  Unknown probe;
  std::string error;
  static constexpr auto fields() {
    using R = WslStatus;
    return std::tuple{field("available", &R::available), field("wslExe", &R::wsl_exe),
                      field("distros", &R::distros),     field("backendActive", &R::backend_active),
                      field("probe", &R::probe),         field("error", &R::error)};
  }
};

// The `agent` link beside the CLI, made again.
struct CliSidecarRepair {
  static constexpr std::string_view kRecordName = "CliSidecarRepair";
  bool ok = true;
  std::string agent_path;
  // Independent of ok: the link can be made again and the versions still differ. Both versions are
  // sent beside the flag, each as null when unknown.
  bool agent_binary_skew = false;
  std::optional<std::string> agent_version;
  std::optional<std::string> vorrel_version;
  static constexpr auto fields() {
    using R = CliSidecarRepair;
    return std::tuple{field("ok", &R::ok), field("agentPath", &R::agent_path),
                      field("agentBinarySkew", &R::agent_binary_skew),
                      field("agentVersion", &R::agent_version),
                      field("vorrelVersion", &R::vorrel_version)};
  }
};

}  // namespace vorrel::core::records

// ---- Secrets ----

namespace vorrel::core::records {

// Bound to the backend in MaskedSecrets below. DoctorRawAuth has a member of the same name without
// such a list, so a new word has to be added only here.
inline constexpr std::string_view kSecretsBackends[] = {"keychain", "file"};

// What is stored, as flags: no key ever leaves the host.
struct MaskedSecrets {
  static constexpr std::string_view kRecordName = "MaskedSecrets";
  std::string agent_home;
  std::optional<std::string> default_model;
  // Each key is reduced to whether it exists. Putting the value in place of the flag, even in a
  // shortened form, would break the rule above.
  bool has_official_key = false;
  bool has_relay_key = false;
  bool has_stt_custom_key = false;
  std::uint64_t provider_count = 0;
  // An address and not a key, so it is sent as text; null when there is none.
  std::optional<std::string> relay_base_url;
  // Nothing here ties this to store_api_keys_in_keychain, so the filler sets both. It starts
  // empty, which is none of kSecretsBackends.
  std::string secrets_backend;
  bool store_api_keys_in_keychain = false;
  // May hold only marks for the keys that exist, not the keys themselves. The Object type would
  // accept any value, so the filler has to keep this rule.
  Object stt_custom_keys;
  static constexpr auto fields() {
    using R = MaskedSecrets;
    return std::tuple{field("agentHome", &R::agent_home),
                      field("defaultModel", &R::default_model),
                      field("hasOfficialKey", &R::has_official_key),
                      field("hasRelayKey", &R::has_relay_key),
                      field("hasSttCustomKey", &R::has_stt_custom_key),
                      field("providerCount", &R::provider_count),
                      field("relayBaseUrl", &R::relay_base_url),
                      one_of(field("secretsBackend", &R::secrets_backend), kSecretsBackends),
                      field("storeApiKeysInKeychain", &R::store_api_keys_in_keychain),
                      field("sttCustomKeys", &R::stt_custom_keys)};
  }
};

}  // namespace vorrel::core::records

// ---- The app's data reset ----

namespace vorrel::core::records {

// What a reset of the app's data removed, and from where. kept_secrets starts true, so a reset
// that deletes the secrets as well has to clear it, or the page would say that they are still
// there.
struct AppDataReset {
  static constexpr std::string_view kRecordName = "AppDataReset";
  bool ok = true;
  std::string data_root;
  // An empty list together with ok true describes a reset that found nothing to remove.
  std::vector<std::string> removed;
  bool kept_secrets = true;
  static constexpr auto fields() {
    using R = AppDataReset;
    return std::tuple{field("ok", &R::ok), field("dataRoot", &R::data_root),
                      field("removed", &R::removed), field("keptSecrets", &R::kept_secrets)};
  }
};

}  // namespace vorrel::core::records
