/*
 * Runs the agent CLI and related programs in two ways. One-shot runs describe the program in a
 * RunSpec, which build_command turns into a process with its environment and run_spec_with_timeout
 * runs under a deadline, capturing output. Long-lived children are OwnedChild objects, each with a
 * watcher thread that waits for the end and reaps it. Signals and reaping share one mutex, and
 * children marked for it are stopped by an exit handler.
 */
#include "agent_cli/cli_exec.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "agent_cli/cli_probe.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/proxy.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::cli_exec {

namespace fs = std::filesystem;

// Reads the stored settings on each call, so a changed CLI path applies to the next run without a
// restart.
CliSettings load_cli_settings() {
  const auto stored = store::load_settings();
  return CliSettings{.manual_cli_path = stored.manual_cli_path,
                     .session_data_mode = stored.session_data_mode,
                     .use_leader = stored.use_leader,
                     .allow_unverified_cli_install = stored.allow_unverified_cli_install};
}

core::process::Command build_command(const RunSpec& spec) {
  core::process::Command command{.program = spec.program, .args = spec.args, .cwd = spec.cwd};
  // Steps run in the order listed, so a spec decides both which variables are set and which step
  // sees the result of an earlier one.
  for (auto step : spec.steps) {
    switch (step) {
      case EnvStep::Path:
        cli_probe::apply_augmented_path(command);
        break;
      case EnvStep::Home:
        platform::paths::ensure_home_env(command);
        break;
      case EnvStep::VorrelHome:
        // Does nothing when the spec carries no directory, leaving VORREL_HOME to whatever the
        // environment already holds.
        if (spec.vorrel_home) command.env.emplace_back("VORREL_HOME", spec.vorrel_home->string());
        break;
      case EnvStep::Proxy:
        proxy::apply_proxy_env(command);
        break;
      case EnvStep::NodeUseEnvProxy:
        command.env.emplace_back("NODE_USE_ENV_PROXY", "1");
        break;
    }
  }
  return command;
}

// An error means that the program couldn't be run or hit the limit. A program that ran and failed
// is still a value, with success false, so callers must test both.
std::expected<CliRunOutput, std::string> run_spec_with_timeout(const RunSpec& spec,
                                                               std::uint64_t limit_secs) {
  auto command = build_command(spec);
  auto run = core::process::run(command, {.deadline = std::chrono::seconds(limit_secs),
                                          .max_output_bytes = kMaxCliOutputBytes});
  if (!run) return std::unexpected(fmt::format("Failed to run vorrel: {}", run.error()));
  if (run->timed_out)
    return std::unexpected(fmt::format("vorrel command timed out after {}s", limit_secs));
  return CliRunOutput{
      .stdout_text = std::string(core::text::trim_unicode(core::text::lossy_utf8(run->out))),
      .stderr_text = std::string(core::text::trim_unicode(core::text::lossy_utf8(run->err))),
      .success = run->success(),
  };
}

namespace {

// Resolves the CLI anew for each run, so an install or removal between two calls is noticed.
std::expected<CliRunOutput, std::string> run_resolved(const std::vector<std::string>& args,
                                                      std::uint64_t limit_secs,
                                                      std::vector<EnvStep> steps) {
  auto settings = load_cli_settings();
  auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path) return std::unexpected("Vorrel Build CLI not found");
  return run_spec_with_timeout(
      RunSpec{.program = *probe.path, .args = args, .steps = std::move(steps)}, limit_secs);
}

}  // namespace

std::expected<CliRunOutput, std::string> run_cli_with_timeout(const std::vector<std::string>& args,
                                                              std::uint64_t limit_secs) {
  return run_resolved(args, limit_secs, {EnvStep::Path});
}

// Differs from run_cli_with_timeout only by the home step, which comes before the search path is
// extended.
std::expected<CliRunOutput, std::string> run_cli_program_with_timeout(
    const std::vector<std::string>& args, std::uint64_t limit_secs) {
  return run_resolved(args, limit_secs, {EnvStep::Home, EnvStep::Path});
}

std::expected<CliRunOutput, std::string> run_plugin_list_json() {
  return run_cli_with_timeout({"plugin", "list", "--json"}, 30);
}

std::expected<CliRunOutput, std::string> run_inspect_json() {
  return run_cli_with_timeout({"inspect", "--json"}, 12);
}

RunSpec program_spec(std::string program, std::vector<std::string> args) {
  return {.program = std::move(program),
          .args = std::move(args),
          .steps = {EnvStep::Home, EnvStep::Path}};
}

RunSpec program_with_proxy_spec(std::string program, std::vector<std::string> args) {
  return {.program = std::move(program),
          .args = std::move(args),
          .steps = {EnvStep::Home, EnvStep::Path, EnvStep::Proxy}};
}

// The one builder here that sets vorrel_home, and it lists the matching step; either of the two
// alone would have no effect.
RunSpec cli_with_home_spec(std::string cli, std::vector<std::string> args, fs::path vorrel_home) {
  return {.program = std::move(cli),
          .args = std::move(args),
          .steps = {EnvStep::Home, EnvStep::VorrelHome, EnvStep::Path},
          .vorrel_home = std::move(vorrel_home)};
}

RunSpec mcp_list_json_spec(std::string cli, std::optional<fs::path> cwd) {
  return {.program = std::move(cli),
          .args = {"mcp", "list", "--json"},
          .cwd = std::move(cwd),
          .steps = {EnvStep::Path}};
}

RunSpec node_script_spec(std::string script, std::vector<std::string> args) {
  // Node takes the script as its first argument and passes on what follows, so the script goes in
  // front of the caller's arguments.
  args.insert(args.begin(), std::move(script));
  return {.program = "node",
          .args = std::move(args),
          .steps = {EnvStep::Proxy, EnvStep::NodeUseEnvProxy, EnvStep::Path}};
}

namespace {

std::mutex& exit_list_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::weak_ptr<OwnedChild>>& exit_list() {
  static auto* list = new std::vector<std::weak_ptr<OwnedChild>>();  // outlives static destruction
  return *list;
}

// Collects strong references under the lock and stops the children after releasing it, since
// stopping can block. Children are stopped one by one: three that ignore SIGTERM can take about 3
// * (0.2 + 2) = 6.6 seconds.
void stop_owned_children_at_exit() {
  std::vector<std::shared_ptr<OwnedChild>> children;
  {
    std::lock_guard lock(exit_list_mutex());
    for (auto& w : exit_list())
      if (auto c = w.lock()) children.push_back(std::move(c));
  }
  for (auto& c : children) c->stop(std::chrono::milliseconds(200));
}

}  // namespace

std::expected<std::shared_ptr<OwnedChild>, std::string> OwnedChild::start(
    const core::process::Command& command, bool stop_at_exit, bool end_with_host) {
  // All three streams go to the null device, so a long-running child can't block on a pipe that
  // nobody reads.
  auto spawned = core::process::spawn(command, {.in = core::process::Stdio::Null,
                                                .out = core::process::Stdio::Null,
                                                .err = core::process::Stdio::Null,
                                                .supervise = end_with_host});
  if (!spawned) return std::unexpected(spawned.error());
  auto owned = std::make_shared<OwnedChild>();
  owned->child_ = std::move(*spawned);
  owned->pid_ = owned->child_.pid();
  // The thread holds its own reference, so the object outlives a caller that drops it, until watch
  // returns. child_ and pid_ must be set before this line, as the watcher uses the child at once.
  std::thread([owned] { owned->watch(); }).detach();
  if (stop_at_exit) {
    std::lock_guard lock(exit_list_mutex());
    // Registers the handler once per process. The mutex was created by the lock above, before this
    // registration, so it is destroyed only after the handler has run.
    static const bool registered = [] { return std::atexit(stop_owned_children_at_exit) == 0; }();
    (void)registered;
    auto& list = exit_list();
    // Drops entries whose object is gone, so that the list doesn't grow with each child ever
    // started.
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(owned);
  }
  return owned;
}

void OwnedChild::watch() {
  // Wait for the end without reaping: the pid stays ours until the lock below is held.
  (void)child_.has_ended(/*block=*/true);
  // Reaping and setting exited_ happen under one lock; signal_group takes the same lock and so
  // can't signal a pid that the system has already reused.
  std::lock_guard lock(mutex_);
  child_.try_wait();
  exited_ = true;
  exited_cv_.notify_all();
}

bool OwnedChild::alive() {
  std::lock_guard lock(mutex_);
  return !exited_;
}

// False means that the child had already been reaped and nothing was sent; true doesn't tell
// whether the signal had an effect.
bool OwnedChild::signal_group(int sig) {
  std::lock_guard lock(mutex_);
  if (exited_) return false;
  child_.kill_group(sig);
  return true;
}

bool OwnedChild::wait_for_exit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is tested first, so a child that has already ended returns true at once; false
  // means that the limit passed.
  return exited_cv_.wait_for(lock, limit, [this] { return exited_; });
}

// Asks with SIGTERM, waits for the grace period, then sends SIGKILL and waits at most two more
// seconds. A child that has ended makes it return at once, so repeated calls do no harm.
void OwnedChild::stop(std::chrono::milliseconds grace) {
  if (!signal_group(SIGTERM)) return;
  if (wait_for_exit(grace)) return;
  signal_group(SIGKILL);
  wait_for_exit(std::chrono::seconds(2));
}

OwnedChild::~OwnedChild() = default;

}  // namespace vorrel::cli_exec
