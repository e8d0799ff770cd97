#pragma once
// Deadlines watched by one thread of their own: work that must be answered for by a time runs on
// its own thread, and no second thread waits beside each piece of it.
#include <chrono>
#include <cstdint>
#include <functional>

namespace vorrel::session_api {

using DeadlineClock = std::chrono::steady_clock;

// Runs `on_expiry` on the watching thread at `when`, unless withdrawn before. Returns the
// entry's ticket, or 0 when the watching thread could not start (then nothing will run).
std::uint64_t watch_deadline(DeadlineClock::time_point when, std::function<void()> on_expiry);
// Takes the entry back; once this returns, its `on_expiry` is not running and never will.
// Never called from an `on_expiry`.
void withdraw_deadline(std::uint64_t ticket);

}  // namespace vorrel::session_api
