#pragma once
// The process's source of time. Everything that reads "now" goes through `clock()`, so tests
// can install a manual clock and move time without sleeping.
#include <chrono>
#include <memory>
#include <mutex>

namespace vorrel::core {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(
      std::chrono::system_clock::time_point start = std::chrono::system_clock::now());
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set(std::chrono::system_clock::time_point to);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_;
};

// The process-wide clock (the system clock unless a test installed another).
const Clock& clock();
// Installs `replacement` (nullptr restores the system clock); returns the previous one.
std::shared_ptr<const Clock> set_clock(std::shared_ptr<const Clock> replacement);

}  // namespace vorrel::core
