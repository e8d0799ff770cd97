/*
 * Guards a flag that is set and never cleared, so a late waiter returns at once.
 */
#include "core/once_signal.hpp"

namespace vorrel::core {

void OnceSignal::fire() {
  {
    std::lock_guard lock(mutex_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool OnceSignal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

bool OnceSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wakeups.
  return cv_.wait_for(lock, timeout, [&] { return fired_; });
}

}  // namespace vorrel::core
