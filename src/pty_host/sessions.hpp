#pragma once
// Terminal tabs: each is a pseudo-terminal running the user's shell here, or `ssh` to a host
// alias that opens the remote login shell in a folder. Sessions live in one process-wide
// registry under "pty_<uuid>"; their output goes out as "terminal://data" events and their end
// as one "terminal://exit".
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/workspace.hpp"

namespace vorrel::core {
class Emitter;
}

namespace vorrel::pty_host {

// Fails a step of the spawn (8 to 13) with the given text: how a test makes one fail.
using SpawnFault = std::function<std::optional<std::string>(int step)>;

struct SpawnRequest {
  std::optional<std::string> project_path;
  std::optional<std::string> ssh_alias;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  SpawnFault fault;  // none in the application
};

// The terminal as the page reads it: its id, `shell` the program (or "ssh <alias>"), `cwd` the
// local folder (or the remote folder asked for, maybe empty), and its size.
using PtySpawnResult = core::records::PtySpawnResult;
inline constexpr std::uint16_t kMinCols = 20;
inline constexpr std::uint16_t kMinRows = 5;

// Opens the terminal and starts its threads. The events go through `emitter`; the terminal is
// hung up when the emitter goes.
std::expected<PtySpawnResult, std::string> spawn_session(core::Emitter& emitter,
                                                         const SpawnRequest& request);
std::expected<void, std::string> write_session(const std::string& id, std::string_view data);
std::expected<void, std::string> resize_session(const std::string& id, std::uint16_t cols,
                                                std::uint16_t rows);
// Hangs up the session's whole process group; an unknown id is no error.
std::expected<void, std::string> kill_session(const std::string& id);

// "pty_" and a random version 4 UUID.
std::string new_terminal_id();

// The remote command of an SSH tab: changes into `dir` (a leading "~" or "~/" is the remote
// home) when there is one and it holds no NUL, then becomes the remote user's login shell.
std::string remote_shell_command(std::string_view dir);

// Test seams: whether an id is registered and its child's pid.
bool session_registered(const std::string& id);
std::vector<std::string> session_ids();
std::optional<pid_t> session_pid(const std::string& id);

}  // namespace vorrel::pty_host
