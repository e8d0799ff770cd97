#pragma once
// A turn that ends in failure: the error message in the journal, "session://turn_error", and the
// record's per-turn state reset. Also the rule that picks one of two bodies of one message.
#include <string>
#include <string_view>

#include "session_manager/turn.hpp"

namespace vorrel::session_manager::process {

// The short text shown for a failure: no standard-error tail, no terminal escapes, at most 160
// bytes (then "…"), and "turn_timeout" / "agent_disconnected" for the two well-known failures.
std::string turn_error_summary(std::string_view message);
std::string turn_error_content(std::string_view code, std::string_view summary);

// The caller holds the record's lock; the forced journal write waits in `after`.
void fail_turn(SessionRecord& record, TurnScratch& scratch, App& app, const SessionError& error,
               AfterLock& after);
// Emits the pending delta and resets every per-turn field; the state stays.
void end_turn_state(SessionRecord& record, TurnScratch& scratch, App& app);

bool prefer_second_text(std::string_view first, std::string_view second);

}  // namespace vorrel::session_manager::process
