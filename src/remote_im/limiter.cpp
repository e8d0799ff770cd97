/*
 * Bounds turns with two levels of token buckets, one per chat and one shared. Buckets are refilled
 * lazily from the time elapsed when a token is asked for, so no timer runs.
 */
#include "remote_im/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/clock.hpp"

namespace vorrel::remote_im {
namespace {

double seconds_of(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

std::optional<std::chrono::nanoseconds> TokenBucket::take(std::chrono::nanoseconds period,
                                                          double capacity) {
  const auto now = core::clock().steady_now();
  const auto elapsed = now > last_refill ? now - last_refill : std::chrono::nanoseconds{0};
  const double p = seconds_of(period);
  // A period of zero adds no tokens and would otherwise divide by zero.
  if (p > 0) {
    tokens = std::min(tokens + seconds_of(elapsed) / p * capacity, capacity);
    last_refill = now;
  }
  if (tokens >= 1.0) {
    tokens -= 1.0;
    return std::nullopt;
  }
  // An empty chat bucket waits 60 * 1 / 8 = 7.5 s; an empty global one 60 / 40 = 1.5 s.
  const double wait = std::max(p * (1.0 - tokens) / capacity, 1.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(wait * 1e9)));
}

InboundRateLimiter::InboundRateLimiter() : global_{kGlobalCapacity, core::clock().steady_now()} {}

void InboundRateLimiter::prune() {
  if (keys_.size() > kTableLimit) keys_.clear();
}

std::optional<std::chrono::nanoseconds> InboundRateLimiter::check(const std::string& rate_key) {
  if (auto wait = global_.take(kPeriod, kGlobalCapacity)) return wait;
  auto [bucket, created] =
      keys_.try_emplace(rate_key, TokenBucket{kKeyCapacity, core::clock().steady_now()});
  auto wait = bucket->second.take(kPeriod, kKeyCapacity);
  // Hands the global token back, so a chat over its own limit does not use up the share of others.
  if (wait) global_.tokens = std::min(global_.tokens + 1.0, kGlobalCapacity);
  return wait;
}

std::uint64_t wait_seconds(std::chrono::nanoseconds wait) {
  // Fractions are cut off: 7.5 s gives 7.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return whole < 1 ? 1 : static_cast<std::uint64_t>(whole);
}

}  // namespace vorrel::remote_im
