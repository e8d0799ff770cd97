// The phase of a session's turn, read once from its record. Every "is a turn running" question
// the manager, the routers, stop, interjection, recycling and the watchdog ask is answered here.
#pragma once

#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager {

struct TurnPhase {
  TurnState state = TurnState::Idle;
  bool prompt = false;            // a prompt request awaits its answer
  bool stop_pending = false;      // the answer came; its stop reason waits for the stream's end
  bool stream = false;            // a reply message is being streamed
  bool tools = false;             // tool calls are open
  bool plan_or_question = false;  // a plan review or a question waits for the user
  bool permission = false;        // a permission request waits for the user

  static TurnPhase of(const SessionRecord& record);

  // The prompt is in flight or its completion is deferred: agent events belong to this turn.
  bool prompt_open() const { return prompt || stop_pending; }
  // Nothing holds the turn at a gate: no open tool, plan, question or deferred stop. The
  // permission gate and the streamed message are not looked at.
  bool gate_clear() const { return !tools && !plan_or_question && !stop_pending; }
  // Some part of a turn is still held by the record.
  bool holds_anything() const { return prompt_open() || stream || !gate_clear() || permission; }
  // A turn runs: something of it is held, or the state is streaming or awaiting permission.
  bool running() const;
  // The busy test: a running turn or a connect. A streaming state whose only traces are the
  // streamed message or the permission id is not busy (its turn already ended).
  bool busy() const;
  // Busy for a ready record; streaming and awaiting permission always; no other state.
  bool active() const;
  // The agent answered the prompt, and the turn's end waits for what it left open (a tool call
  // still running, a gate): a next prompt waits for that end.
  bool held() const {
    return !prompt && stop_pending &&
           (state == TurnState::Streaming || state == TurnState::AwaitingPermission);
  }
  // Held so by tool calls alone.
  bool held_by_tools() const {
    return held() && tools && state == TurnState::Streaming && !plan_or_question && !permission;
  }
};

}  // namespace vorrel::session_manager
