#pragma once
// A process-wide, replaceable function: empty until the shell or another area installs it, so
// that a lower area can call a service that only a higher one can provide.
#include <functional>
#include <mutex>
#include <utility>

namespace vorrel::core {

template <class F>
class InstalledHook {
 public:
  void install(std::function<F> f) {
    std::lock_guard lock(mutex_);
    f_ = std::move(f);
  }
  // A copy, so that the call runs without the lock.
  std::function<F> get() const {
    std::lock_guard lock(mutex_);
    return f_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<F> f_;
};

}  // namespace vorrel::core
