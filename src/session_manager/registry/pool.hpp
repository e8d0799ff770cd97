#pragma once
// Moves of sessions between the live slot, the background and the parked pool (the member
// functions are declared on `SessionManager`).
#include <chrono>
#include <string>

#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager {

// A ready live session that was never prompted is kept (parked) this long after its last
// activity, and detached from then on.
inline constexpr std::chrono::seconds RECENT_UNSUBMITTED_SECS{180};

// The effective process limit of a `maxConcurrentAgents` value: 0 counts as 1, above 32 as 32.
inline constexpr std::uint32_t MAX_AGENT_LIMIT = 32;
std::uint32_t effective_process_limit(std::uint32_t setting);

// The message of the process limit, naming the effective limit.
std::string process_limit_message(std::uint32_t limit);

namespace process {
// Moves a background session whose turn is over into the parked pool; nothing otherwise.
void park_background_session(SessionManager& manager, const std::string& session_id);
}  // namespace process

}  // namespace vorrel::session_manager
