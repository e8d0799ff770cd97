#pragma once
// The suites' one wait for a state: polls until it holds, with a deadline generous enough for a
// loaded two-core machine. A test that passes waits only as long as the state takes to come.
#include <chrono>
#include <functional>
#include <thread>

namespace vorrel::testing {

inline constexpr std::chrono::milliseconds kEventuallyDeadline = std::chrono::seconds(60);

// Polls `check` every 10 ms until it holds or `limit` passes; its last answer.
inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds limit = kEventuallyDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return check();
}

}  // namespace vorrel::testing
