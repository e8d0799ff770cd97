#pragma once
// The pieces of every `ssh` command line the application builds (terminal tabs, the agent over
// SSH, remote workspaces): finding the client, `-o` options in the form ssh's parser reads, one
// shared control socket per host alias and the wrapper that hands a command to /bin/sh.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::pty_host {

// A Host name ssh takes as a plain host: 1 to 255 bytes of ASCII letters, digits, ".", "_" and
// "-", not beginning with "-" or "." (so never read as an option).
bool is_concrete_alias(std::string_view alias);

// `ssh` on PATH, else on the augmented search path; a regular file either way.
std::optional<std::filesystem::path> resolve_ssh_binary();

// VORREL_APP_SSH_CM when set; else "ssh-cm" in the per-user cache folder
// ($XDG_CACHE_HOME, else ~/.cache, then the application's folder); else a folder in the
// system's temporary directory.
std::filesystem::path ssh_control_dir();

// The control folder, made 0700 when missing. An existing one must be a real folder owned by
// this user with no group or other access: a socket there lets anyone who can reach it use the
// user's open connections.
std::expected<std::filesystem::path, std::string> ensure_ssh_control_dir();

// The socket of an alias in the control folder: "<alias>.sock" for short plain aliases, else a
// name hashed from the alias.
std::filesystem::path control_path_for_alias(std::string_view alias);
// The file name part of `control_path_for_alias`.
std::string control_socket_name(std::string_view alias);

// "Key=value", the value quoted when ssh would split or misread it.
std::string ssh_option_kv(std::string_view key, std::string_view value);
void push_ssh_option(std::vector<std::string>& args, std::string_view key, std::string_view value);
// ControlMaster=auto, ControlPath=<socket of the alias>, ControlPersist=yes.
void push_control_master_options(std::vector<std::string>& args, std::string_view alias);
// The sharing options when the control folder is usable; nothing otherwise. Returns whether
// they were added.
bool push_control_master_options_if_usable(std::vector<std::string>& args, std::string_view alias);

// 'text' for /bin/sh, every ' written as '\''.
std::string sh_quote(std::string_view text);
// "exec /bin/sh -c '<text>'": the remote login shell becomes /bin/sh running the text.
std::string shell_single_quote(std::string_view text);

}  // namespace vorrel::pty_host
