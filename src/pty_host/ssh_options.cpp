#include "pty_host/ssh_options.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "agent_cli/search_path.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "pty_host/ssh_master.hpp"

namespace vorrel::pty_host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSshLogTarget = "vorrel_app_lib::pty_host";
constexpr std::string_view kControlDirError = "Could not create SSH control dir: ";

bool plain_alias_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Nothing when the folder is too long for ssh's socket address; the fallback is logged, so a
// shared default taken in its place is never silent.
std::optional<fs::path> short_enough(fs::path dir, std::string_view source) {
  if (dir.native().size() <= kMaxControlDirBytes) return dir;
  logging::warn(kSshLogTarget, "ssh control folder too long, using the next choice",
                {logging::field("source", source), logging::field("path", dir),
                 logging::field("limit", kMaxControlDirBytes)});
  return std::nullopt;
}

bool absolute_folder(const fs::path& path) {
  std::error_code ec;
  return path.is_absolute() && fs::is_directory(path, ec);
}

std::string errno_text(int error) {
  return std::strerror(error);
}

// Why an existing folder cannot hold the sockets; nothing when it can.
std::optional<std::string> unsafe_control_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a directory", dir.string());
  if (st.st_uid != ::geteuid()) return fmt::format("{} is owned by another user", dir.string());
  if ((st.st_mode & 077) != 0)
    return fmt::format("{} is open to other users (mode {:o})", dir.string(), st.st_mode & 0777);
  return std::nullopt;
}

}  // namespace

bool is_concrete_alias(std::string_view alias) {
  if (alias.empty() || alias.size() > 255 || alias.front() == '-' || alias.front() == '.')
    return false;
  return std::all_of(alias.begin(), alias.end(), plain_alias_char);
}

std::optional<fs::path> resolve_ssh_binary() {
  if (auto found = platform::paths::find_in_path("ssh"); found && regular_file_at(*found))
    return found;
  if (auto path = cli_probe::augmented_path()) {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) cwd = ".";
    if (auto found = platform::paths::find_in_dirs("ssh", *path, cwd);
        found && regular_file_at(*found))
      return found;
  }
  return std::nullopt;
}

fs::path ssh_control_dir() {
  if (auto set = core::text::env_utf8("VORREL_APP_SSH_CM"); set && !set->empty())
    if (auto dir = short_enough(*set, "VORREL_APP_SSH_CM")) return *dir;
  if (auto runtime = core::text::env_utf8("XDG_RUNTIME_DIR");
      runtime && absolute_folder(fs::path(*runtime)))
    if (auto dir = short_enough(fs::path(*runtime) / "vorrel-ssh", "XDG_RUNTIME_DIR")) return *dir;
  // Not the temporary folder of TMPDIR: it may be long.
  return fs::path(fmt::format("/tmp/vorrel-ssh-{}", ::geteuid()));
}

std::expected<fs::path, std::string> ensure_ssh_control_dir() {
  auto dir = ssh_control_dir();
  if (dir.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(std::string(kControlDirError) + ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(std::string(kControlDirError) + errno_text(errno));
  if (auto why = unsafe_control_dir(dir))
    return std::unexpected(std::string(kControlDirError) + *why);
  return dir;
}

fs::path control_path_for_alias(std::string_view alias) {
  // ssh expands "%" tokens in the folder part too: a literal one is doubled.
  std::string dir;
  for (char c : ssh_control_dir().string()) {
    if (c == '%') dir += '%';
    dir += c;
  }
  // FNV-1a: a stable short key, not a secret (the folder is this user's alone).
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : alias) hash = (hash ^ c) * 16777619u;
  return fs::path(dir) / fmt::format("{:08x}-%C", hash);
}

fs::path ssh_config_path() {
  return platform::paths::home_dir() / ".ssh" / "config";
}

void push_config_file(std::vector<std::string>& args) {
  const auto path = ssh_config_path();
  if (!regular_file_at(path)) return;
  args.emplace_back("-F");
  args.push_back(path.string());
}

std::string interactive_ssh_command(std::string_view alias) {
  const auto path = ssh_config_path();
  std::optional<fs::path> own;
  if (const auto* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) own = fs::path(pw->pw_dir);
  if (!regular_file_at(path) || (own && *own / ".ssh" / "config" == path))
    return fmt::format("ssh {}", alias);
  return fmt::format("ssh -F {} {}", sh_quote(path.string()), alias);
}

std::string ssh_option_kv(std::string_view key, std::string_view value) {
  constexpr std::string_view kSpecial = "\t\n\r \"#'=\\";
  if (!value.empty() && value.find_first_of(kSpecial) == std::string_view::npos)
    return fmt::format("{}={}", key, value);
  std::string escaped;
  for (char c : value) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else
      escaped += c;
  }
  return fmt::format("{}=\"{}\"", key, escaped);
}

void push_ssh_option(std::vector<std::string>& args, std::string_view key, std::string_view value) {
  args.emplace_back("-o");
  args.push_back(ssh_option_kv(key, value));
}

void push_keepalive_options(std::vector<std::string>& args) {
  push_ssh_option(args, "ServerAliveInterval", "10");
  push_ssh_option(args, "ServerAliveCountMax", "3");
}

void push_control_master_options(std::vector<std::string>& args, std::string_view alias) {
  push_keepalive_options(args);
  push_ssh_option(args, "ControlMaster", "auto");
  push_ssh_option(args, "ControlPath", control_path_for_alias(alias).string());
  push_ssh_option(args, "ControlPersist", "yes");
}

bool push_control_master_options_if_usable(std::vector<std::string>& args, std::string_view alias) {
  if (!ensure_ssh_control_dir()) return false;
  clear_dead_master(alias);
  push_control_master_options(args, alias);
  return true;
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string shell_single_quote(std::string_view text) {
  return "exec /bin/sh -c " + sh_quote(text);
}

}  // namespace vorrel::pty_host
