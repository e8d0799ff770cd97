/*
 * Reports on, starts and stops the CLI's leader process by running CLI commands and reading their
 * help text and JSON. `build_status` joins the socket file, the listed leaders and the child
 * started here into one state; `start_leader` polls it, and `stop_leaders` uses it to judge
 * whether a failed kill matters. The one shared state is a mutex-guarded record of that child,
 * emptied when a read finds the child ended. Nearly every entry point blocks on CLI runs limited
 * to 8 or 15 seconds each, so call them where waiting is acceptable.
 */
#include "agent_cli/leader.hpp"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agent_cli/cli_json.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/net/local_listener.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace vorrel::leader {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSupportMissing =
    "This Vorrel Build CLI version does not expose `agent leader` / `leader` commands.";

// CLI output can be long, so it is shortened before it goes into a message or error field.
std::string cut400(std::string_view s) {
  return core::text::truncate_chars(s, 400);
}

// The mutex guards only the pointer and is held briefly. It is not recursive, and `prune_and_read`
// takes it, so nothing that reaches `build_status` or `tracked_pid` may run while it is held.
struct Tracker {
  std::mutex mutex;
  // Null until `start_leader` has spawned a child, and again once the child is found ended or
  // `stop_leaders` has taken it.
  std::shared_ptr<cli_exec::OwnedChild> child;
};
Tracker& tracker() {
  static auto* t = new Tracker();  // the leader outlives the application: never stopped at exit
  return *t;
}

// Drops a record whose child has ended; the pid of a live record.
std::optional<std::int64_t> prune_and_read() {
  std::lock_guard lock(tracker().mutex);
  auto& child = tracker().child;
  if (child && !child->alive()) child.reset();
  if (child) return child->pid();
  return std::nullopt;
}

std::optional<std::int64_t> int_field(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Joins both streams because help text may arrive on either one. The newline keeps a phrase from
// matching across the seam.
std::string lowered_output(const cli_exec::CliRunOutput& out) {
  return core::text::ascii_lower(out.stdout_text + "\n" + out.stderr_text);
}

// "First present key": the first key present decides, a wrong type gives nothing.
const nlohmann::json* first_present(const nlohmann::json& obj,
                                    std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return nullptr;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

// With {"version": 3, "leader_version": "1.0.0"} and both keys asked for, this gives nothing,
// while `usable_text` gives "1.0.0". The text is returned untrimmed.
std::optional<std::string> present_text(const nlohmann::json& obj,
                                        std::initializer_list<const char*> keys) {
  auto v = first_present(obj, keys);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// "First usable key": keys of the wrong type are skipped.
std::optional<std::string> usable_text(const nlohmann::json& obj,
                                       std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return std::nullopt;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it == obj.end() || !it->is_string()) continue;
    // Text that is blank after trimming counts as unusable too, so the search moves on to the next
    // key.
    auto t = std::string(core::text::trim_unicode(it->get<std::string>()));
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::optional<std::int64_t> usable_int(const nlohmann::json& obj,
                                       std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return std::nullopt;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_number_integer()) return it->get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

// A blank environment value counts as unset and leads to the default under the home folder.
fs::path socket_path() {
  if (auto v = core::text::env_utf8("VORREL_LEADER_SOCKET")) {
    auto t = core::text::trim_unicode(*v);
    if (!t.empty()) return fs::path(std::string(t));
  }
  return platform::paths::home_dir() / ".vorrel" / "leader.sock";
}

// Tries `leader --help` first and falls back to `agent leader --help`, so an unsupported CLI costs
// two runs. The fields returned are, in order: CLI found, leader supported, message.
LeaderCliSupport detect_cli_support() {
  auto settings = cli_exec::load_cli_settings();
  auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path) return {false, false, "Vorrel Build CLI not found"};
  auto first = cli_exec::run_cli_program_with_timeout({"leader", "--help"}, 8);
  // Only a "not found" error ends the search here; any other failure to run still leaves the
  // second form to try.
  if (!first && first.error().find("not found") != std::string::npos)
    return {false, false, first.error()};
  if (first && first->success) {
    auto t = lowered_output(*first);
    if (t.find("list") != std::string::npos || t.find("kill") != std::string::npos ||
        t.find("leader") != std::string::npos)
      return {true, true, std::nullopt};
  }
  auto second = cli_exec::run_cli_program_with_timeout({"agent", "leader", "--help"}, 8);
  // The CLI was resolved above, so a failed run here means no leader support, not a missing CLI.
  if (!second) return {true, false, second.error()};
  auto t = lowered_output(*second);
  // Stricter than the first test: a successful exit alone is not enough, the help must also
  // contain one of these phrases.
  bool ok = second->success && (t.find("shared leader") != std::string::npos ||
                                t.find("leader process") != std::string::npos ||
                                t.find("leader-socket") != std::string::npos ||
                                t.find("--no-exit-on-disconnect") != std::string::npos);
  return {true, ok, std::nullopt};
}

// Accepts three shapes: an array, an object holding an array under "leaders" or "processes", or a
// single leader object. {"leaders":[{"pid":41},{"pid":42}]} gives two entries and {"pid":41} gives
// one. Empty output is an empty list, while text that is not JSON is an error.
std::expected<std::vector<LeaderListEntry>, std::string> parse_list_output(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  if (t.empty()) return std::vector<LeaderListEntry>{};
  auto parsed = cli_json::parse(t);
  if (!parsed) return std::unexpected("invalid leader list JSON: " + parsed.error());
  std::vector<nlohmann::json> elements;
  const auto& j = *parsed;
  if (j.is_array()) {
    elements.assign(j.begin(), j.end());
  } else if (j.is_object()) {
    // `contains` must come first: `j` is const, and `operator[]` on a const object requires the
    // key to exist.
    const nlohmann::json* list = j.contains("leaders")     ? &j["leaders"]
                                 : j.contains("processes") ? &j["processes"]
                                                           : nullptr;
    if (list && list->is_array())
      elements.assign(list->begin(), list->end());
    else
      elements.push_back(j);
  }
  std::vector<LeaderListEntry> out;
  for (const auto& e : elements) {
    LeaderListEntry entry;
    // The element is kept as received, so even one with no recognised keys yields an entry.
    entry.raw = e;
    if (auto v = first_present(e, {"pid", "leader_pid", "leaderPid", "pidLive"}))
      entry.pid = int_field(*v);
    entry.socket_path = present_text(e, {"socket_path", "socketPath", "socket"});
    // Presence alone decides: a version key of the wrong type leaves the version empty and still
    // keeps "info" from being consulted.
    if (first_present(e, {"version", "leader_version", "leaderVersion", "leader_binary_version"})) {
      entry.version =
          present_text(e, {"version", "leader_version", "leaderVersion", "leader_binary_version"});
    } else if (e.is_object() && e.contains("info")) {
      entry.version = present_text(e["info"], {"leader_binary_version"});
    }
    entry.classification = present_text(e, {"classification"});
    entry.lock_path = present_text(e, {"lock_path", "lockPath"});
    entry.ws_url_suffix = present_text(e, {"ws_url_suffix", "wsUrlSuffix"});
    out.push_back(std::move(entry));
  }
  return out;
}

nlohmann::ordered_json to_json(const LeaderStatus& s) {
  return core::records::to_json(s);
}

// Takes a fresh picture on each call, with no caching: it checks the socket file, runs the help
// probes and, when the CLI supports it, lists the leaders. Failures end up in `state` and
// `message`, so callers have no error to handle.
LeaderStatus build_status() {
  prune_and_read();
  LeaderStatus s{
      .serve_hint =
          "Managed in Settings → Runtime → Agent serve (`vorrel agent serve`; secret masked)."};
  const auto path = socket_path();
  std::error_code ec;
  s.socket_exists = fs::exists(path, ec);
  if (s.socket_exists) {
    auto mtime = fs::last_write_time(path, ec);
    if (!ec) {
      auto now = fs::file_time_type::clock::now();
      // A modification time ahead of the clock leaves the age unset; the negative difference would
      // become a huge number when cast to unsigned.
      if (mtime <= now)
        s.socket_age_secs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count());
    }
  }
  auto support = detect_cli_support();
  s.cli_found = support.cli_found;
  s.cli_supports_leader = support.cli_supports_leader;
  std::optional<std::string> list_error;
  if (support.cli_found && support.cli_supports_leader) {
    auto run = cli_exec::run_cli_program_with_timeout({"leader", "list", "--json"}, 15);
    if (!run) {
      list_error = run.error();
    } else if (run->success) {
      auto parsed = parse_list_output(run->stdout_text);
      if (parsed)
        s.leaders = std::move(*parsed);
      else
        list_error = parsed.error();
    } else {
      // A command that fails may explain itself on either stream: stderr is preferred, then
      // stdout, then a fixed text.
      list_error = cut400(!run->stderr_text.empty()   ? run->stderr_text
                          : !run->stdout_text.empty() ? run->stdout_text
                                                      : std::string("vorrel leader list failed"));
    }
  }
  const bool any_pid = std::any_of(s.leaders.begin(), s.leaders.end(),
                                   [](const auto& l) { return l.pid.has_value(); });
  // The order of these tests is the rule. A listed pid means "running" even without a socket file
  // or with other doubts; a missing socket then means "stopped", with a list error demoted to the
  // message. Past that point the socket exists, so a list error or an empty list is an "error",
  // and entries without pids are "stopped".
  if (!support.cli_found) {
    s.state = "error";
    s.message = "Vorrel Build CLI not found. Install or set the CLI path under Runtime.";
  } else if (!support.cli_supports_leader) {
    s.state = "unsupported";
    s.message = kSupportMissing;
  } else if (any_pid) {
    s.state = "running";
  } else if (!s.socket_exists) {
    s.state = "stopped";
    if (list_error) s.message = cut400(*list_error);
  } else if (list_error) {
    s.state = "error";
    s.message = cut400(*list_error);
  } else if (s.leaders.empty()) {
    s.state = "error";
    s.message = "Leader socket exists but no reachable leader process was listed.";
  } else {
    s.state = "stopped";
  }
  if (!s.message) s.message = support.message;
  // Read again because the CLI runs above can take seconds, in which the child may have ended.
  auto tracked = prune_and_read();
  // The details come from the first listed leader, whereas the state above looked at every entry.
  // The tracked child's pid fills in when that entry has none.
  s.pid = !s.leaders.empty() && s.leaders.front().pid ? s.leaders.front().pid : tracked;
  s.tracked_pid = tracked;
  if (!s.leaders.empty()) {
    s.version = s.leaders.front().version;
    s.classification = s.leaders.front().classification;
  }
  s.socket_path = !s.leaders.empty() && s.leaders.front().socket_path
                      ? *s.leaders.front().socket_path
                      : path.string();
  return s;
}

// Returns the current status without spawning when a leader is already running, whoever started
// it. Otherwise it spawns one on `socket_path`, records it and waits a short while for it to be
// listed.
std::expected<LeaderStatus, std::string> start_leader() {
  auto status = build_status();
  if (status.state == "running") return status;
  if (!status.cli_found) return std::unexpected("Vorrel Build CLI not found");
  if (!status.cli_supports_leader)
    return std::unexpected(
        status.message.value_or("This CLI version cannot run `vorrel agent leader`"));
  // Resolved again because the status says that a CLI was found but does not carry its path.
  auto probe = cli_probe::resolve_cli(cli_exec::load_cli_settings().manual_cli_path);
  if (!probe.found || !probe.path) return std::unexpected("Vorrel Build CLI not found");
  const auto path = socket_path();
  // The CLI binds it: a path no socket address holds is refused here, by its limit.
  if (auto refusal = core::net::local_socket_path_refusal(path))
    return std::unexpected("leader " + *refusal);
  std::error_code ec;
  // The error code is not looked at: a folder that cannot be made shows up later as a leader that
  // never gets its socket.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  auto command = cli_exec::build_command(
      cli_exec::RunSpec{.program = *probe.path,
                        .args = {"agent", "leader", "--no-exit-on-disconnect", "--no-auto-update",
                                 "--leader-socket", path.string()},
                        .steps = {cli_exec::EnvStep::Home, cli_exec::EnvStep::Path}});
  auto child = cli_exec::OwnedChild::start(command, /*stop_at_exit=*/false);
  if (!child) return std::unexpected("failed to spawn vorrel agent leader: " + child.error());
  {
    // The inner block frees the lock before the polling below, since `build_status` takes the same
    // mutex.
    std::lock_guard lock(tracker().mutex);
    tracker().child = *child;
  }
  // A steady clock keeps the wait independent of changes to the system time. The deadline is
  // tested only between polls, and each poll runs CLI commands with limits of their own, so the
  // call can last well beyond 2.5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (true) {
    auto s = build_status();
    // Tested before the child is examined, so a listed leader counts as success whichever process
    // it is.
    if (s.state == "running") return s;
    {
      std::lock_guard lock(tracker().mutex);
      if (tracker().child && !tracker().child->alive()) {
        tracker().child.reset();
        return std::unexpected(
            "Leader process exited immediately after start. Check CLI auth / logs.");
      }
    }
    if (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      continue;
    }
    s = build_status();
    // Only "stopped" is rewritten. A socket file with no listed leader is an "error" in
    // `build_status` and is returned as it stands.
    if (s.state == "stopped") {
      s.state = "running";
      if (s.socket_exists) {
        s.message = "Leader started; socket present.";
      } else {
        s.message = "Leader process spawned; waiting for socket to become ready.";
        if (!s.pid) s.pid = s.tracked_pid;
      }
    }
    return s;
  }
}

// Asks the CLI to kill the leaders, then stops the child owned here whatever the outcome of that
// command. Its failure is judged afterwards against a fresh status, as the aim may have been
// reached anyway.
std::expected<LeaderStatus, std::string> stop_leaders(const std::function<void()>& soft_respawn) {
  auto kill_run = cli_exec::run_cli_program_with_timeout({"leader", "kill"}, 15);
  std::shared_ptr<cli_exec::OwnedChild> child;
  {
    std::lock_guard lock(tracker().mutex);
    // Moving the pointer out empties the record under the lock, so the stop below runs without
    // holding up other readers and no second caller can take the same child.
    child = std::move(tracker().child);
  }
  // Only the child this application still owns is signalled, never a bare (possibly reused) pid.
  if (child) child->stop(std::chrono::milliseconds(200));
  if (!kill_run) {
    // When the command could not be run at all, only a leader still running makes this a failure.
    // The status is built after the child was stopped, so that stop may already have settled it.
    auto s = build_status();
    if (s.state == "running") return std::unexpected(kill_run.error());
  } else if (!kill_run->success) {
    auto s = build_status();
    // Stricter than the branch above: here the command ran and reported failure, so "error" and
    // "unsupported" fail as well, and only "stopped" excuses it.
    if (s.state != "stopped")
      return std::unexpected(kill_run->stderr_text.empty()
                                 ? std::string("vorrel leader kill failed")
                                 : cut400(kill_run->stderr_text));
  }
  // An empty callback is allowed and skipped. The respawn comes before the final status, so the
  // returned value reflects its effect.
  if (cli_exec::load_cli_settings().use_leader && soft_respawn) soft_respawn();
  return build_status();
}

// Reports every failure through the record's `error` field and leaves the list empty. An empty
// list without an error means the CLI answered and named no leaders.
core::records::LeaderList leader_list() {
  auto error = [](std::string text) { return core::records::LeaderList{.error = cut400(text)}; };
  auto support = detect_cli_support();
  if (!support.cli_found) return error(support.message.value_or("Vorrel Build CLI not found"));
  if (!support.cli_supports_leader)
    return error(support.message.value_or(
        "This Vorrel Build CLI version does not expose `vorrel leader list`."));
  auto run = cli_exec::run_cli_program_with_timeout({"leader", "list", "--json"}, 15);
  if (!run) return error(run.error());
  if (!run->success)
    return error(!run->stderr_text.empty()   ? run->stderr_text
                 : !run->stdout_text.empty() ? run->stdout_text
                                             : std::string("vorrel leader list failed"));
  auto parsed = parse_list_output(run->stdout_text);
  if (!parsed) return error(parsed.error());
  core::records::LeaderList out;
  out.leaders = std::move(*parsed);
  return out;
}

nlohmann::ordered_json list_blocking() {
  return core::records::to_json(leader_list());
}

// Unlike the list parser, it treats empty output as an error. The fields may sit at the top level
// or under "info" or "leader"; "info" wins when both are present.
std::expected<LeaderInfo, std::string> parse_info_output(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  if (t.empty()) return std::unexpected("empty leader info response");
  auto parsed = cli_json::parse(t);
  if (!parsed) return std::unexpected("invalid leader info JSON: " + parsed.error());
  const auto& top = *parsed;
  nlohmann::json node = top;
  if (top.is_object() && top.contains("info"))
    node = top["info"];
  else if (top.is_object() && top.contains("leader"))
    node = top["leader"];
  LeaderInfo info;
  info.raw = node;
  // JSON that is not an object is no error: the caller gets `raw` and no other fields.
  if (!node.is_object()) return info;
  info.pid = usable_int(node, {"pid", "leader_pid", "leaderPid", "pidLive", "pidFromLock"});
  info.socket_path = usable_text(node, {"socket_path", "socketPath", "socket", "leader_socket"});
  info.lock_path = usable_text(node, {"lock_path", "lockPath"});
  info.version = usable_text(node, {"version", "leader_binary_version", "leaderBinaryVersion",
                                    "leader_version", "leaderVersion"});
  // Covers a version one level deeper, as in
  // {"leader":{"pid":7,"info":{"leader_binary_version":"1.0.0"}}}, where `node` is the "leader"
  // object.
  if (!info.version && node.contains("info"))
    info.version = usable_text(node["info"], {"leader_binary_version", "leaderBinaryVersion"});
  info.protocol_version = usable_text(node, {"protocol_version", "protocolVersion",
                                             "leader_protocol_version", "leaderProtocolVersion"});
  info.classification = usable_text(node, {"classification"});
  info.uptime_ms = usable_int(node, {"uptime_ms", "uptimeMs", "uptime"});
  info.active_tool_calls =
      usable_int(node, {"active_tool_calls", "activeToolCalls", "active_tools"});
  info.ws_url_suffix = usable_text(node, {"ws_url_suffix", "wsUrlSuffix"});
  return info;
}

// Without a pid, the choice of leader is left to the CLI. Failures come back in `error`, with
// `unsupported` telling a CLI that lacks the command from a run that went wrong.
LeaderInfo info_blocking(std::optional<std::uint64_t> pid) {
  auto failed = [](std::string text, bool unsupported) {
    LeaderInfo info;
    info.unsupported = unsupported;
    info.error = cut400(text);
    return info;
  };
  auto support = detect_cli_support();
  if (!support.cli_found)
    return failed(support.message.value_or("Vorrel Build CLI not found"), false);
  if (!support.cli_supports_leader)
    return failed(support.message.value_or(
                      "This Vorrel Build CLI version does not expose `vorrel leader info`."),
                  true);
  std::vector<std::string> args{"leader", "info", "--json"};
  if (pid) {
    args.push_back("--pid");
    args.push_back(std::to_string(*pid));
  }
  auto run = cli_exec::run_cli_program_with_timeout(args, 15);
  if (!run) return failed(run.error(), false);
  if (!run->success) {
    auto text = !run->stderr_text.empty()   ? run->stderr_text
                : !run->stdout_text.empty() ? run->stdout_text
                                            : std::string("vorrel leader info failed");
    // Lowercased so that "Unknown command" matches as well. The search uses the full text;
    // shortening happens only in `failed`, so a phrase beyond the cut is still seen.
    auto lower = core::text::ascii_lower(text);
    bool unsupported = lower.find("unrecognized") != std::string::npos ||
                       lower.find("unknown subcommand") != std::string::npos ||
                       lower.find("unknown command") != std::string::npos;
    return failed(text, unsupported);
  }
  auto parsed = parse_info_output(run->stdout_text);
  if (!parsed) return failed(parsed.error(), false);
  return *parsed;
}

// Covers only a leader started by this application, not others the CLI may list. Reading also
// drops the record of an ended child.
std::optional<std::int64_t> tracked_pid() {
  return prune_and_read();
}

}  // namespace vorrel::leader
