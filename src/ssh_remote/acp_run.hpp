#pragma once
// One command on an SSH host through the system `ssh` with the application's fixed options:
// never a password or a prompt, and only hosts whose key is already known. Also the shared
// pieces of every ssh command line of the remote workspaces and the classification of ssh's
// complaints.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_types.hpp"
#include "core/process.hpp"
#include "core/results/workspace.hpp"
#include "pty_host/ssh_errors.hpp"

namespace vorrel::ssh_remote {

using pty_host::clip_text;

}  // namespace vorrel::ssh_remote

namespace vorrel::ssh_remote::acp_run {

struct SshOutput {
  std::string out;
  std::string err;
  bool success = false;
};

// Why a run produced no output. `InvalidAlias`: the alias is not a concrete Host name, so
// nothing was started (it could otherwise reach ssh as an option).
struct SshFailure {
  enum class Kind { Missing, Timeout, Start, InvalidAlias } kind;
  std::string text;
};

using SshOutcome = std::expected<SshOutput, SshFailure>;

// Runs `command` (a /bin/sh script) once on the host the ssh command line `ssh` ends with
// (options and destination), with `options.stdin_data` as its whole input: the ssh client's
// input stays open while it runs, so that the command and all it started on the host end as soon
// as the client does (killed at its deadline, or with the application), not only by themselves.
std::expected<core::process::Output, std::string> run_ssh_once(core::process::Command ssh,
                                                               std::string_view command,
                                                               core::process::RunOptions options);

// Runs `command` on the host as `run_ssh_once` does; a run past the limit is killed with its
// process group and reaped. With `share` the run uses (or becomes) the alias's master
// connection.
SshOutcome run_ssh(std::string_view alias, std::string_view command, std::uint64_t limit_secs,
                   bool share);
SshOutcome run_ssh_with_stdin(std::string_view alias, std::string_view command,
                              std::uint64_t limit_secs, bool share,
                              std::optional<std::string> input);

// BatchMode, ConnectTimeout 8, no password or keyboard login, known host keys only, and the
// keepalive that gives up a connection whose network went dead.
void push_batch_options(std::vector<std::string>& args);
// ControlMaster=<master>, ControlPath=<socket of the alias>, ControlPersist=yes.
void push_control_options(std::vector<std::string>& args, std::string_view alias,
                          std::string_view master);

using pty_host::classify_ssh_error;
using pty_host::host_key_changed;
using pty_host::kind_code;
using pty_host::SshError;
using pty_host::SshErrorKind;

std::string ssh_error_text(const SshFailure& failure);
// After a connection of its own saw `alias`'s host key changed: the master connection shared by
// the runs to that host was opened with the old key, and is ended at once.
void end_master_if_key_changed(std::string_view alias, std::string_view err);

// Adds the alias to `sshWatchAliases` or removes it (entries that are not concrete aliases are
// dropped on the way); the new list, or the save error.
std::expected<std::vector<std::string>, std::string> update_watch_aliases(std::string_view alias,
                                                                          bool add);

}  // namespace vorrel::ssh_remote::acp_run

namespace vorrel::ssh_remote::acp_run {

// An ssh command for `program` with the child environment every run gets (HOME made sure, the
// augmented PATH) and the configuration file the hosts are listed from.
core::process::Command ssh_child_command(const std::filesystem::path& program);
// `ssh <batch> <ControlMaster=yes sharing> -fN <alias>`, waited for at most `secs` (the
// foreground ssh is killed and reaped at the limit; a master already in the background stays).
std::expected<core::process::Output, std::string> start_master(const std::filesystem::path& program,
                                                               std::string_view alias,
                                                               std::uint64_t secs);

struct WatchLimits {
  std::uint64_t start_secs = 15, check_secs = 3, exit_secs = 5;
};
// Starts (or finds) the alias's master connection and keeps the alias in `sshWatchAliases`:
// {"ok", "alias", "watching", "error"?, "errorCode"?}. Fails only when the settings cannot be
// saved.
commands::Answer<core::records::SshWatchAnswer> watch_start(std::string_view alias,
                                                            WatchLimits limits = {});
// Asks the master to exit and drops the alias from the list.
commands::Answer<core::records::SshWatchAnswer> watch_stop(std::string_view alias,
                                                           WatchLimits limits = {});

}  // namespace vorrel::ssh_remote::acp_run
