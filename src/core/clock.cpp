#include "core/clock.hpp"

#include <atomic>

namespace vorrel::core {

namespace {
std::shared_ptr<const Clock>& slot() {
  // Never destroyed: threads that outlive main (the log writer among them) still read the clock
  // while the process's statics are torn down.
  static auto* current = new std::shared_ptr<const Clock>(std::make_shared<SystemClock>());
  return *current;
}
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
// The clock in the slot, read without the lock: every thread asks for the time, often several
// times an event, and a lock taken there is a line every thread writes to. Set on the first look
// (or replacement) rather than held by a function's static, whose guard every look would check.
constinit std::atomic<const Clock*> current_clock{nullptr};
std::atomic<const Clock*>& current() {
  if (!current_clock.load(std::memory_order_acquire)) {
    std::lock_guard lock(slot_mutex());
    if (!current_clock.load(std::memory_order_relaxed))
      current_clock.store(slot().get(), std::memory_order_release);
  }
  return current_clock;
}
}  // namespace

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : wall_(start), steady_(std::chrono::steady_clock::now()) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
}

void ManualClock::set(std::chrono::system_clock::time_point to) {
  std::lock_guard lock(mutex_);
  wall_ = to;
}

const Clock& clock() {
  // The returned reference stays valid because replaced clocks are kept alive by their owners
  // (tests hold them for the duration of the test).
  return *current().load(std::memory_order_acquire);
}

std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> replacement) {
  std::lock_guard lock(slot_mutex());
  auto previous = slot();
  slot() = replacement ? std::move(replacement) : std::make_shared<SystemClock>();
  current_clock.store(slot().get(), std::memory_order_release);
  return previous;
}

}  // namespace vorrel::core
