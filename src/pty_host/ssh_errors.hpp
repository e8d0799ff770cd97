#pragma once
// What ssh's complaints on standard error mean: a host key it would not accept, a refused login,
// a host it could not reach in time or at all. Shared by every caller of ssh (the remote
// workspaces, the agent run over SSH).
#include <string>
#include <string_view>

namespace vorrel::pty_host {

// Trimmed, and cut to 240 characters plus "…" when longer.
std::string clip_text(std::string_view text);

enum class SshErrorKind { HostKey, Auth, Timeout, Connect, Other };
struct SshError {
  SshErrorKind kind;
  std::string message;
};
// "host_key", "auth", "timeout", "connect" or "other".
std::string_view kind_code(SshErrorKind kind);

// What went wrong, from the standard error of an ssh run that did not succeed. A host-key
// complaint keeps ssh's whole text; the other messages are clipped.
SshError classify_ssh_error(std::string_view stderr_text);
// ssh's warning that the host's key differs from the one recorded for it.
bool host_key_changed(std::string_view stderr_text);

}  // namespace vorrel::pty_host
