#pragma once
// Healing a turn that a previous host process left in flight.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_manager/registry/lease.hpp"

namespace vorrel::turn_interrupt {

// Closes the session's open turn in its journal with the "host_exit" cancellation marker (the
// calls it left running ended before it) and marks its turn lease interrupted, noting the tool
// the agent's own files show it waiting on.
// Returns the marker's id, or nothing when nothing changed.
std::optional<std::string> heal_after_unclean_exit(std::string_view session_id);

// True when, after the last user message (or among all messages when there is none), some
// message closes the turn.
bool journal_turn_closed(std::string_view session_id);

// The JSON values of a text, one after another; the first that does not parse ends the list.
std::vector<nlohmann::json> parse_json_stream(std::string_view text);

// The tool an agent event names under "tool_name"; none without one.
std::optional<turn_lease::PendingTool> pending_tool_from_event(const nlohmann::json& event);

}  // namespace vorrel::turn_interrupt
