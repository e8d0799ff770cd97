// The event pump and router fed by hand through an event channel, with no agent process: what
// the page receives for retries and streamed text, a pump that survives a failing event, and a
// lookup that always finds a session while it moves between the live slot and the background.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "core/logging.hpp"
#include "session_manager/pipe_agent.hpp"
#include "session_manager/road_fixture.hpp"
#include "session_manager/routing/router.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "store/store_lock.hpp"

namespace vorrel::session_manager {
namespace {

namespace ev = acp_client::events;
using acp_client::AgentEvent;

class RouterFaults : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    sender = pump(kKey);
  }
  void TearDown() override {
    sender = {};
    RoadTest::TearDown();
  }
  // A session of the process `kKey` with a prompt running, as the live or a background one.
  std::string place_running_session(bool background) {
    return RoadTest::place_running_session(kKey, "agent-1", background);
  }
  void feed(AgentEvent::Payload payload) {
    ASSERT_TRUE(sender.send("agent-1", std::move(payload)));
  }
  static ev::RetryState retry(std::uint32_t attempt) {
    return {.reason = "overloaded", .status = "529", .attempt = attempt, .max_retries = 8};
  }

  // A channel whose events reach the road through the production pump run on a runtime lane,
  // where an agent's reader and its pump share one thread.
  acp_client::EventSender pump_on_lane(const std::string& key) {
    const auto lane = runtime.lane_executor();
    last_lane = lane;
    auto [tx, rx] = acp_client::make_event_channel(lane);
    auto receiver = std::make_shared<acp_client::EventReceiver>(std::move(rx));
    core::Runtime::spawn_on(lane, "pump", [road = road, &app = app, key, receiver] {
      return events::run_event_pump(road, app, key, std::move(*receiver));
    });
    return tx;
  }

  static constexpr const char* kKey = "k1";
  acp_client::EventSender sender;
  boost::asio::any_io_executor last_lane;  // of the last `pump_on_lane`
};

TEST_F(RouterFaults, ARetryNoticeNamesItsSessionLiveOrBackground) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "live");
    const auto before = named("session://retry").size();
    const std::string sid = place_running_session(background);
    feed(retry(1));
    ASSERT_TRUE(eventually([&] { return named("session://retry").size() > before; }));
    const auto notice = named("session://retry").back().payload;
    EXPECT_EQ(notice.value("sessionId", ""), sid);
    EXPECT_EQ(notice.value("attempt", 0), 1);
    EXPECT_FALSE(notice.value("aborting", true));
    manager->set_live_record(std::nullopt);
    (void)manager->take_background(sid);
  }
}

TEST_F(RouterFaults, StreamedTextReachesTheMirrorOnEveryPath) {
  const std::string sid = place_running_session(false);
  // A thought that opens its phase is sent at once; answer text is held back and flushed.
  feed(ev::MessageChunk{.text = "thinking", .thought = true});
  ASSERT_TRUE(eventually([&] { return named("session://stream").size() == 1; }));
  feed(ev::MessageChunk{.text = "answer"});
  ASSERT_TRUE(eventually([&] { return named("session://stream").size() == 2; }));
  const auto streams = named("session://stream");
  const std::vector<std::pair<std::string, std::string>> expected = {{"thought", "thinking"},
                                                                     {"assistant", "answer"}};
  for (std::size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(streams[i].mirror);
    EXPECT_EQ(streams[i].payload.value("sessionId", ""), sid);
    EXPECT_EQ(streams[i].payload.value("kind", ""), expected[i].first);
    EXPECT_EQ(streams[i].payload.value("text", ""), expected[i].second);
  }
}

TEST_F(RouterFaults, AnEventWhoseHandlingThrowsDoesNotStopThePump) {
  place_running_session(false);
  std::atomic<int> seen{0};
  emitter.subscribe([&](const core::Event& e) {
    if (e.name == "session://retry" && seen.fetch_add(1) == 0)
      throw std::runtime_error("random source: unavailable");
  });
  feed(retry(1));
  ASSERT_TRUE(eventually([&] { return seen.load() == 1; }));
  feed(retry(2));
  ASSERT_TRUE(eventually([&] { return seen.load() == 2; }));
  ASSERT_TRUE(eventually([&] { return !named("session://retry").empty(); }));
  EXPECT_EQ(named("session://retry").back().payload.value("attempt", 0), 2);
}

TEST_F(RouterFaults, AnEventWhoseSessionLeftAfterTheChoiceIsDroppedWithItsPlacesLine) {
  // The choice named a session that has since left the slots (a delete, a recycle).
  struct Case {
    events::Placement placement;
    AgentEvent::Payload payload;
    std::string line;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const std::vector<Case> cases = {
      {events::Placement::Live,
       ev::MessageChunk{.text = "late"},
       "live ACP event dropped after route changed",
       {{"process", kKey}, {"agent", "agent-1"}, {"ev", "stream"}}},
      {events::Placement::Background,
       ev::MessageChunk{.text = "late"},
       "background ACP event dropped after route changed",
       {{"session", "gone"}, {"process", kKey}, {"agent", "agent-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    logging::Capture logs;
    const events::Route route{c.placement, "gone", kKey, std::string("agent-1")};
    const AgentEvent event{std::string("agent-1"), c.payload};
    EXPECT_FALSE(events::route_still_holds(*road, route, event));
    auto line = logs.find(c.line);
    ASSERT_TRUE(line);
    for (const auto& [name, value] : c.fields) {
      auto field = std::find_if(line->fields.begin(), line->fields.end(),
                                [&](const logging::Field& f) { return f.name == name; });
      ASSERT_NE(field, line->fields.end()) << name;
      EXPECT_EQ(field->value, value) << name;
    }
  }
  // Still there: the event goes on to its handler, and nothing is logged.
  logging::Capture logs;
  const std::string sid = place_running_session(false);
  EXPECT_TRUE(
      events::route_still_holds(*road, {events::Placement::Live, sid, kKey, std::string("agent-1")},
                                AgentEvent{std::string("agent-1"), ev::MessageChunk{.text = "x"}}));
  EXPECT_EQ(logs.count("live ACP event dropped after route changed"), 0u);
}

TEST_F(RouterFaults, ASessionMovingBetweenLiveAndBackgroundIsAlwaysFound) {
  testing_support::PipeAgent agent;
  const std::string sid = place_running_session(false);
  manager->with_live([&](SessionRecord* l) { l->agent = agent.conn; });
  std::atomic<bool> done{false};
  std::atomic<int> moves{0};
  std::thread mover([&] {
    for (int i = 0; i < 300; ++i) {
      (void)manager->vacate_live_slot(app);
      (void)manager->promote_background_to_live(sid);
      moves.fetch_add(1);
    }
    done = true;
  });
  int lookups = 0, lost = 0;
  while (!done.load() || lookups == 0) {
    auto target = events::route_target(*manager, kKey, std::string("agent-1"));
    ++lookups;
    if (!target || target->session_id != sid) ++lost;
    // A step over the session by its id finds it as well, wherever it is at that moment.
    if (!road->with_session(sid, [](SessionRecord&, SessionOwner&) {})) ++lost;
  }
  mover.join();
  EXPECT_EQ(moves.load(), 300);
  EXPECT_EQ(lost, 0) << "of " << lookups << " lookups";
  manager->with_live([&](SessionRecord* l) {
    ASSERT_TRUE(l);
    l->agent = nullptr;
  });
}

// An event routed while its session was in one place and handled after the session moved tells
// the state of that session where it is now: a chat sent to the background in between is told
// as a background chat (never as the live slot, which holds another chat or none), and a chat
// promoted in between as the live one.
TEST_F(RouterFaults, AStateToldAfterItsSessionMovedTellsTheSessionWhereItIsNow) {
  const std::string sid = place_running_session(false);
  struct Case {
    const char* name;
    events::Placement routed;
    bool live_now;
  };
  for (const Case c : {Case{"left the live slot", events::Placement::Live, false},
                       Case{"promoted", events::Placement::Background, true}}) {
    SCOPED_TRACE(c.name);
    if (c.live_now) {
      ASSERT_TRUE(manager->promote_background_to_live(sid));
    } else {
      auto record = manager->take_live_if([](SessionRecord&) { return true; });
      ASSERT_TRUE(record);
      (void)manager->put_background(std::move(*record));
    }
    const auto states = named("session://state").size();
    const auto runtimes = named("session://runtime").size();
    events::emit_route_state(*road, app, {c.routed, sid, kKey, std::string("agent-1")});
    const auto told = named(c.live_now ? "session://state" : "session://runtime");
    ASSERT_EQ(told.size(), (c.live_now ? states : runtimes) + 1);
    EXPECT_EQ(told.back().payload.value("sessionId", ""), sid);
    EXPECT_EQ(named(c.live_now ? "session://runtime" : "session://state").size(),
              c.live_now ? runtimes : states);
  }
}

// The chunks of a read on the reader's lane keep the route of the chunk before them only while no
// record moves: a live chat that matches the agent session once a chunk went to a background one
// takes the next chunk, and a chat that left takes none.
TEST_F(RouterFaults, AChunkAfterARecordMovedTakesTheRouteTheMoveMade) {
  const std::string key = "moves";
  auto tx = pump_on_lane(key);
  const std::string back = RoadTest::place_running_session(key, "agent-1", true);
  auto text_of = [&](const std::string& sid) {
    std::string out;
    for (const auto& e : named("session://stream"))
      if (e.payload.value("sessionId", "") == sid) out += e.payload.value("text", "");
    return out;
  };
  auto read = [&](std::string text) {
    std::promise<void> done;
    boost::asio::post(last_lane, [&] {
      tx.hold();
      EXPECT_TRUE(tx.send("agent-1", ev::MessageChunk{.text = std::move(text)}));
      tx.release();
      done.set_value();
    });
    done.get_future().wait();
  };
  read("one");
  ASSERT_TRUE(eventually([&] { return text_of(back) == "one"; }));
  // The same agent session as the live chat now: its match wins over the background one.
  const std::string live = RoadTest::place_running_session(key, "agent-1", false);
  read("two");
  ASSERT_TRUE(eventually([&] { return text_of(live) == "two"; }));
  // The live chat leaves: the background one is the match again.
  ASSERT_TRUE(manager->take_live_if([](SessionRecord&) { return true; }));
  read("three");
  ASSERT_TRUE(eventually([&] { return text_of(back) == "onethree"; }));
  EXPECT_EQ(text_of(live), "two");
  tx = {};
}

// Two chats whose agents share one lane: one chat's journal write waiting for the store's lock
// (a reply's checkpoint, a finished tool's step) holds up neither the other chat's stream nor its
// own write, which lands once the lock is free.
TEST_F(RouterFaults, AJournalWriteWaitingForTheStoreLockHoldsUpNoOtherChatOnItsLane) {
  store::journal_book::set_scheduler({});  // a write goes (and waits for the lock) at once
  struct Case {
    const char* name;
    AgentEvent::Payload held;
    std::string written;  // what the held chat's journal then holds
  };
  const std::vector<Case> cases = {
      {"reply", ev::MessageChunk{.text = "kept through the wait\n\n"}, "kept through the wait"},
      {"tool step",
       ev::ToolCall{.tool_call_id = "kept-tool",
                    .title = "Run shell command",
                    .kind = "execute",
                    .status = "completed",
                    .raw = {{"toolCallId", "kept-tool"}, {"status", "completed"}}},
       "tool-kept-tool"},
  };
  auto told = [&](const std::string& sid) {
    return std::ranges::count_if(named("session://stream"), [&](const core::Event& e) {
      return e.payload.value("sessionId", "") == sid;
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key_a = std::string("held-") + c.name, key_b = std::string("free-") + c.name;
    auto to_a = pump_on_lane(key_a);
    auto to_b = pump_on_lane(key_b);
    const std::string a = RoadTest::place_running_session(key_a, "agent-a", false);
    const std::string b = RoadTest::place_running_session(key_b, "agent-b", true);
    const auto journal = store::journal_path(a);
    ASSERT_TRUE(journal);
    {
      auto held = store_lock::acquire(*journal);
      ASSERT_TRUE(held);
      ASSERT_TRUE(to_a.send("agent-a", c.held));
      ASSERT_TRUE(to_b.send("agent-b", ev::MessageChunk{.text = "told meanwhile"}));
      ASSERT_TRUE(eventually([&] { return told(b) == 1; }));
    }
    // The lock is free: the write that waited for it goes through.
    auto written = [&] {
      std::string bytes;
      for (const char* name : {"messages.json", "messages.tail.jsonl"}) {
        std::ifstream in(journal->parent_path() / name);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      return bytes.find(c.written) != std::string::npos;
    };
    EXPECT_TRUE(eventually(written));
    to_a = {};
    to_b = {};
    manager->set_live_record(std::nullopt);
    (void)manager->take_background(b);
  }
}

// On the reader's lane the pump tells the stream text of one read of the agent's output once,
// when the read's events are handled: the chunks of a read become one "session://stream" event,
// and text the read brought before another kind of event is told before it (and what follows
// it, after it). The same holds when the read ends on the lane itself, as the agent's reader's
// do (its chunks are then routed there at once while the pump waits), with or without journal
// checkpoints between (a chunk that takes one goes through the pump).
TEST_F(RouterFaults, OnTheReadersLaneTheTextOfOneReadIsToldOnceAndInItsPlace) {
  struct Case {
    const char* name;
    bool read_on_the_lane, checkpoints;
  };
  const Case cases[] = {
      {"read ends elsewhere", false, false},
      {"read ends on the lane", true, false},
      {"read ends on the lane, with checkpoints", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("per-read ") + c.name;
    auto tx = pump_on_lane(key);
    const std::string sid = RoadTest::place_running_session(key, "agent-1", false);
    const auto first_event = snapshot().size();
    // Without checkpoints, none of the reply in between (it tells the held text before it waits
    // for the file).
    if (!c.checkpoints) {
      ASSERT_TRUE(road->with_session(sid, [](SessionRecord&, TurnScratch& s) {
        s.journal_checkpoint_interval = std::chrono::hours(1);
      }));
    }
    auto read = [&](const std::vector<AgentEvent::Payload>& lines) {
      auto end_read = [&] {
        tx.hold();
        for (const auto& line : lines) EXPECT_TRUE(tx.send("agent-1", line));
        tx.release();
      };
      if (!c.read_on_the_lane) return end_read();
      std::promise<void> done;
      boost::asio::post(last_lane, [&] {
        end_read();
        done.set_value();
      });
      done.get_future().wait();
    };
    auto texts = [&] {
      std::vector<std::string> out;
      for (const auto& e : named("session://stream"))
        if (e.payload.value("sessionId", "") == sid) out.push_back(e.payload.value("text", ""));
      return out;
    };
    auto text = [](std::string t) { return ev::MessageChunk{.text = std::move(t)}; };
    read({text("zero")});
    ASSERT_TRUE(eventually([&] { return texts().size() == 1; }));
    // The next read comes a pace later, longer than the window: its first chunk is held too.
    std::this_thread::sleep_for(events::kStreamFlushAge + 10ms);
    read({text("one "), text("two "), text("three")});
    ASSERT_TRUE(eventually([&] { return texts().size() == 2; }));
    EXPECT_EQ(texts()[1], "one two three");
    read({text(" four"),
          ev::ToolCall{.tool_call_id = "t-1",
                       .title = "Read file",
                       .kind = "read",
                       .status = "in_progress",
                       .raw = {{"toolCallId", "t-1"}, {"status", "in_progress"}}},
          text(" five")});
    auto events_now = [&] {
      auto all = snapshot();
      return std::vector<core::Event>(all.begin() + static_cast<std::ptrdiff_t>(first_event),
                                      all.end());
    };
    ASSERT_TRUE(eventually([&] {
      return texts().size() == 4 && std::ranges::any_of(events_now(), [](const core::Event& e) {
               return e.name == "session://tool";
             });
    }));
    std::vector<std::string> order;
    for (const auto& e : events_now()) {
      if (e.name == "session://tool") order.push_back("tool");
      if (e.name == "session://stream" && e.payload.value("sessionId", "") == sid)
        order.push_back(e.payload.value("text", ""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"zero", "one two three", " four", "tool", " five"}));
    tx = {};
    manager->set_live_record(std::nullopt);
  }
}

}  // namespace
}  // namespace vorrel::session_manager
