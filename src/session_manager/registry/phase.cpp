/*
 * Condenses a session record into flags and answers from them, with the turn state, whether a turn
 * is running, busy or active.
 */
#include "session_manager/registry/phase.hpp"

namespace vorrel::session_manager {

TurnPhase TurnPhase::of(const SessionRecord& r) {
  return {.state = r.state,
          .prompt = r.prompt_in_flight,
          .stop_pending = r.pending_stop_reason.has_value(),
          .stream = r.streaming_message_id.has_value(),
          .tools = !r.open_tool_ids.empty(),
          .plan_or_question = r.pending_plan_request || r.pending_question_request,
          .permission = r.pending_permission_request.has_value()};
}

bool TurnPhase::running() const {
  return holds_anything() || state == TurnState::Streaming ||
         state == TurnState::AwaitingPermission;
}

bool TurnPhase::busy() const {
  // An open prompt or gate makes any state busy, Streaming included.
  if (prompt || !gate_clear()) return true;
  if (state == TurnState::Connecting || state == TurnState::AwaitingPermission) return true;
  // A Ready record with a streamed message is busy; a Streaming one with nothing else held is not,
  // although running() is true for both.
  return state != TurnState::Streaming && (stream || permission);
}

bool TurnPhase::active() const {
  switch (state) {
    case TurnState::Streaming:
    case TurnState::AwaitingPermission:
      return true;
    case TurnState::Ready:
      return busy();
    default:
      return false;
  }
}

}  // namespace vorrel::session_manager
