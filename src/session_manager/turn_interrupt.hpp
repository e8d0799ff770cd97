#pragma once
// Healing a turn that a previous host process left in flight.
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::turn_interrupt {

// Closes the session's open turn in its journal with the "host_exit" cancellation marker and
// marks its turn lease interrupted. Returns the marker's id, or nothing when nothing changed.
std::optional<std::string> heal_after_unclean_exit(std::string_view session_id);

// True when, after the last user message (or among all messages when there is none), some
// message closes the turn.
bool journal_turn_closed(std::string_view session_id);

}  // namespace vorrel::turn_interrupt
