#pragma once
// A pseudo-terminal whose slave side is a child's controlling terminal. The master is
// non-blocking: the reader and the writer wait on it with poll, so a write to a child that
// reads nothing can be given up when its session is killed.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorrel::pty_host {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

struct PtyPair {
  Fd master;
  Fd slave;
};
std::expected<PtyPair, std::string> open_pty(std::uint16_t cols, std::uint16_t rows);
std::expected<void, std::string> resize_pty(int master, std::uint16_t cols, std::uint16_t rows);

struct PtyCommand {
  std::string program;
  std::vector<std::string> args;  // without the program
  // Applied over a copy of this process's environment: a value sets, nothing removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::filesystem::path> cwd;
  // What the command leaves running when it ends (the shared connection an ssh client sends to
  // the background) ends with the application. Off for a shell, whose jobs may stay (`nohup`),
  // as in any terminal.
  bool ends_with_host = false;
};

// Starts the command in a new session on the slave, which becomes its controlling terminal;
// the child's process group id is its pid.
std::expected<pid_t, std::string> spawn_on_pty(const PtyCommand& command, int slave);

// Waits for the child; a child ended by a signal gives 1; nothing when waiting failed.
std::optional<std::uint32_t> wait_exit_code(pid_t pid);

// The session id field of an open /proc/<pid>/stat; nothing when it cannot be read (the
// process ended after the open: the read fails with ESRCH) or does not parse.
std::optional<pid_t> session_id_from_stat(int stat_fd);

}  // namespace vorrel::pty_host
