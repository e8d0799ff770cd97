#include "acp_client/child_watch.hpp"
#include "acp_client/awaitable.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorrel::acp_client {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Readable once the process has exited.
asio::awaitable<void> wait_exit(asio::any_io_executor executor, int fd) {
  if (fd < 0) {
    // No process descriptor (a kernel without them): look again after a short pause.
    asio::steady_timer pause(executor, std::chrono::milliseconds(5));
    co_await pause.async_wait(use_tuple);
    co_return;
  }
  asio::posix::stream_descriptor pidfd(executor, fd);
  co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, use_tuple);
}

}  // namespace

ChildWatch::~ChildWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildWatch::adopt(core::process::Child child) {
  std::lock_guard lock(mutex_);
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = open_pidfd(child.pid());
  child_ = std::move(child);
}

std::optional<pid_t> ChildWatch::pid() const {
  std::lock_guard lock(mutex_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

int ChildWatch::dup_pidfd() const {
  std::lock_guard lock(mutex_);
  return pidfd_ >= 0 ? ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0) : -1;
}

asio::awaitable<std::optional<std::int32_t>> ChildWatch::exit_code_after_eof(
    std::chrono::milliseconds grace) {
  auto status = co_await exit_status_after_eof(grace);
  co_return status.code;
}

asio::awaitable<ChildWatch::ExitStatus> ChildWatch::exit_status_after_eof(
    std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!child_) co_return ExitStatus{};
      if (auto status = child_->try_wait()) co_return ExitStatus{status->first, status->second};
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return ExitStatus{};
    // A process that has just closed its output is usually exiting: give it a moment so that
    // its status can be reported.
    asio::steady_timer limit(executor_, left);
    co_await race(wait_exit(executor_, dup_pidfd()), limit.async_wait(use_tuple));
  }
}

asio::awaitable<void> ChildWatch::kill_and_reap() {
  std::optional<core::process::Child> child;
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    child = std::move(child_);
    child_.reset();
    fd = pidfd_;
    pidfd_ = -1;
  }
  if (child && child->running()) {
    child->kill_group(SIGKILL);
    while (!child->try_wait()) {
      const int watched = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
      co_await wait_exit(executor_, watched);
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace vorrel::acp_client
