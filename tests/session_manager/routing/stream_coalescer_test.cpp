// The coalescing of "session://stream" text, on a manual clock: which chunk is told at once, what
// a window gathers into one delta, and when a window's flush is armed.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "session_manager/routing/router.hpp"

namespace vorrel::session_manager::events {
namespace {

using namespace std::chrono_literals;

}  // namespace

void PrintTo(StreamHold hold, std::ostream* out) {
  constexpr const char* kNames[] = {"Told", "Gathered", "Opened"};
  *out << kNames[static_cast<int>(hold)];
}

namespace {

class StreamCoalescer : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_clock(clock);
    record.session_id = "s-1";
  }
  void TearDown() override { core::set_clock(nullptr); }

  // A chunk of reply text, handled as the stream handler does: a window it opens arms a flush.
  StreamHold chunk(const std::string& text) {
    scratch.append_text(text);
    AfterLock after;
    const auto hold =
        coalesce_stream_delta(record, scratch, app, false, "m-1", text, "none", false, after);
    if (hold == StreamHold::Opened) window = ++scratch.stream_generation;
    collect(after);
    return hold;
  }
  // The armed flush of the last window opened, when its timer fires.
  void window_timer_fires() {
    AfterLock after;
    flush_due_stream_delta(record, scratch, app, window, after);
    collect(after);
  }
  void collect(const AfterLock& after) {
    for (const auto& made : after.events) {
      const auto& e = made.event();
      EXPECT_EQ(e.name, "session://stream");
      // What goes out: the event's text (no listener here reads payloads).
      const auto payload = core::json::parse(e.payload_text()).value();
      told.push_back(payload.value("text", ""));
      told_at.push_back(payload.contains("at") ? std::optional<std::size_t>(payload["at"])
                                               : std::nullopt);
    }
  }

  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  SessionRecord record;
  TurnScratch scratch;
  std::vector<std::string> told;
  std::vector<std::optional<std::size_t>> told_at;
  std::uint64_t window = 0;
};

TEST_F(StreamCoalescer, AFirstChunkGoesOutAtOnceAndTheWindowGathersWhatFollows) {
  enum class Do { Chunk, TimerFires, NewTurn };
  struct Step {
    const char* what;
    std::chrono::milliseconds advance;
    Do action;
    std::string text;
    std::optional<StreamHold> hold;  // a chunk's
    std::vector<std::string> told;   // everything told so far
  };
  const Step steps[] = {
      {"the turn's first chunk, the clock not moved",
       0ms,
       Do::Chunk,
       "Hel",
       StreamHold::Told,
       {"Hel"}},
      {"the next chunk opens a window", 5ms, Do::Chunk, "lo ", StreamHold::Opened, {"Hel"}},
      {"inside the window: gathered, no second flush armed",
       5ms,
       Do::Chunk,
       "wor",
       StreamHold::Gathered,
       {"Hel"}},
      {"still inside the window", 5ms, Do::Chunk, "ld", StreamHold::Gathered, {"Hel"}},
      {"a flush before the window ends tells nothing", 0ms, Do::TimerFires, "", {}, {"Hel"}},
      {"the window's end tells what it gathered, once",
       30ms,
       Do::TimerFires,
       "",
       {},
       {"Hel", "lo world"}},
      {"nothing held: a late timer tells nothing",
       1ms,
       Do::TimerFires,
       "",
       {},
       {"Hel", "lo world"}},
      {"after an idle gap longer than the window",
       41ms,
       Do::Chunk,
       "Again",
       StreamHold::Told,
       {"Hel", "lo world", "Again"}},
      {"right after it, a new window",
       1ms,
       Do::Chunk,
       " and",
       StreamHold::Opened,
       {"Hel", "lo world", "Again"}},
      {"a chunk when the window is over tells the window with it",
       40ms,
       Do::Chunk,
       " again",
       StreamHold::Told,
       {"Hel", "lo world", "Again", " and again"}},
      {"a new turn", 1ms, Do::NewTurn, "", {}, {"Hel", "lo world", "Again", " and again"}},
      {"its first chunk goes out at once",
       0ms,
       Do::Chunk,
       "Next",
       StreamHold::Told,
       {"Hel", "lo world", "Again", " and again", "Next"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    clock->advance(step.advance);
    switch (step.action) {
      case Do::Chunk:
        EXPECT_EQ(chunk(step.text), step.hold);
        break;
      case Do::TimerFires:
        window_timer_fires();
        break;
      case Do::NewTurn:
        scratch.reset();
        break;
    }
    EXPECT_EQ(told, step.told);
  }
}

// Each delta says where its text begins in the message, in the page's string units, so that a
// page that read the message meanwhile places it instead of adding it again.
TEST_F(StreamCoalescer, EachDeltaSaysWhereItBeginsInItsMessage) {
  EXPECT_EQ(chunk("Caf\xc3\xa9 "), StreamHold::Told);  // é: one unit
  clock->advance(5ms);
  EXPECT_EQ(chunk("\xf0\x9f\x99\x82"), StreamHold::Opened);  // a face: two units
  clock->advance(5ms);
  EXPECT_EQ(chunk(" ok"), StreamHold::Gathered);
  clock->advance(40ms);
  window_timer_fires();
  // a new message of the turn begins at its own start
  scratch.clear_reply();
  clock->advance(50ms);
  EXPECT_EQ(chunk("Next"), StreamHold::Told);
  // text that is not UTF-8 is placed no more, nor what follows it: the page's copy differs
  clock->advance(50ms);
  EXPECT_EQ(chunk("bad \xff"), StreamHold::Told);
  clock->advance(50ms);
  EXPECT_EQ(chunk("after"), StreamHold::Told);
  const std::vector<std::optional<std::size_t>> at = {0, 5, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(told_at, at);
  EXPECT_EQ(told, (std::vector<std::string>{"Caf\xc3\xa9 ", "\xf0\x9f\x99\x82 ok", "Next",
                                            "bad \xef\xbf\xbd", "after"}));
  // a thought's delta carries no place (the page's thought is not the stored one)
  AfterLock after;
  (void)coalesce_stream_delta(record, scratch, app, true, "m-1", "hm", "open", false, after);
  collect(after);
  EXPECT_EQ(told_at.back(), std::nullopt);
}

}  // namespace
}  // namespace vorrel::session_manager::events
