#pragma once
// A lock that tasks await instead of blocking a thread: one holder, waiters served in the order
// they began to wait. A waiter whose wait is cancelled leaves the queue without taking the lock.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace vorrel::session_manager {

class AsyncLock : public std::enable_shared_from_this<AsyncLock> {
 public:
  // Holds the lock until destroyed or released.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncLock> lock) : lock_(std::move(lock)) {}
    Guard(Guard&& other) noexcept : lock_(std::move(other.lock_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();
    explicit operator bool() const { return static_cast<bool>(lock_); }

   private:
    std::shared_ptr<AsyncLock> lock_;
  };

  static std::shared_ptr<AsyncLock> create();

  // Waits for the lock. When the wait is cancelled the guard is empty.
  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();
  bool locked() const;

  struct Waiter;

 private:
  AsyncLock() = default;
  void unlock();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vorrel::session_manager
