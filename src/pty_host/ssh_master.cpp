#include "pty_host/ssh_master.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent_cli/search_path.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "pty_host/ssh_options.hpp"

namespace vorrel::pty_host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMasterLog = "vorrel_app_lib::pty_host";

std::optional<core::process::Command> master_ssh_command(
    std::string_view alias, std::initializer_list<std::string_view> head) {
  const auto program = resolve_ssh_binary();
  if (!program) return std::nullopt;
  core::process::Command cmd;
  cmd.program = program->string();
  push_config_file(cmd.args);
  for (auto arg : head) cmd.args.emplace_back(arg);
  push_ssh_option(cmd.args, "ControlPath", control_path_for_alias(alias).string());
  cmd.args.emplace_back(alias);
  if (auto home = platform::paths::home_dir(); home != ".")
    cmd.env.emplace_back("HOME", home.string());
  if (auto path = cli_probe::augmented_path()) cmd.env.emplace_back("PATH", *path);
  return cmd;
}

struct SocketProbe {
  enum class Kind { Missing, Refused, Accepted } kind;
  pid_t pid = 0;  // the listener, when it accepted
  uid_t uid = 0;
};

SocketProbe probe_master_socket(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof addr.sun_path) return {SocketProbe::Kind::Missing};
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {SocketProbe::Kind::Missing};
  SocketProbe probe{SocketProbe::Kind::Missing};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    probe.kind = SocketProbe::Kind::Accepted;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      probe.pid = cred.pid;
      probe.uid = cred.uid;
    }
  } else if (errno == ECONNREFUSED) {
    probe.kind = SocketProbe::Kind::Refused;
  }
  ::close(fd);
  return probe;
}

bool socket_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether the control folder holds a socket at all: without one there is no master to ask.
bool any_socket_in(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (fs::is_socket(it->symlink_status(sec))) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> master_socket_of(std::string_view alias) {
  if (!is_concrete_alias(alias)) return std::nullopt;
  auto cmd = master_ssh_command(alias, {"-G"});
  if (!cmd) return std::nullopt;
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(5);
  const auto ran = core::process::run(*cmd, options);
  if (!ran || !ran->success()) return std::nullopt;
  std::string_view rest = ran->out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = core::text::trim_unicode(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kKey = "controlpath ";
    if (line.starts_with(kKey)) {
      const auto value = core::text::trim_unicode(line.substr(kKey.size()));
      if (value.empty() || value == "none" || !value.starts_with('/')) return std::nullopt;
      return fs::path(std::string(value));
    }
  }
  return std::nullopt;
}

MasterState clear_dead_master(std::string_view alias, std::chrono::milliseconds limit) {
  if (!is_concrete_alias(alias) || !any_socket_in(ssh_control_dir())) return MasterState::None;
  auto check = master_ssh_command(alias, {"-O", "check"});
  if (!check) return MasterState::None;
  core::process::RunOptions options;
  options.deadline = limit;
  const auto checked = core::process::run(*check, options);
  if (checked && !checked->timed_out && checked->success()) return MasterState::Answered;
  const bool hung = checked && checked->timed_out;
  const auto socket = master_socket_of(alias);
  if (!socket || !socket_file(*socket)) return MasterState::None;
  const auto probe = probe_master_socket(*socket);
  if (probe.kind == SocketProbe::Kind::Missing) return MasterState::None;
  if (probe.kind == SocketProbe::Kind::Accepted) {
    // A check that failed at once while something listens now: a master was opened meanwhile.
    if (!hung) return MasterState::Answered;
    if (probe.uid != ::geteuid() || probe.pid <= 1) return MasterState::Answered;
    ::kill(probe.pid, SIGKILL);
  }
  std::error_code ec;
  fs::remove(*socket, ec);
  logging::warn(kMasterLog, "ssh shared connection was dead; a new one will be opened",
                {logging::field("alias", alias), logging::field("hung", hung)});
  return MasterState::Cleared;
}

}  // namespace vorrel::pty_host
