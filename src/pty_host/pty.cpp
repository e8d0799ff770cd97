#include "pty_host/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "core/fs.hpp"

extern char** environ;

namespace vorrel::pty_host {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<PtyPair, std::string> open_pty(std::uint16_t cols, std::uint16_t rows) {
  struct winsize size {};
  size.ws_col = cols;
  size.ws_row = rows;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  PtyPair pair{Fd(master), Fd(slave)};
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return pair;
}

std::expected<void, std::string> resize_pty(int master, std::uint16_t cols, std::uint16_t rows) {
  struct winsize size {};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    auto name = entry.substr(0, eq);
    if (vars.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : changes) {
    if (!value) {
      vars.erase(name);
      continue;
    }
    if (vars.insert_or_assign(name, *value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  for (const auto& name : order)
    if (auto it = vars.find(name); it != vars.end()) out.push_back(name + "=" + it->second);
  return out;
}

std::expected<pid_t, std::string> spawn_on_pty(const PtyCommand& command, int slave) {
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_text{command.program};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = merged_environment(command.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = command.cwd ? command.cwd->string() : std::string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(error)));
  }
  if (pid == 0) {
    ::close(report[0]);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) ::signal(sig, SIG_DFL);
    int error = 0;
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) error = errno;
    if (!error && (::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0))
      error = errno;
    if (!error && !cwd.empty() && ::chdir(cwd.c_str()) != 0) error = errno;
    if (!error) {
      ::execve(argv[0], argv.data(), envp.data());
      if (errno == ENOENT && std::strchr(argv[0], '/') == nullptr)
        ::execvpe(argv[0], argv.data(), envp.data());
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(std::string(std::strerror(error)));
  }
  return pid;
}

std::optional<std::uint32_t> wait_exit_code(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return std::nullopt;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  return 1;
}

std::optional<pid_t> session_id_from_stat(int stat_fd) {
  auto read = core::fs::read_up_to(stat_fd, 64 * 1024);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // The command name in parentheses may hold spaces and parentheses: the fields follow the last.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  if (!(rest >> state >> ppid >> pgrp >> session)) return std::nullopt;
  return static_cast<pid_t>(session);
}

}  // namespace vorrel::pty_host
