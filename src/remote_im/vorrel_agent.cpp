#include "remote_im/vorrel_agent.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "agent_cli/cli_print.hpp"
#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_version.hpp"
#include "agent_options/option_sync.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/proxy.hpp"
#include "providers/route.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::remote_im::vorrel_agent {
namespace {

using core::json::Json;
namespace fs = std::filesystem;

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

std::string lower_ascii(std::string_view s) {
  return core::text::ascii_lower(s);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string trimmed(std::string_view s) {
  return std::string(core::text::trim_unicode(s));
}

std::optional<std::uint64_t> count_of(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  const double d = value.get<double>();
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551615.0) return kMaxCount;
  return static_cast<std::uint64_t>(d);
}

std::optional<std::uint64_t> first_count(const Json& object,
                                         std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    if (auto n = count_of(*found)) return n;
  }
  return std::nullopt;
}

// The first present key decides.
const Json* first_present(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (const auto found = object.find(key); found != object.end()) return &*found;
  return nullptr;
}

std::string event_kind(const Json& object) {
  for (const char* key : {"sessionUpdate", "session_update", "type", "event", "kind"}) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) return lower_ascii(found->get<std::string>());
  }
  return {};
}

std::string trigger_of(const Json& object, const std::string& kind) {
  std::optional<std::string> t;
  if (const Json* v = first_present(object, {"trigger", "trigger_type", "triggerType"});
      v && v->is_string())
    t = v->get<std::string>();
  if (t && core::text::iequals_ascii(*t, "manual")) return "manual";
  if (contains(kind, "manual")) return "manual";
  if (t && core::text::iequals_ascii(*t, "auto")) return "auto";
  if (t && !t->empty() && !contains(kind, "auto")) return *t;
  return "auto";
}

void scan_object(const Json& object, UsageScan& scan) {
  const std::string kind = event_kind(object);
  const Json* container = &object;
  if (const Json* c = first_present(object, {"usage", "tokenUsage", "token_usage", "tokens"});
      c && c->is_object())
    container = c;
  ContextUsageSnapshot usage;
  usage.total_tokens =
      first_count(*container, {"totalTokens", "total_tokens", "contextTokens", "context_tokens",
                               "usedTokens", "used_tokens", "tokens", "total"});
  usage.input_tokens = first_count(
      *container, {"inputTokens", "input_tokens", "promptTokens", "prompt_tokens", "input"});
  usage.output_tokens = first_count(
      *container,
      {"outputTokens", "output_tokens", "completionTokens", "completion_tokens", "output"});
  usage.system_tokens = first_count(*container, {"systemTokens", "system_tokens", "system"});
  usage.tools_tokens = first_count(
      *container, {"toolsTokens", "tools_tokens", "toolTokens", "tool_tokens", "tools"});
  usage.history_tokens = first_count(*container, {"historyTokens", "history_tokens",
                                                  "messagesTokens", "messages_tokens", "history"});
  if (!usage.total_tokens && usage.input_tokens && usage.output_tokens)
    usage.total_tokens = *usage.input_tokens > kMaxCount - *usage.output_tokens
                             ? kMaxCount
                             : *usage.input_tokens + *usage.output_tokens;
  const bool any = usage.total_tokens || usage.input_tokens || usage.output_tokens ||
                   usage.system_tokens || usage.tools_tokens || usage.history_tokens;
  const bool has_compact_keys =
      first_present(object, {"tokens_before", "tokensBefore", "tokens_after", "tokensAfter"});
  const bool compact_only = !usage.total_tokens && contains(kind, "compact") && has_compact_keys;
  if (any && !compact_only) {
    usage.source = kind.empty() ? "usage" : kind;
    scan.usage = usage;
  }
  const auto before = first_count(object, {"tokens_before", "tokensBefore"});
  const auto after = first_count(object, {"tokens_after", "tokensAfter"});
  if (before || after || contains(kind, "compact")) {
    ContextCompactSnapshot compact;
    compact.trigger = trigger_of(object, kind);
    compact.tokens_before = before;
    compact.tokens_after = after;
    if (const Json* s = first_present(object, {"summary_preview", "summaryPreview", "summary"});
        s && s->is_string())
      compact.summary_preview = core::text::truncate_chars(s->get<std::string>(), 500);
    if (const Json* n = first_present(object, {"note", "message", "reason"}); n && n->is_string())
      compact.note = n->get<std::string>();
    scan.compact = compact;
  }
  for (const auto& [key, value] : object.items()) {
    if (value.is_object()) {
      scan_object(value, scan);
    } else if (value.is_array()) {
      for (const auto& element : value)
        if (element.is_object()) scan_object(element, scan);
    }
  }
}

std::string exit_text(const std::pair<std::optional<int>, std::optional<int>>& status) {
  return status.first ? fmt::format("vorrel exit Some({})", *status.first)
                      : std::string("vorrel exit None");
}

bool failed(const std::pair<std::optional<int>, std::optional<int>>& status) {
  return !(status.first && *status.first == 0);
}

std::optional<std::string> resume_id(const std::optional<std::string>& resume) {
  if (!resume) return std::nullopt;
  auto t = trimmed(*resume);
  if (t.empty()) return std::nullopt;
  return t;
}

AgentTurnOutcome cancelled_outcome() {
  AgentTurnOutcome out;
  out.cancelled = true;
  return out;
}

bool is_cancelled(const TurnInput& input) {
  return input.cancel && input.cancel->fired();
}

// One child run: pipes drained to their ends, lines handed over as they come, the whole group
// ended on cancel or time-out and nothing of the group left behind when the leader exits.
struct ChildRun {
  enum class End { Exited, Cancelled, TimedOut, SpawnFailed };
  End end = End::Exited;
  std::pair<std::optional<int>, std::optional<int>> status;
  std::string stdout_rest;  // bytes after the last line feed
  std::string stderr_text;
  std::string spawn_error;
};

struct RunningChildren {
  std::mutex mutex;
  std::set<core::process::Child*> children;
};

RunningChildren& running_children() {
  static RunningChildren r;
  return r;
}

// Holds a child in the set from its spawn until just before it is reaped (after that its ids may
// belong to someone else); while listed, the child is signalled only through its handle.
class ChildListing {
 public:
  explicit ChildListing(core::process::Child& child) : child_(&child) {
    auto& r = running_children();
    std::lock_guard lock(r.mutex);
    r.children.insert(child_);
  }
  ChildListing(const ChildListing&) = delete;
  ChildListing& operator=(const ChildListing&) = delete;
  ~ChildListing() { drop(); }
  void drop() {
    if (!child_) return;
    auto& r = running_children();
    std::lock_guard lock(r.mutex);
    r.children.erase(std::exchange(child_, nullptr));
  }

 private:
  core::process::Child* child_;
};

void terminate_group(core::process::Child& child, ChildListing& listing) {
  logging::debug(kLogTarget, "remote_im: terminating vorrel leader",
                 {logging::field("pid", std::to_string(child.pid()))});
  child.kill_group(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The leader too, also when it left its group, and whatever it started wherever that went.
  child.kill_group(SIGKILL);
  listing.drop();
  child.wait();
}

// Writes what the pipe takes now of the prompt; closes the pipe once all is written or the
// reader has gone.
void feed_prompt(core::process::Child& child, std::string_view& left) {
  while (!left.empty()) {
    const ssize_t n = ::write(child.stdin_fd(), left.data(), left.size());
    if (n > 0) {
      left.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    break;
  }
  left = {};
  child.close_stdin();
}

// The prompt goes to the child's standard input ("-p -"), never into its argument list, so a
// message that looks like an option is read as the text it is.
ChildRun run_child(const TurnInput& input, const std::vector<std::string>& args,
                   const std::function<void(std::string_view line)>& on_line) {
  ChildRun run;
  core::process::Command command;
  command.program = input.cli_path;
  command.args = args;
  command.cwd = input.workdir;
  if (input.configure_env) input.configure_env(command);
  core::process::SpawnOptions stdio{core::process::Stdio::Pipe, core::process::Stdio::Pipe,
                                    core::process::Stdio::Pipe};
  // A host that dies, however, takes the agent and what it started with it, and so does the
  // agent's own end: also what moved to a session of its own.
  stdio.supervise = true;
  auto spawned = core::process::spawn(command, stdio);
  if (!spawned) {
    run.end = ChildRun::End::SpawnFailed;
    run.spawn_error = spawned.error();
    return run;
  }
  auto& child = *spawned;
  ChildListing listing(child);
  if (input.on_spawn) input.on_spawn(child.pid());
  std::string_view prompt_left = input.prompt;
  if (child.stdin_fd() >= 0)
    ::fcntl(child.stdin_fd(), F_SETFL, ::fcntl(child.stdin_fd(), F_GETFL) | O_NONBLOCK);
  feed_prompt(child, prompt_left);
  const auto deadline = std::chrono::steady_clock::now() + turn_timeout();
  int out_fd = child.stdout_fd(), err_fd = child.stderr_fd();
  std::string pending, err_bytes;
  bool exited = false;
  char buffer[8192];
  for (;;) {
    if (child.stdin_fd() >= 0) feed_prompt(child, prompt_left);
    if (is_cancelled(input)) {
      terminate_group(child, listing);
      run.end = ChildRun::End::Cancelled;
      return run;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      terminate_group(child, listing);
      run.end = ChildRun::End::TimedOut;
      return run;
    }
    // Whatever the agent left running has ended with it by then.
    if (!exited && child.has_ended()) exited = true;
    if (out_fd < 0 && err_fd < 0) {
      if (exited) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // The rest of a prompt larger than the pipe goes as soon as the agent has read some.
    const int in_fd = prompt_left.empty() ? -1 : child.stdin_fd();
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, 50);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (i == 1) {
          err_bytes.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto nl = pending.find('\n'); nl != std::string::npos;
             nl = pending.find('\n', start)) {
          std::string_view line(pending.data() + start, nl - start);
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          on_line(core::text::lossy_utf8(line));
          start = nl + 1;
        }
        pending.erase(0, start);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (i == 0)
          out_fd = -1;
        else
          err_fd = -1;
      }
    }
  }
  listing.drop();
  run.status = child.wait();
  // Ended from outside (the bridge's stop) rather than by itself.
  if (is_cancelled(input)) {
    run.end = ChildRun::End::Cancelled;
    return run;
  }
  run.stdout_rest = core::text::lossy_utf8(pending);
  run.stderr_text = core::text::lossy_utf8(err_bytes);
  return run;
}

AgentTurnOutcome timed_out_outcome() {
  AgentTurnOutcome out;
  out.error = fmt::format("vorrel turn timed out after {}s", turn_timeout().count());
  return out;
}

}  // namespace

bool partial_messages_supported(const std::optional<std::string>& version) {
  if (!version) return false;
  auto token = cli_probe::first_version_token(*version);
  if (!token) return false;
  auto v = cli_probe::parse_semver(*token);
  if (!v) return false;
  return v->major > 0 || v->minor > 2 || (v->minor == 2 && v->patch >= 117);
}

std::vector<std::string> stream_args(const std::optional<std::string>& resume, bool always_approve,
                                     bool partial_messages,
                                     const std::vector<std::string>& background_wait) {
  std::vector<std::string> args = {"-p", std::string(kPromptFromStdin)};
  if (always_approve) args.push_back("--always-approve");
  args.push_back("--output-format");
  args.push_back(partial_messages ? "streaming-messages-json" : "streaming-json");
  if (partial_messages) args.push_back("--include-partial-messages");
  if (auto id = resume_id(resume)) {
    args.push_back("--resume");
    args.push_back(*id);
  }
  args.insert(args.end(), background_wait.begin(), background_wait.end());
  return args;
}

void scan_usage(const Json& value, UsageScan& scan) {
  if (value.is_object()) scan_object(value, scan);
}

std::chrono::seconds turn_timeout() {
  if (auto text = core::text::env_utf8("VORREL_REMOTE_IM_TURN_TIMEOUT_SECS")) {
    try {
      const auto secs = std::stoll(*text);
      if (secs > 0) return std::chrono::seconds(secs);
    } catch (const std::exception&) {
    }
  }
  return std::chrono::seconds(1800);
}

AgentTurnOutcome run_plain_turn(const TurnInput& input) {
  if (is_cancelled(input)) return cancelled_outcome();
  std::vector<std::string> args = {"-p", std::string(kPromptFromStdin)};
  if (input.always_approve) args.push_back("--always-approve");
  const auto resume = resume_id(input.resume_session_id);
  if (resume) {
    args.push_back("--resume");
    args.push_back(*resume);
  }
  std::string out_text;
  auto run = run_child(input, args, [&](std::string_view line) {
    out_text.append(line);
    out_text.push_back('\n');
  });
  AgentTurnOutcome out;
  out.agent_session_id = resume;
  switch (run.end) {
    case ChildRun::End::Cancelled:
      return cancelled_outcome();
    case ChildRun::End::TimedOut:
      return timed_out_outcome();
    case ChildRun::End::SpawnFailed:
      out.error = run.spawn_error;
      return out;
    case ChildRun::End::Exited:
      break;
  }
  out_text += run.stdout_rest;
  out.reply = trimmed(out_text);
  const auto err = trimmed(run.stderr_text);
  if (failed(run.status) && out.reply.empty())
    out.error = err.empty() ? exit_text(run.status) : err;
  return out;
}

AgentTurnOutcome run_turn(const TurnInput& input) {
  if (is_cancelled(input)) return cancelled_outcome();
  const auto settings = store::load_settings();
  const auto version = cli_probe::cached_cli_version(input.cli_path);
  const auto wait_args = cli_print::background_wait_args(settings, version);
  const bool partial = settings.include_partial_messages && partial_messages_supported(version);
  const auto args = stream_args(input.resume_session_id, input.always_approve, partial, wait_args);
  if (is_cancelled(input)) return cancelled_outcome();
  const auto home = store::agent_home_dir(settings.session_data_mode).string();
  logging::info(kLogTarget, "remote_im: vorrel turn start",
                {logging::field("binary", input.cli_path), logging::field("cwd", input.workdir),
                 logging::field("resume", input.resume_session_id.value_or("none")),
                 logging::field("vorrel_home", home)});

  std::string reply;
  std::optional<std::string> seen_session, last_error;
  UsageScan reports;
  auto handle_line = [&](std::string_view raw) {
    const auto line = core::text::trim_unicode(raw);
    if (line.empty()) return;
    auto parsed = core::json::parse(line);
    if (!parsed) {
      reply.append(raw);
      reply.push_back('\n');
      return;
    }
    UsageScan scan;
    scan_usage(*parsed, scan);
    if (scan.usage) reports.usage = scan.usage;
    if (scan.compact) reports.compact = scan.compact;
    if (!parsed->is_object()) return;
    const Json& o = *parsed;
    if (const Json* id = first_present(o, {"session_id", "sessionId"}); id && id->is_string())
      seen_session = id->get<std::string>();
    std::string kind;
    if (const Json* k = first_present(o, {"type", "event"}); k && k->is_string())
      kind = k->get<std::string>();
    if (kind == "text" || kind == "assistant" || kind == "content_block_delta") {
      const Json* chunk = first_present(o, {"data", "text"});
      if (!chunk && o.contains("delta") && o["delta"].is_object() && o["delta"].contains("text"))
        chunk = &o["delta"]["text"];
      if (chunk && chunk->is_string()) reply += chunk->get<std::string>();
    } else if (kind == "error") {
      const Json* m = first_present(o, {"message", "error"});
      last_error = m && m->is_string() ? m->get<std::string>() : std::string("vorrel error");
    }
  };
  auto run = run_child(input, args, handle_line);
  switch (run.end) {
    case ChildRun::End::Cancelled:
      return cancelled_outcome();
    case ChildRun::End::TimedOut:
      return timed_out_outcome();
    case ChildRun::End::SpawnFailed: {
      AgentTurnOutcome out;
      out.error = fmt::format("spawn vorrel failed: {}", run.spawn_error);
      return out;
    }
    case ChildRun::End::Exited:
      break;
  }
  if (!run.stdout_rest.empty()) handle_line(run.stdout_rest);
  if (failed(run.status) && trimmed(reply).empty()) {
    const auto err = trimmed(run.stderr_text);
    last_error = err.empty() ? exit_text(run.status) : core::text::truncate_chars(err, 800);
  }

  const auto resume = resume_id(input.resume_session_id);
  const bool resume_failed =
      input.resume_session_id &&
      (contains(reply, "not found locally") || contains(reply, "Failed to restore session") ||
       contains(reply, "404 Not Found") ||
       (last_error && (contains(*last_error, "not found") || contains(*last_error, "404") ||
                       contains(*last_error, "Failed to restore"))));
  if (resume_failed) {
    logging::warn(kLogTarget,
                  "remote_im: --resume failed; retrying without resume (new turn in same workdir)",
                  {logging::field("resume", *input.resume_session_id),
                   logging::field("cwd", input.workdir), logging::field("vorrel_home", home)});
    TurnInput fresh = input;
    fresh.resume_session_id.reset();
    auto out = run_plain_turn(fresh);
    if (out.cancelled) return out;
    if (!trimmed(out.reply).empty())
      out.reply = fmt::format(
          "⚠️ 未能恢复历史会话 `{}`，已在同一项目下新开一轮。\n\n{}",
          *input.resume_session_id, out.reply);
    else if (!out.error)
      out.error =
          fmt::format("无法恢复会话 `{}`（本地 agent-home 未命中）。已尝试新开一轮但无输出。",
                      *input.resume_session_id);
    return out;
  }
  if (trimmed(reply).empty() && !reports.usage && !reports.compact &&
      (!last_error || contains(*last_error, "exit") || contains(*last_error, "spawn"))) {
    auto out = run_plain_turn(input);
    if (!out.cancelled && !out.agent_session_id)
      out.agent_session_id = resume ? resume : seen_session;
    return out;
  }
  AgentTurnOutcome out;
  out.reply = trimmed(reply);
  out.agent_session_id = seen_session ? seen_session : resume;
  out.error = last_error;
  out.context_usage = reports.usage;
  out.last_compact = reports.compact;
  return out;
}

void apply_agent_env(core::process::Command& command) {
  auto settings = store::load_settings();
  const auto home = store::agent_home_dir(settings.session_data_mode);
  std::error_code ec;
  fs::create_directories(home, ec);
  command.env.emplace_back("VORREL_HOME", home.string());
  if (settings.session_data_mode != "shared") providers::sync_agent_home_for_route();
  if (auto path = core::text::env_utf8("PATH")) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
      const auto colon = path->find(':', start);
      entries.push_back(path->substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    const std::vector<fs::path> candidates = {platform::paths::home_dir() / ".vorrel/bin",
                                              "/opt/homebrew/bin", "/usr/local/bin"};
    for (const auto& candidate : candidates) {
      const auto text = candidate.string();
      if (!fs::is_directory(candidate, ec)) continue;
      if (std::find(entries.begin(), entries.end(), text) != entries.end()) continue;
      entries.insert(entries.begin(), text);
    }
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) joined += (i ? ":" : "") + entries[i];
    command.env.emplace_back("PATH", joined);
  }
  proxy::apply_proxy_env(command);
  settings = store::load_settings();
  if (auto overlay = agent_auto_wake::config_env_overlay(settings.auto_wake_enabled,
                                                         settings.session_data_mode))
    command.env.emplace_back("VORREL_CONFIG", *overlay);
}

void signal_running_children(int sig) {
  auto& r = running_children();
  std::lock_guard lock(r.mutex);
  for (core::process::Child* child : r.children) child->kill_group(sig);
}

TurnRunner chat_turn_runner() {
  return [](const std::string& agent_cli, const RunRequest& request) {
    TurnInput input;
    input.cancel = request.cancel;
    input.cli_path = agent_cli;
    input.workdir = request.work_dir;
    input.prompt = request.prompt;
    input.configure_env = apply_agent_env;
    input.resume_session_id = request.resume_session;
    input.always_approve = request.allow_remote_yolo;
    input.on_spawn = request.on_agent_start;
    auto outcome = run_turn(input);
    RunResult result;
    result.final_text = std::move(outcome.reply);
    result.error = std::move(outcome.error);
    result.session_id = std::move(outcome.agent_session_id);
    result.usage = std::move(outcome.context_usage);
    result.compact = std::move(outcome.last_compact);
    result.cancelled = outcome.cancelled;
    return result;
  };
}

}  // namespace vorrel::remote_im::vorrel_agent
