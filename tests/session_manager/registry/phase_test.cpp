// The turn's phase as the manager, stop, interjection and the routers read it from a record.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "session_manager/registry/phase.hpp"
#include "session_manager/turn/interject.hpp"
#include "session_manager/turn/stop.hpp"

namespace vorrel::session_manager::turn_phase_test {
namespace {

// Checks that the phase object, the record's own methods and the interjection code agree about a
// turn, and that a stop clears it. Each row pairs a state with a setter that adds at most one
// piece of tracked work, and both tests build a fresh record from it, so rows cannot affect each
// other. The first test compares all five expected flags; the second reuses the running flag to
// tell whether the stop must book a cancelled turn.
struct PhaseCase {
  const char* name;
  TurnState state;
  std::function<void(SessionRecord&)> set;
  bool prompt_open, gate_clear, running, busy, active;
};

void open_tool(SessionRecord& r) {
  r.open_tool_ids.insert("t1");
}
void stop_pending(SessionRecord& r) {
  r.pending_stop_reason = "end_turn";
}
void prompt(SessionRecord& r) {
  r.prompt_in_flight = true;
}
void stream(SessionRecord& r) {
  r.streaming_message_id = "m1";
}
void plan(SessionRecord& r) {
  r.pending_plan_request = 4;
}
// Unlike a plan request, this id leaves gate_clear true. It makes a Ready record busy but not a
// Streaming one.
void permission(SessionRecord& r) {
  r.pending_permission_request = 3;
}

// The flags do not follow from one another. Connecting is busy without running, a leftover
// Streaming state runs without being busy, and a prompt on a disconnected record is running and
// busy but not active.
const std::vector<PhaseCase>& cases() {
  //                                                 prompt gate  run   busy  active
  static const std::vector<PhaseCase> table = {
      {"idle", TurnState::Idle, {}, false, true, false, false, false},
      {"ready", TurnState::Ready, {}, false, true, false, false, false},
      {"connecting", TurnState::Connecting, {}, false, true, false, true, false},
      {"disconnected", TurnState::Disconnected, {}, false, true, false, false, false},
      {"ready, prompt in flight", TurnState::Ready, prompt, true, true, true, true, true},
      {"ready, deferred stop", TurnState::Ready, stop_pending, true, false, true, true, true},
      {"ready, open tool", TurnState::Ready, open_tool, false, false, true, true, true},
      {"ready, streamed message", TurnState::Ready, stream, false, true, true, true, true},
      {"ready, plan gate", TurnState::Ready, plan, false, false, true, true, true},
      {"ready, permission id", TurnState::Ready, permission, false, true, true, true, true},
      {"streaming left over", TurnState::Streaming, {}, false, true, true, false, true},
      {"streaming, message only", TurnState::Streaming, stream, false, true, true, false, true},
      {"streaming, permission id only", TurnState::Streaming, permission, false, true, true, false,
       true},
      {"streaming, open tool", TurnState::Streaming, open_tool, false, false, true, true, true},
      {"streaming, deferred stop", TurnState::Streaming, stop_pending, true, false, true, true,
       true},
      {"awaiting permission", TurnState::AwaitingPermission, {}, false, true, true, true, true},
      {"disconnected, prompt in flight", TurnState::Disconnected, prompt, true, true, true, true,
       false},
  };
  return table;
}

SessionRecord record_of(const PhaseCase& c) {
  SessionRecord r;
  r.state = c.state;
  // Rows written with {} hold an empty std::function, and calling one would throw
  // std::bad_function_call.
  if (c.set) c.set(r);
  return r;
}

TEST(TurnPhaseTest, EveryQuestionAboutTheTurnReadsTheSamePhase) {
  for (const auto& c : cases()) {
    const auto r = record_of(c);
    const auto phase = TurnPhase::of(r);
    EXPECT_EQ(phase.prompt_open(), c.prompt_open) << c.name;
    EXPECT_EQ(phase.gate_clear(), c.gate_clear) << c.name;
    EXPECT_EQ(phase.running(), c.running) << c.name;
    EXPECT_EQ(phase.busy(), c.busy) << c.name;
    EXPECT_EQ(phase.active(), c.active) << c.name;
    // The record's own tests and the interjection target are the same phase's answers.
    EXPECT_EQ(r.is_busy(), c.busy) << c.name;
    EXPECT_EQ(r.is_turn_active(), c.active) << c.name;
    EXPECT_EQ(has_running_turn(r), c.running) << c.name;
  }
}

TEST(TurnPhaseTest, StopBooksEveryRunningTurnAsCancelledAndLeavesNothingRunning) {
  for (const auto& c : cases()) {
    auto r = record_of(c);
    gates::GateExtras extras;
    gates::GateRecord gate{r, extras};
    int booked = 0;
    // The callback counts bookings, so a running turn must be booked exactly once and an idle one
    // not at all. The returned flag describes the turn as it was before the reset.
    const auto reset = turn::reset_turn_for_stop(gate, [&](gates::GateRecord&) { ++booked; });
    EXPECT_EQ(reset.turn_in_progress, c.running) << c.name;
    EXPECT_EQ(booked, c.running ? 1 : 0) << c.name;
    EXPECT_FALSE(TurnPhase::of(r).holds_anything()) << c.name;
    // Only these two states are required to fall back to Ready; for the others no final state is
    // asserted.
    if (c.state == TurnState::Streaming || c.state == TurnState::AwaitingPermission) {
      EXPECT_EQ(r.state, TurnState::Ready) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorrel::session_manager::turn_phase_test
