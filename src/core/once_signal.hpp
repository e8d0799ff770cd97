#pragma once
// A signal that fires once and stays fired: one side fires it (a cancel, a shutdown), threads on
// the other side ask or wait for it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorrel::core {

class OnceSignal {
 public:
  void fire();
  bool fired() const;
  // True when it fired within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace vorrel::core
