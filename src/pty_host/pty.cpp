#include "pty_host/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/fs.hpp"
#include "core/process.hpp"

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

namespace {

// The children started with `ends_with_host`, by pid, until waited for: their supervisor is the
// one to reap them.
struct Held {
  std::mutex lock;
  std::map<pid_t, std::unique_ptr<core::process::Child>> children;
};

Held& held() {
  static auto* const h = new Held;  // children may be waited for while the exit tears down
  return *h;
}

}  // namespace

std::expected<pid_t, std::string> spawn_on_pty(const PtyCommand& command, int slave) {
  const core::process::Command run{
      .program = command.program, .args = command.args, .cwd = command.cwd, .env = command.env};
  if (command.ends_with_host) {
    auto child = core::process::spawn(run, {.keep_descendants = true, .terminal = slave});
    if (!child) return std::unexpected(child.error());
    const pid_t pid = child->pid();
    std::lock_guard guard(held().lock);
    held().children[pid] = std::make_unique<core::process::Child>(std::move(*child));
    return pid;
  }
  // A shell's jobs may outlive it (`nohup`), as in any terminal; its session is hung up on and
  // killed by its owner.
  auto child = core::process::spawn(run, {.supervise = false, .terminal = slave});
  if (!child) return std::unexpected(child.error());
  return child->detach();
}

std::optional<std::uint32_t> wait_exit_code(pid_t pid) {
  std::unique_ptr<core::process::Child> supervised;
  {
    std::lock_guard guard(held().lock);
    if (auto it = held().children.find(pid); it != held().children.end()) {
      supervised = std::move(it->second);
      held().children.erase(it);
    }
  }
  if (supervised) {
    const auto [code, sig] = supervised->wait();
    if (code) return static_cast<std::uint32_t>(*code);
    if (sig) return 1;
    return std::nullopt;
  }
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
