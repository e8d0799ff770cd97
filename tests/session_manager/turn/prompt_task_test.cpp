// The settling of a prompt request once it completed: it settles its own turn only. The router
// ends a turn before the prompt task takes the turn lock, and a prompt sent in between begins a
// newer turn on the same record.
#include <gtest/gtest.h>

#include "session_manager/road_fixture.hpp"
#include "session_manager/turn/prompt_task.hpp"

namespace vorrel::session_manager {
namespace {

class PromptSettleTest : public RoadTest {};

TEST_F(PromptSettleTest, ACompletedRequestSettlesItsOwnTurnAndLeavesANewerOneRunning) {
  struct Case {
    const char* name;
    const char* record_turn;  // the turn the record holds when the task settles
    bool ok;
    bool settled;
    bool still_in_flight;
  };
  const Case cases[] = {
      {"own turn left open, ok", "turn-1", true, true, false},
      {"newer turn, ok", "turn-2", true, false, true},
      {"newer turn, failed", "turn-2", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sid = place_running_session("k1", "as-1", false);
    road->with_session(sid, [&](SessionRecord& r, TurnScratch&) {
      r.turn_id = c.record_turn;
      r.streaming_message_id = std::string("m-") + c.record_turn;
    });
    const PromptJob job{sid, "turn-1", "as-1", nullptr, "hi"};
    std::expected<void, SessionError> outcome;
    if (!c.ok) outcome = std::unexpected(SessionError{.message = "agent went away"});
    AfterLock after;
    bool settled = !c.settled;
    road->with_session(sid, [&](SessionRecord& r, TurnScratch& s) {
      settled = settle_prompt_end(r, s, app, job, outcome, after);
    });
    after.run();
    EXPECT_EQ(settled, c.settled);
    road->with_session(sid, [&](SessionRecord& r, TurnScratch&) {
      EXPECT_EQ(r.prompt_in_flight, c.still_in_flight);
      if (c.still_in_flight) {
        EXPECT_EQ(r.turn_id, c.record_turn);
        EXPECT_EQ(r.streaming_message_id, std::string("m-") + c.record_turn);
        EXPECT_EQ(r.state, TurnState::Streaming);
      } else {
        EXPECT_FALSE(r.turn_id);
        EXPECT_EQ(r.state, TurnState::Ready);
      }
    });
  }
}

}  // namespace
}  // namespace vorrel::session_manager
