#pragma once
// One non-interactive run of the agent CLI for the workflow and batch runs: started in the
// project folder with a null standard input, both output streams read line by line on reader
// threads of their own (invalid UTF-8 replaced, never a reason to stop reading), polled every
// 40 ms, and killed with its whole process group at the deadline. The child is always reaped
// before the run answers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace vorrel::headless_run {

enum class End { Exited, TimedOut, WaitFailed };

struct Outcome {
  End end = End::Exited;
  bool success = false;  // exited with status 0
  std::string out;       // the captured bytes of each stream, as lossy UTF-8
  std::string err;
};

// Called from the reader threads with "stdout" or "stderr" and one line (without its line
// break); never after `run` has answered.
using LineSink = std::function<void(std::string_view stream, const std::string& line)>;

// What a stream may hold before the rest is dropped: a runaway agent must not fill the memory.
inline constexpr std::size_t kMaxStreamBytes = 8 * 1024 * 1024;

// The error is the system's text when the child could not be started.
std::expected<Outcome, std::string> run(const core::process::Command& command,
                                        std::chrono::milliseconds timeout, LineSink on_line);

// The agent CLI's command line for a run in `cwd`: HOME ensured, the augmented PATH,
// `VORREL_HOME` set to the mode's agent home (created first; the route's preparation of the
// application's agent home runs unless the mode is exactly "shared"), and the proxy variables.
core::process::Command agent_command(const std::string& cli, std::vector<std::string> args,
                                     const std::filesystem::path& cwd,
                                     const std::string& session_data_mode);

// True when the folder (resolved) is a trusted local project's folder or lies inside one.
bool in_trusted_project(const std::filesystem::path& folder);
// The folder a run approving every tool call may work in: the given one (trimmed) when it is a
// folder of a trusted project, else the reason: "empty_path", "path_missing" or
// "untrusted_project".
std::expected<std::filesystem::path, std::string> trusted_run_folder(std::string_view folder);

// Milliseconds since `start` on the monotonic clock.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace vorrel::headless_run
