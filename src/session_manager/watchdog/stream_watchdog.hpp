#pragma once
// The stream watchdog: one task for every connected session that wakes every 5 s, sends a
// heartbeat for long-running tool calls, closes a streaming turn nothing will ever move on, and
// asks the user whether to end or keep waiting on a turn that has shown no progress for a while.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/results/session.hpp"
#include "session_manager/registry/scratch.hpp"

namespace vorrel::session_manager {
class SendRoad;
}

namespace vorrel::session_manager::stream_stall {

inline constexpr std::uint32_t kStallFloorSecs = 15;
inline constexpr std::uint32_t kStallCeilingSecs = 900;
inline constexpr std::uint32_t kEarlyTurnCapSecs = 90;
inline constexpr std::uint32_t kSoftStallLimit = 64;

enum class StallTier { PreFirstToken, WorkingTools, PostOutput, MaybeDone };
std::string_view tier_text(StallTier tier);

struct StallAction {
  enum class Kind { Heal, SoftStall } kind = Kind::Heal;
  std::string session_id;
  std::uint32_t threshold_secs = 0;
  bool saw_model_output = false;
  bool saw_tool_activity = false;
  StallTier tier = StallTier::PreFirstToken;
  // A heal that had to force the turn closed (nothing would ever have finished it).
  bool hard_end = false;
};

// `streamStallSeconds` held to 15..900.
std::uint32_t clamp_stall_seconds(std::uint32_t seconds);

// One session's stall decision (under its owner's lock). May close the turn silently; the file
// work of that close waits in `after`.
std::optional<StallAction> decide(SessionRecord& record, TurnScratch& scratch, App& app,
                                  std::uint32_t stall_seconds, SteadyTime now, AfterLock& after);

}  // namespace vorrel::session_manager::stream_stall

namespace vorrel::session_manager::stream {
// Closes a streaming turn that can be closed from what the host holds; true when it did.
bool silent_heal_stuck_turn(SessionRecord& record, TurnScratch& scratch, App& app, SteadyTime now,
                            AfterLock& after, bool* forced = nullptr);
}  // namespace vorrel::session_manager::stream

namespace vorrel::session_manager::watchdog {

inline constexpr std::chrono::seconds kStreamWatchdogTick{5};
inline constexpr std::chrono::seconds kToolHeartbeatInterval{25};
inline constexpr std::chrono::seconds kToolHeartbeatAgeLimit{10'800};

// The beat of a session with tools still open, as "session://tool_heartbeat" tells it.
using ToolHeartbeat = core::records::ToolHeartbeat;

std::optional<ToolHeartbeat> collect_tool_heartbeat(SessionRecord& record, TurnScratch& scratch,
                                                    SteadyTime now);
void apply_stall_action(SendRoad& road, App& app, const stream_stall::StallAction& action);

// One tick over the live and the background sessions, with the settings' stall seconds.
void stream_watchdog_tick(SendRoad& road, App& app, std::uint32_t stall_setting);
// Ticks forever (the first at once), reading `streamStallSeconds` afresh each time; each tick
// runs on the loop's own executor, which must be one that may block on files.
boost::asio::awaitable<void> stream_watchdog_loop(std::shared_ptr<SendRoad> road, App& app);
// Starts the loop as a detached task on the runtime's writer thread.
void spawn_stream_watchdog(App& app, std::shared_ptr<SendRoad> road);

}  // namespace vorrel::session_manager::watchdog
