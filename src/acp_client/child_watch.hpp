#pragma once
// The agent's process, when this side started it: its exit is seen through a process
// descriptor on the reactor, so nothing polls for it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/process.hpp"

namespace vorrel::acp_client {

class ChildWatch {
 public:
  explicit ChildWatch(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  void adopt(core::process::Child child);
  std::optional<pid_t> pid() const;
  // After the agent's output ended: waits up to `grace` for the process to exit and gives its
  // status when it exited normally; nothing for no child, one still running or a signal.
  boost::asio::awaitable<std::optional<std::int32_t>> exit_code_after_eof(
      std::chrono::milliseconds grace);
  // The same wait, giving the exit code or the signal that ended the process.
  struct ExitStatus {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
  };
  boost::asio::awaitable<ExitStatus> exit_status_after_eof(std::chrono::milliseconds grace);
  // Kills the process group, waits for the exit and reaps; the child is gone afterwards.
  boost::asio::awaitable<void> kill_and_reap();

 private:
  // A descriptor of its own to wait on (-1 when there is no child or no process descriptor).
  int dup_pidfd() const;

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::optional<core::process::Child> child_;
  int pidfd_ = -1;
};

}  // namespace vorrel::acp_client
