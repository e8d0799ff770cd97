#include "session_manager/registry/async_lock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorrel::session_manager {

namespace asio = boost::asio;

struct AsyncLock::Waiter {
  explicit Waiter(asio::any_io_executor executor) : handed(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> handed;
};

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void AsyncLock::Guard::release() {
  if (auto lock = std::exchange(lock_, nullptr)) lock->unlock();
}

std::shared_ptr<AsyncLock> AsyncLock::create() {
  return std::shared_ptr<AsyncLock>(new AsyncLock());
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Guard(shared_from_this());
}

bool AsyncLock::locked() const {
  std::lock_guard lock(mutex_);
  return held_;
}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(shared_from_this());
    }
    waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiters_.push_back(waiter);
  }
  auto [ec] = co_await waiter->handed.async_receive(asio::as_tuple(asio::use_awaitable));
  if (!ec) co_return Guard(shared_from_this());
  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it != waiters_.end())
      waiters_.erase(it);
    else
      granted = true;
  }
  // Handed over while the wait was being cancelled: pass it on.
  if (granted) unlock();
  co_return Guard();
}

void AsyncLock::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = waiters_.front();
    waiters_.pop_front();
  }
  next->handed.try_send(boost::system::error_code{});
}

}  // namespace vorrel::session_manager
