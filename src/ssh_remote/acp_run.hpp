#pragma once
// One command on an SSH host through the system `ssh` with the application's fixed options:
// never a password or a prompt, and only hosts whose key is already known.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::ssh_remote::acp_run {

struct SshOutput {
  std::string out;
  std::string err;
  bool success = false;
};

struct SshFailure {
  enum class Kind { Missing, Timeout, Start } kind;
  std::string text;
};

// Runs `exec /bin/sh -c '<command>'` on the host; a run past the limit is killed with its
// process group and reaped.
std::expected<SshOutput, SshFailure> run_ssh(std::string_view alias, std::string_view command,
                                             std::uint64_t limit_secs);

enum class SshErrorKind { HostKey, Auth, Timeout, Connect, Other };
struct SshError {
  SshErrorKind kind;
  std::string message;
};

// What went wrong, from the standard error of an ssh run that did not succeed.
SshError classify_ssh_error(std::string_view stderr_text);
std::string ssh_error_text(const SshFailure& failure);

// The JSON value on the first line after the marker (leading white space skipped).
std::optional<nlohmann::json> json_after_marker(std::string_view output, std::string_view marker);

}  // namespace vorrel::ssh_remote::acp_run
