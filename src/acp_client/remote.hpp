#pragma once
// Agents not started on this machine: over SSH (a launch script on the host finds the CLI and
// its leader, then becomes the agent) and over TCP (an agent already listening).
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "acp_client/errors.hpp"
#include "core/process.hpp"

namespace vorrel::acp_client {

bool valid_ssh_alias(std::string_view alias);
// 'text' for /bin/sh, every ' written as '\''.
std::string shell_single_quote(std::string_view text);
// The POSIX shell script run on the host for the agent's argument list (without the program).
std::string remote_launch_script(std::string_view cwd, const std::vector<std::string>& agent_args);
// How long a remote agent may go on after its connection's input ended before it is killed.
inline constexpr std::chrono::seconds kRemoteEndGrace{3};
// Shell text that runs `command` (shell words) on the host until the connection's input ends,
// however the client went (closed, killed, a restart): the command's input ends with it, and
// the command (with its group, where `setsid` exists) is killed `kRemoteEndGrace` later if it
// still runs. Every process the command started, wherever it moved, carries a mark of this run in
// its environment and is killed with it then, and when the command ends by itself. The text
// exits as the command did.
std::string run_until_input_ends(std::string_view command);
// Shell text for a command that runs once: the first `input_bytes` of the connection's input are
// the command's whole input; the client then sends nothing more but holds its side open while it
// waits. When the connection's input ends before the command (the client was killed at its
// deadline, or its host quit or died), the command and every process it started, wherever it
// moved, are killed at once; when the command ends by itself, what it left is. The text exits as
// the command did.
std::string run_until_client_goes(std::string_view command, std::size_t input_bytes);
// The environment variable that marks a run's processes on the host.
inline constexpr std::string_view kRemoteRunMark = "VORREL_REMOTE_RUN";
// The `ssh` command that runs the script; `ssh_program` is the resolved client.
std::expected<core::process::Command, SessionError> build_ssh_command(
    const std::string& ssh_program, const std::string& alias, std::string_view cwd,
    const std::vector<std::string>& agent_args);
std::optional<std::string> resolve_ssh_binary();

// What kept the agent on SSH host `alias` from starting, when ssh's standard error says: a refused
// host key, a refused login, a host it could not reach. The words name the host; nothing when
// ssh made no such complaint (the agent itself failed).
std::optional<SessionError> ssh_start_failure(std::string_view alias, std::string_view stderr_text);

// Connects to host:port within the limit; the connected socket's descriptor.
boost::asio::awaitable<std::expected<int, SessionError>> tcp_connect(
    boost::asio::any_io_executor executor, std::string address, std::chrono::seconds limit);

}  // namespace vorrel::acp_client
