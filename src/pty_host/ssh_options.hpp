#pragma once
// The pieces of every `ssh` command line the application builds (terminal tabs, the agent over
// SSH, remote workspaces): finding the client, `-o` options in the form ssh's parser reads, one
// shared control socket per host alias and the wrapper that hands a command to /bin/sh.
#include <cstddef>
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

// The socket name of an alias before ssh expands it: 8 hex digits of the alias, "-", and "%C",
// which ssh turns into 40 hex digits of the host, port and user the alias resolves to.
inline constexpr std::size_t kControlNameBytes = 8 + 1 + 40;
// The longest control folder whose sockets still fit a Unix socket address: ssh binds
// "<folder>/<name>.<16 random characters>" before renaming it into place, and the address holds
// 107 bytes.
inline constexpr std::size_t kMaxControlDirBytes = 107 - 1 - kControlNameBytes - 17;

// VORREL_APP_SSH_CM when set and short enough; else "vorrel-ssh" in $XDG_RUNTIME_DIR when that
// is an absolute folder and the result short enough; else "/tmp/vorrel-ssh-<uid>". Never longer
// than `kMaxControlDirBytes`, whatever the home folder.
std::filesystem::path ssh_control_dir();

// The control folder, made 0700 when missing. An existing one must be a real folder owned by
// this user with no group or other access: a socket there lets anyone who can reach it use the
// user's open connections.
std::expected<std::filesystem::path, std::string> ensure_ssh_control_dir();

// The ControlPath of an alias: "<control folder>/<8 hex digits of the alias>-%C". The alias is
// part of the key, so a second alias of one account on one host gets a connection of its own
// with its own settings (its HostKeyAlias, its identity) instead of riding the first one's; %C
// keeps an alias whose host was changed in the configuration off the old connection. The path
// has the same length for every alias.
std::filesystem::path control_path_for_alias(std::string_view alias);

// The OpenSSH client configuration the host list is read from: ~/.ssh/config of `HOME`.
std::filesystem::path ssh_config_path();
// "-F <config>" when that file exists. ssh itself reads the account's home from the password
// database, not HOME, so every ssh run names the file the hosts were listed from.
void push_config_file(std::vector<std::string>& args);
// `ssh <alias>` as a user would type it in a terminal of this application, with "-F <config>"
// when ssh would not read that file by itself.
std::string interactive_ssh_command(std::string_view alias);

// "Key=value", the value quoted when ssh would split or misread it.
std::string ssh_option_kv(std::string_view key, std::string_view value);
void push_ssh_option(std::vector<std::string>& args, std::string_view key, std::string_view value);
// ServerAliveInterval=10, ServerAliveCountMax=3: a connection whose network went dead (packets
// dropped, or acknowledged by a host whose sshd no longer answers) is given up after about 40 s
// with ssh's "Timeout, server ... not responding", instead of hanging every run that shares it.
void push_keepalive_options(std::vector<std::string>& args);
// The keepalive options, then ControlMaster=auto, ControlPath=<socket of the alias>,
// ControlPersist=yes: the run that becomes the master lends it its keepalive.
void push_control_master_options(std::vector<std::string>& args, std::string_view alias);
// The sharing options when the control folder is usable; nothing otherwise. Returns whether
// they were added. A dead master found there is cleared first (see ssh_master.hpp).
bool push_control_master_options_if_usable(std::vector<std::string>& args, std::string_view alias);

// 'text' for /bin/sh, every ' written as '\''.
std::string sh_quote(std::string_view text);
// "exec /bin/sh -c '<text>'": the remote login shell becomes /bin/sh running the text.
std::string shell_single_quote(std::string_view text);

}  // namespace vorrel::pty_host
