#pragma once
// Runners of the agent CLI and of helper programs: each child gets exactly the environment its
// caller needs (search path, HOME, VORREL_HOME, proxy variables), a null standard input, captured
// output and a time limit. A child that outlives its limit is killed with its process group and
// reaped before the runner returns.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace vorrel::cli_exec {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cli_exec";

// The settings the CLI runners, the installer and the leader and serve modes read. Read afresh
// from `settings.json` under the data root at every call; defaults when missing or unreadable.
struct CliSettings {
  std::optional<std::string> manual_cli_path;
  std::string session_data_mode;
  bool use_leader = false;
  bool allow_unverified_cli_install = false;
};
CliSettings load_cli_settings();

// What a CLI run may print on each stream before the rest is dropped: its answers are a few
// lines or a JSON record, and a runaway child must not fill the memory.
inline constexpr std::size_t kMaxCliOutputBytes = 8 * 1024 * 1024;

struct CliRunOutput {
  std::string stdout_text;  // lossy UTF-8, trimmed of Unicode white space
  std::string stderr_text;
  bool success = false;  // exited normally with status 0
};

enum class EnvStep { Path, Home, VorrelHome, Proxy, NodeUseEnvProxy };

struct RunSpec {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<EnvStep> steps;  // applied in this order
  std::optional<std::filesystem::path> vorrel_home;
};

core::process::Command build_command(const RunSpec& spec);

// Runs the child to its end or to the limit. A run past the limit is killed and reaped and
// answered "vorrel command timed out after {}s"; a start failure "Failed to run vorrel: {}".
std::expected<CliRunOutput, std::string> run_spec_with_timeout(const RunSpec& spec,
                                                               std::uint64_t limit_secs);

// Resolves the CLI with the `manualCliPath` setting and runs it with the given arguments and
// only PATH set ("Vorrel Build CLI not found" when there is none).
std::expected<CliRunOutput, std::string> run_cli_with_timeout(const std::vector<std::string>& args,
                                                              std::uint64_t limit_secs);
// The same with HOME ensured as well (the leader commands and the serve-mode probe).
std::expected<CliRunOutput, std::string> run_cli_program_with_timeout(
    const std::vector<std::string>& args, std::uint64_t limit_secs);

std::expected<CliRunOutput, std::string> run_plugin_list_json();
std::expected<CliRunOutput, std::string> run_inspect_json();

// Rows of the runner family: each is one RunSpec.
RunSpec program_spec(std::string program, std::vector<std::string> args);  // HOME, PATH
RunSpec program_with_proxy_spec(std::string program, std::vector<std::string> args);
RunSpec cli_with_home_spec(std::string cli, std::vector<std::string> args,
                           std::filesystem::path vorrel_home);
RunSpec mcp_list_json_spec(std::string cli, std::optional<std::filesystem::path> cwd);
RunSpec node_script_spec(std::string script, std::vector<std::string> args);

// A long-lived child this application started and still owns (the leader and serve
// processes). Its exit is noticed without reaping it, and it is reaped only under the same lock
// that signals take, so a signal never reaches a pid that was reused after the child ended.
class OwnedChild {
 public:
  // Starts the command with all three streams on the null device, in a process group of its
  // own. With `stop_at_exit` the child is stopped when this process exits; with
  // `end_with_host` it and all it starts end even when this process is killed.
  static std::expected<std::shared_ptr<OwnedChild>, std::string> start(
      const core::process::Command& command, bool stop_at_exit, bool end_with_host = false);
  pid_t pid() const { return pid_; }
  bool alive();
  // Signals the child's process group while the child is still owned; false when it is gone.
  bool signal_group(int sig);
  // SIGTERM to the group, `grace`, SIGKILL, then waits (bounded) for the reap.
  void stop(std::chrono::milliseconds grace);
  // Waits up to `limit` for the child's end; whether it ended.
  bool wait_for_exit(std::chrono::milliseconds limit);

  OwnedChild() = default;
  ~OwnedChild();

 private:
  void watch();
  std::mutex mutex_;
  std::condition_variable exited_cv_;
  core::process::Child child_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace vorrel::cli_exec
