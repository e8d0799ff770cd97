#include "ssh_remote/acp_run.hpp"

#include <fmt/format.h>

#include "acp_client/remote.hpp"
#include "agent_cli/cli_exec.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace vorrel::ssh_remote::acp_run {

using core::text::trim_unicode;

namespace {

constexpr std::size_t kMaxSshOutputBytes = 8 * 1024 * 1024;

bool contains_ci(std::string_view haystack, std::string_view needle) {
  return core::text::ascii_lower(haystack).find(core::text::ascii_lower(needle)) !=
         std::string::npos;
}

// The error output as one short line: control characters dropped, the first non-blank line.
std::string cleaned(std::string_view text) {
  for (auto line : core::text::split_lines(text)) {
    auto clean = core::text::strip_control_text(line);
    const auto t = trim_unicode(clean);
    if (!t.empty()) return core::text::truncate_chars(t, 400);
  }
  return {};
}

}  // namespace

std::expected<SshOutput, SshFailure> run_ssh(std::string_view alias, std::string_view command,
                                             std::uint64_t limit_secs) {
  const auto program = acp_client::resolve_ssh_binary();
  if (!program) return std::unexpected(SshFailure{SshFailure::Kind::Missing, "ssh missing"});
  core::process::Command cmd;
  cmd.program = *program;
  for (const char* option : {"BatchMode=yes", "ConnectTimeout=8", "PasswordAuthentication=no",
                             "KbdInteractiveAuthentication=no", "StrictHostKeyChecking=yes"}) {
    cmd.args.push_back("-o");
    cmd.args.push_back(option);
  }
  // The alias was checked by the caller; "--" keeps it from ever reading as an option.
  cmd.args.push_back("--");
  cmd.args.push_back(std::string(alias));
  cmd.args.push_back("exec /bin/sh -c " + acp_client::shell_single_quote(command));
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(limit_secs);
  options.max_output_bytes = kMaxSshOutputBytes;
  const auto ran = core::process::run(cmd, options);
  if (!ran) return std::unexpected(SshFailure{SshFailure::Kind::Start, ran.error()});
  if (ran->timed_out) return std::unexpected(SshFailure{SshFailure::Kind::Timeout, "timeout"});
  return SshOutput{cli_exec::lossy_utf8(ran->out), cli_exec::lossy_utf8(ran->err), ran->success()};
}

SshError classify_ssh_error(std::string_view err) {
  if (contains_ci(err, "host key verification failed") ||
      contains_ci(err, "remote host identification has changed") ||
      contains_ci(err, "no matching host key"))
    return {SshErrorKind::HostKey,
            "the host's key is not known or has changed; connect once in a terminal to confirm it"};
  if (contains_ci(err, "permission denied") || contains_ci(err, "too many authentication"))
    return {SshErrorKind::Auth, "ssh authentication failed (BatchMode: use a key or an agent)"};
  if (contains_ci(err, "timed out")) return {SshErrorKind::Timeout, "ssh connection timed out"};
  if (contains_ci(err, "could not resolve hostname") || contains_ci(err, "connection refused") ||
      contains_ci(err, "no route to host") || contains_ci(err, "network is unreachable") ||
      contains_ci(err, "connection closed"))
    return {SshErrorKind::Connect, "cannot connect: " + cleaned(err)};
  const auto line = cleaned(err);
  return {SshErrorKind::Other, line.empty() ? std::string("ssh failed") : line};
}

std::string ssh_error_text(const SshFailure& failure) {
  switch (failure.kind) {
    case SshFailure::Kind::Missing:
      return "ssh missing";
    case SshFailure::Kind::Timeout:
      return "timeout";
    case SshFailure::Kind::Start:
      break;
  }
  const auto line = cleaned(failure.text);
  return line.empty() ? failure.text : line;
}

std::optional<nlohmann::json> json_after_marker(std::string_view output, std::string_view marker) {
  const auto at = output.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = output.substr(at + marker.size());
  const auto start = rest.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return std::nullopt;
  rest = rest.substr(start);
  const auto line = trim_unicode(rest.substr(0, rest.find('\n')));
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace vorrel::ssh_remote::acp_run
