#pragma once
// A process-wide value that other threads read while one installs it: read as a copy, so no
// lock is held while the value is used.
#include <mutex>
#include <utility>

namespace vorrel::mcp_oauth {

template <class T>
class Slot {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace vorrel::mcp_oauth
