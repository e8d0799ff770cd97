#include "pty_host/ssh_options.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "agent_cli/search_path.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace vorrel::pty_host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolder = "zuz.urorazadi.vorrel-app";
constexpr std::string_view kControlDirError = "Could not create SSH control dir: ";

bool plain_alias_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3 with a zero key: a stable name for any alias, so that every caller on this
// machine agrees on the socket of one host.
std::uint64_t siphash13_zero_key(std::string_view bytes) {
  SipState s;  // the key halves are zero, so the initial words are the constants themselves
  std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int j = 0; j < 8; ++j)
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
    s.compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t j = 0; full + j < bytes.size(); ++j)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[full + j])) << (8 * j);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::optional<fs::path> user_cache_dir() {
  if (auto xdg = core::text::env_utf8("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  auto home = platform::paths::home_dir();
  if (home == "." || home.empty()) return std::nullopt;
  return home / ".cache";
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
  if (auto set = core::text::env_utf8("VORREL_APP_SSH_CM")) return fs::path(*set);
  if (auto cache = user_cache_dir()) return *cache / kAppFolder / "ssh-cm";
  return fs::temp_directory_path() / "vorrel-app-ssh-cm";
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

std::string control_socket_name(std::string_view alias) {
  bool plain = alias.size() <= 32;
  for (char c : alias) plain = plain && plain_alias_char(c);
  if (plain) return std::string(alias) + ".sock";
  std::string bytes(alias);
  bytes.push_back('\xff');
  return fmt::format("{:016x}.sock", siphash13_zero_key(bytes));
}

fs::path control_path_for_alias(std::string_view alias) {
  return ssh_control_dir() / control_socket_name(alias);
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

void push_control_master_options(std::vector<std::string>& args, std::string_view alias) {
  push_ssh_option(args, "ControlMaster", "auto");
  push_ssh_option(args, "ControlPath", control_path_for_alias(alias).string());
  push_ssh_option(args, "ControlPersist", "yes");
}

bool push_control_master_options_if_usable(std::vector<std::string>& args, std::string_view alias) {
  if (!ensure_ssh_control_dir()) return false;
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
