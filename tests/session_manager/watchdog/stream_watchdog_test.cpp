// The stream watchdog under a manual clock: when a silent or stalled turn is prompted, how often,
// heartbeats for long tool calls, the silent close of a turn nothing will move, and the limits.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/turn/send_road.hpp"
#include "session_manager/watchdog/stream_watchdog.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::watchdog {
namespace {

using namespace std::chrono_literals;

// Ticks are called by hand on a manual clock, so hours of silence pass at once. A turn's state is
// spread over the live record, its scratch and its lease, and the helpers below reach the first
// two.
class WatchdogTest : public testing_support::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    core::set_clock(clock);
  }
  void TearDown() override {
    core::set_clock(nullptr);
    store::journal_book::close_all();
    AgentFixture::TearDown();
  }
  // A live session streaming a turn, its stall clock started now.
  std::string streaming_turn(bool prompt_in_flight = true) {
    // The row is created in the store, so that text kept when the turn closes can be loaded back
    // by session id.
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row);
    auto r = SessionRecord::for_row(row.value());
    r.state = TurnState::Streaming;
    r.prompt_in_flight = prompt_in_flight;
    r.streaming_message_id = "m-1";
    r.turn_id = "turn-1";
    const std::string id = r.session_id;
    manager->set_live_record(std::move(r));
    // Silence is measured from this moment; the record and the lease carry the same turn id.
    scratch(id, [&](TurnScratch& s) { s.last_progress_at = clock->steady_now(); });
    turn_lease::begin(id, std::nullopt, "turn-1");
    return id;
  }
  void scratch(const std::string& id, const std::function<void(TurnScratch&)>& f) {
    road->owners().with(id, f);
  }
  // Needs a live record, since the pointer is used as it comes; call streaming_turn first.
  void record(const std::function<void(SessionRecord&)>& f) {
    manager->with_live([&](SessionRecord* l) { f(*l); });
  }
  // Moves the clock on and ticks, `count` times.
  void tick_after(std::chrono::seconds step, std::uint32_t setting, int count = 1) {
    // There is one tick after each step, so the step is also the finest time the watchdog can
    // notice.
    for (int i = 0; i < count; ++i) {
      clock->advance(step);
      stream_watchdog_tick(*road, app, setting);
    }
  }

  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
};

TEST_F(WatchdogTest, StallPromptComesAfterTheThresholdAndAtMostOncePerPeriod) {
  struct Case {
    std::uint32_t setting;
    bool output;
    std::uint32_t threshold;
  };
  // The setting is first held between 15 and 900 s: 5 gives 15 and 5000 gives 900. Before any
  // output the threshold is also at most 90 s, so 600 gives 90 when silent but 600 once text has
  // arrived, while 60 stays 60.
  const Case cases[] = {
      {600, false, 90}, {600, true, 600}, {5, false, 15}, {5000, true, 900}, {60, false, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.setting << (c.output ? " with output" : " silent"));
    {
      // Earlier cases left their prompts in events; clearing them lets each case count from zero.
      std::lock_guard lock(mutex);
      events.clear();
    }
    const std::string sid = streaming_turn();
    if (c.output) scratch(sid, [](TurnScratch& s) { s.pending_text = "Some text"; });
    // One second short of the threshold must stay quiet, and the next second must prompt.
    tick_after(std::chrono::seconds(c.threshold - 1), c.setting);
    EXPECT_TRUE(named("session://stream_stall").empty());
    tick_after(1s, c.setting);
    auto stalls = named("session://stream_stall");
    ASSERT_EQ(stalls.size(), 1u);
    const auto& p = stalls.front().payload;
    EXPECT_EQ(p["sessionId"], sid);
    EXPECT_EQ(p["stallSeconds"], c.threshold);
    EXPECT_EQ(p["code"], "STREAM_STALL");
    EXPECT_EQ(p["message"], "No stream or tool progress for about " + std::to_string(c.threshold) +
                                "s. End this turn or keep waiting.");
    EXPECT_EQ(p["tier"], c.output ? "maybe_done" : "pre_first_token");
    EXPECT_EQ(p["sawModelOutput"], c.output);
    EXPECT_EQ(p["sawToolActivity"], false);
    // The second period runs from the first prompt, with the same threshold and the same
    // one-second margin.
    tick_after(std::chrono::seconds(c.threshold - 1), c.setting);
    EXPECT_EQ(named("session://stream_stall").size(), 1u);
    tick_after(1s, c.setting);
    EXPECT_EQ(named("session://stream_stall").size(), 2u);
  }
}

TEST_F(WatchdogTest, StalledTurnIsPromptedSixtyFourTimesAtMost) {
  streaming_turn();
  // Each of the 70 ticks comes a full 15 s period after the last, so each could prompt; the limit
  // stops them at 64.
  tick_after(15s, 15, 70);
  EXPECT_EQ(named("session://stream_stall").size(), 64u);
}

TEST_F(WatchdogTest, LongToolCallSendsHeartbeatsInsteadOfStalling) {
  const std::string sid = streaming_turn();
  // An open call is entered twice: its id in the record, and its start time in the scratch, from
  // which its age is taken.
  record([](SessionRecord& r) { r.open_tool_ids = {"tool-1"}; });
  scratch(sid, [&](TurnScratch& s) {
    s.tool_event_count = 1;
    s.tool_started_at["tool-1"] = clock->steady_now();
  });
  // Twelve ticks of 5 s make a minute, so this is 240 ticks or 1200 s, far beyond the 30 s stall
  // setting.
  tick_after(5s, 30, 12 * 20);  // 20 minutes
  EXPECT_TRUE(named("session://stream_stall").empty());
  const auto beats = named("session://tool_heartbeat");
  // 1200 s allows 48 beats at the 25 s interval; the lower bound of 40 leaves room for beats up to
  // 30 s apart.
  ASSERT_GE(beats.size(), 20u * 60 / 30);
  EXPECT_LE(beats.size(), 20u * 60 / 25);
  EXPECT_EQ(beats.front().payload, (nlohmann::json{{"sessionId", sid},
                                                   {"toolCallIds", {"tool-1"}},
                                                   {"openCount", 1},
                                                   {"intervalSecs", 25}}));
}

TEST_F(WatchdogTest, ToolCallOlderThanThreeHoursStopsTheHeartbeatsAndTheTurnStalls) {
  const std::string sid = streaming_turn();
  record([](SessionRecord& r) { r.open_tool_ids = {"tool-1"}; });
  scratch(sid, [&](TurnScratch& s) {
    s.tool_event_count = 1;
    s.tool_started_at["tool-1"] = clock->steady_now();
  });
  // 2160 ticks of 5 s are exactly three hours, at which the call still holds off the stall. The
  // minute that follows takes it over the limit.
  tick_after(5s, 30, 12 * 60 * 3);
  EXPECT_TRUE(named("session://stream_stall").empty());
  tick_after(5s, 30, 12);
  auto stalls = named("session://stream_stall");
  ASSERT_FALSE(stalls.empty());
  EXPECT_EQ(stalls.front().payload["tier"], "working_tools");
  // The call that ran too long is also dropped from the record, so it no longer counts as open.
  EXPECT_TRUE(manager->with_live([](auto& l) { return l->open_tool_ids.empty(); }));
}

TEST_F(WatchdogTest, OpenPlanOrQuestionGateIsNeverPromptedNorClosed) {
  // With no prompt in flight, the open plan request is the only thing that keeps this turn from
  // being closed during the 500 s that follow.
  streaming_turn(false);
  record([](SessionRecord& r) { r.pending_plan_request = 7; });
  tick_after(5s, 15, 100);
  EXPECT_TRUE(named("session://stream_stall").empty());
  EXPECT_EQ(manager->live_state_payload()["state"], "streaming");
}

TEST_F(WatchdogTest, StreamingTurnWithNothingLeftToWaitForIsClosedKeepingItsText) {
  // No prompt in flight, no open tool and no open request: nothing can move this turn on, so at
  // the threshold it is closed instead of prompted.
  const std::string sid = streaming_turn(false);
  scratch(sid, [](TurnScratch& s) { s.pending_text = "All that was streamed"; });
  tick_after(60s, 60);
  EXPECT_TRUE(named("session://stream_stall").empty());
  EXPECT_EQ(manager->live_state_payload()["state"], "ready");
  bool kept = false;
  // The streamed text was only in the scratch; finding it as an assistant message shows that the
  // close stored it.
  for (const auto& m : store::load_messages(sid))
    kept = kept || (m.role == "assistant" && m.content == "All that was streamed");
  EXPECT_TRUE(kept);
  EXPECT_FALSE(turn_lease::load(sid));
  std::vector<std::string> order;
  // The events are copied under the lock, so the loop runs over a copy that no later emit can
  // change.
  for (const auto& e : [&] {
         std::lock_guard lock(mutex);
         return events;
       }())
    if (e.name == "session://runtime" || e.name == "session://state") order.push_back(e.name);
  ASSERT_EQ(order, (std::vector<std::string>{"session://runtime", "session://state"}));
  EXPECT_EQ(named("session://runtime").front().payload["state"], "ready");
  const auto ends = named("session://stream_stall_hard_end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends.front().payload, (nlohmann::json{{"sessionId", sid}, {"stallSeconds", 60}}));
}

TEST_F(WatchdogTest, DeferredCompletionIsFinishedOnTheNextTick) {
  const std::string sid = streaming_turn(false);
  record([](SessionRecord& r) { r.pending_stop_reason = "end_turn"; });
  scratch(sid, [](TurnScratch& s) { s.pending_text = "Done."; });
  // Only 5 s pass against a setting of 600, so it is the stored stop reason that ends the turn,
  // not a stall. That is also why no hard end is reported.
  tick_after(5s, 600);
  EXPECT_EQ(manager->live_state_payload()["state"], "ready");
  EXPECT_TRUE(named("session://stream_stall_hard_end").empty());
}

TEST(StallSecondsTest, SettingIsClamped) {
  EXPECT_EQ(stream_stall::clamp_stall_seconds(0), 15u);
  EXPECT_EQ(stream_stall::clamp_stall_seconds(5), 15u);
  EXPECT_EQ(stream_stall::clamp_stall_seconds(60), 60u);
  EXPECT_EQ(stream_stall::clamp_stall_seconds(5000), 900u);
}

}  // namespace
}  // namespace vorrel::session_manager::watchdog
