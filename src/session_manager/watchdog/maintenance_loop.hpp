#pragma once
// The maintenance loop: every 30 s for the life of the application it refreshes the host's
// heartbeat, ends agent processes nobody has used for the configured idle time, and throws away
// a prewarmed agent whose process died.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager {

inline constexpr std::chrono::seconds MAINTENANCE_TICK_SECS{30};
inline constexpr std::chrono::seconds IDLE_RECYCLE_LOCK_WAIT_SECS{5};
inline constexpr std::uint32_t IDLE_BUSY_ERROR_TICKS = 12;
inline constexpr std::uint32_t MAX_AGENT_IDLE_MINUTES = 1440;

struct MaintenanceDeps {
  // Refreshes `heartbeatAt` of the host runtime record (nothing when there is none).
  std::function<void()> heartbeat;
  // Waits until the instant of the process clock; false ends the loop (tests only). Unset: a
  // timer on the process clock.
  std::function<boost::asio::awaitable<bool>(SteadyTime)> sleep_until;
};

namespace watchdog {
// The first tick at once; later ticks on multiples of the period from `start`, skipping the
// ones a long pass missed: the first multiple after `now`.
SteadyTime next_tick_after(SteadyTime start, SteadyTime now,
                           std::chrono::nanoseconds period = MAINTENANCE_TICK_SECS);
// Heartbeat, one idle-recycle pass, the dead-prewarm check; forever.
boost::asio::awaitable<void> maintenance_loop(App& app, std::shared_ptr<SessionManager> manager,
                                              MaintenanceDeps deps);
// Starts the loop as a task of the runtime.
void start_maintenance_loop(App& app, std::shared_ptr<SessionManager> manager,
                            MaintenanceDeps deps);
}  // namespace watchdog

namespace process {
// `agentIdleMinutes` held to 1..1440.
std::uint32_t clamp_idle_minutes(std::uint32_t minutes);
// One pass under the connect lock (skipped, and logged, when the lock stays taken for 5 s).
boost::asio::awaitable<void> idle_recycle(App& app, SessionManager& manager);
}  // namespace process

namespace connect {
// Takes a ready prewarmed agent whose process has died out of the slot and drops it.
boost::asio::awaitable<void> reap_dead_prewarm(SessionManager& manager);
}  // namespace connect

}  // namespace vorrel::session_manager
