#pragma once
// Bounds the agent turns that chats start: a burst of 8 per chat and 40 overall, each refilled
// over a minute. Time comes from `core::clock()`.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorrel::remote_im {

struct TokenBucket {
  double tokens = 0;
  std::chrono::steady_clock::time_point last_refill;

  // Takes one token, or gives the wait until one is there (at least one second).
  std::optional<std::chrono::nanoseconds> take(std::chrono::nanoseconds period, double capacity);
};

class InboundRateLimiter {
 public:
  static constexpr double kKeyCapacity = 8.0;
  static constexpr double kGlobalCapacity = 40.0;
  static constexpr std::size_t kTableLimit = 4096;
  static constexpr std::chrono::seconds kPeriod{60};

  InboundRateLimiter();

  // Past the table limit every chat's bucket is dropped: each starts again full, while the
  // global bucket still bounds them all.
  void prune();
  // None when a turn of the chat may start now, else the wait.
  std::optional<std::chrono::nanoseconds> check(const std::string& rate_key);

  std::size_t tracked_chats() const { return keys_.size(); }

 private:
  std::unordered_map<std::string, TokenBucket> keys_;
  TokenBucket global_;
};

// The whole seconds of a wait, at least 1.
std::uint64_t wait_seconds(std::chrono::nanoseconds wait);

}  // namespace vorrel::remote_im
