#pragma once
// A bound for a call that blocks until something ends (a turn, a run): unless it is stood down
// within its limit, it calls `overdue` from a thread of its own (a cancel that makes the call
// return), so that a call that would never end fails the test instead of hanging the suite.
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "core/once_signal.hpp"
#include "support/eventually.hpp"

namespace vorrel::testing {

class Watchdog {
 public:
  explicit Watchdog(std::function<void()> overdue,
                    std::chrono::milliseconds limit = kEventuallyDeadline)
      : thread_([this, overdue = std::move(overdue), limit] {
          if (done_.wait_for(limit)) return;
          fired_ = true;
          overdue();
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { stand_down(); }

  // Ends the watch; whether the limit passed before.
  bool stand_down() {
    done_.fire();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  core::OnceSignal done_;
  bool fired_ = false;  // written by the thread before it ends, read after the join
  std::thread thread_;
};

}  // namespace vorrel::testing
