// A streamed reply's checkpoint on the lane of the agent's reader: made right there when nothing
// has to wait (no blocking-pool thread is needed), and handed to the pool when the journal is held
// by a slow write, so that the lane goes on serving the other chats meanwhile. The text a deferred
// checkpoint holds back is written once the stream goes quiet (by the turn's timer, before a tool
// call or a question) and when the agents are stopped.
#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "acp_client/connection.hpp"
#include "app/exit_flush.hpp"
#include "session_manager/road_fixture.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/stream/quiet_checkpoint.hpp"
#include "store/journal_book.hpp"
#include "support/eventually.hpp"

namespace vorrel::session_manager {
namespace {

namespace ev = acp_client::events;

class RouterCheckpoint : public RoadTest {
 protected:
  // Every thread of the harness's blocking pool (it has two) waits for `released`: true once both
  // are taken.
  bool take_the_pool(std::shared_future<void> released) {
    for (int i = 0; i < 2; ++i)
      runtime.post_blocking([this, released] {
        ++pool_busy_;
        released.wait();
      });
    return eventually([&] { return pool_busy_ == 2; });
  }
  std::atomic<int> pool_busy_{0};

  void SetUp() override {
    RoadTest::SetUp();
    // The coalesced write is left undone: only the checkpoints touch the journals.
    store::journal_book::set_scheduler([](std::chrono::milliseconds) {});
  }
  // A channel whose events reach the road through the production pump run on `lane`.
  acp_client::EventSender pump_on(const boost::asio::any_io_executor& lane,
                                  const std::string& key) {
    auto [tx, rx] = acp_client::make_event_channel(lane);
    auto receiver = std::make_shared<acp_client::EventReceiver>(std::move(rx));
    core::Runtime::spawn_on(lane, "pump", [road = road, &app = app, key, receiver] {
      return events::run_event_pump(road, app, key, std::move(*receiver));
    });
    return tx;
  }
  // The running chat of `key` on `lane`, its journal open (as a turn's first write leaves it).
  std::string running_chat(const std::string& key, const std::string& agent, bool background) {
    const std::string sid = place_running_session(key, agent, background);
    (void)store::journal_book::size(sid);
    return sid;
  }
  std::string reply_of(const std::string& sid) {
    auto m = store::journal_book::find(sid, "m-1");
    return m ? m->content : std::string();
  }
  // The stream text told for `sid` so far.
  std::string told_text(const std::string& sid) {
    std::string text;
    for (const auto& e : named("session://stream"))
      if (e.payload.value("sessionId", "") == sid) text += e.payload.value("text", "");
    return text;
  }
  // Two chunks to the running chat `sid`: the page is told both, the journal holds the first,
  // and neither another chunk nor the timer takes the second's checkpoint on its own.
  void stream_held_burst(const acp_client::EventSender& to, const std::string& agent,
                         const std::string& sid) {
    road->with_session(sid, [](SessionRecord&, SessionOwner& owner) {
      owner.turn.journal_checkpoint_interval = std::chrono::hours(1);
    });
    ASSERT_TRUE(to.send(agent, ev::MessageChunk{.text = "first "}));
    ASSERT_TRUE(to.send(agent, ev::MessageChunk{.text = "second"}));
    ASSERT_TRUE(eventually([&] { return told_text(sid) == "first second"; })) << agent;
    ASSERT_EQ(reply_of(sid), "first ") << agent;
  }
  std::ptrdiff_t told(const std::string& sid) {
    return std::ranges::count_if(named("session://stream"), [&](const core::Event& e) {
      return e.payload.value("sessionId", "") == sid;
    });
  }
};

// Every blocking-pool thread is taken: checkpoints that need none go on, and so does the chat.
TEST_F(RouterCheckpoint, ACheckpointThatNeedsNoWaitIsMadeOnTheLaneWithoutThePool) {
  const auto lane = runtime.lane_executor();
  auto to_a = pump_on(lane, "inline");
  const std::string a = running_chat("inline", "agent-a", false);
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(take_the_pool(released));
  // A chat's next event is handled once its checkpoint is made (the journal is not looked at
  // meanwhile: that would hold it).
  ASSERT_TRUE(to_a.send("agent-a", ev::MessageChunk{.text = "first\n\n"}));
  ASSERT_TRUE(to_a.send("agent-a", ev::MessageChunk{.text = "second\n\n"}));
  const bool made = eventually([&] { return told_text(a) == "first\n\nsecond\n\n"; });
  release.set_value();
  EXPECT_TRUE(made) << "the checkpoint waited for the pool; told: " << told_text(a);
  EXPECT_TRUE(eventually([&] { return reply_of(a) == "first\n\nsecond\n\n"; }));
  to_a = {};
  manager->set_live_record(std::nullopt);
}

// A write holds chat A's journal (its file work, a wait for the store lock): A's checkpoint goes
// to the pool and waits there, and chat B on the same lane is served meanwhile.
TEST_F(RouterCheckpoint, ACheckpointWhoseJournalIsHeldByAWriteHoldsUpNoOtherChatOnItsLane) {
  const auto lane = runtime.lane_executor();
  auto to_a = pump_on(lane, "held");
  auto to_b = pump_on(lane, "free");
  const std::string a = running_chat("held", "agent-a", false);
  const std::string b = running_chat("free", "agent-b", true);
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::thread writer([&] {
    (void)store::journal_book::rewrite(a, [&](std::vector<store::ChatMessageStored>&) {
      entered.set_value();
      released.wait();
    });
  });
  entered.get_future().wait();
  ASSERT_TRUE(to_a.send("agent-a", ev::MessageChunk{.text = "kept through the wait\n\n"}));
  ASSERT_TRUE(to_b.send("agent-b", ev::MessageChunk{.text = "told meanwhile"}));
  const bool served = eventually([&] { return told(b) == 1; });
  release.set_value();
  writer.join();
  EXPECT_TRUE(served) << "the held journal held up the lane";
  EXPECT_TRUE(eventually([&] { return reply_of(a) == "kept through the wait\n\n"; }));
  to_a = {};
  to_b = {};
  manager->set_live_record(std::nullopt);
  (void)manager->take_background(b);
}

// A burst that the checkpoint interval left unwritten, then nothing more from the agent: the
// turn's timer writes what the page was told once the checkpoint falls due, with no chunk to take
// it.
TEST_F(RouterCheckpoint, TextHeldForTheCheckpointIsWrittenWhenTheStreamGoesQuiet) {
  const auto lane = runtime.lane_executor();
  auto to_a = pump_on(lane, "quiet");
  const std::string a = running_chat("quiet", "agent-a", false);
  ASSERT_TRUE(to_a.send("agent-a", ev::MessageChunk{.text = "first "}));
  ASSERT_TRUE(eventually([&] { return reply_of(a) == "first "; }));
  for (const char* text : {"second ", "third"})
    ASSERT_TRUE(to_a.send("agent-a", ev::MessageChunk{.text = text}));
  ASSERT_TRUE(eventually([&] { return told_text(a) == "first second third"; }));
  EXPECT_TRUE(eventually([&] { return reply_of(a) == "first second third"; }, 5s)) << reply_of(a);
  to_a = {};
  manager->set_live_record(std::nullopt);
}

// The agent stops its text to run a tool or to ask the user: what the interval held back is
// written before the event is handled, long before the interval is over.
TEST_F(RouterCheckpoint, TextHeldForTheCheckpointIsWrittenBeforeAToolOrAQuestion) {
  const std::vector<std::pair<std::string, acp_client::AgentEvent::Payload>> quiets = {
      {"tool",
       ev::ToolCall{
           .tool_call_id = "t-1", .title = "Build it", .kind = "execute", .status = "in_progress"}},
      {"permission", ev::PermissionRequest{.tool_call_id = "t-2",
                                           .tool_name = "Bash",
                                           .title = "ls",
                                           .options = nlohmann::json::array(),
                                           .params = nlohmann::json::object(),
                                           .rpc_id = 7}},
      {"question", ev::AskUserQuestion{.questions = {{"q1", "Proceed?", {}, false}},
                                       .tool_call_id = "t-3",
                                       .params = nlohmann::json::object(),
                                       .rpc_id = 8}},
      {"plan",
       ev::Plan{.entries = nlohmann::json::array(), .plan_content = "Build it, then test it"}},
  };
  const auto lane = runtime.lane_executor();
  for (const auto& [name, quiet] : quiets) {
    auto to = pump_on(lane, name);
    const std::string agent = "agent-" + name;
    const std::string sid = running_chat(name, agent, false);
    ASSERT_NO_FATAL_FAILURE(stream_held_burst(to, agent, sid));
    ASSERT_TRUE(to.send(agent, quiet));
    EXPECT_TRUE(eventually([&] { return reply_of(sid) == "first second"; }))
        << name << ": " << reply_of(sid);
    to = {};
    manager->set_live_record(std::nullopt);
  }
}

// Stopping every agent (as the host does on its way out) writes what the running turns were told
// since their last checkpoint: a stopped agent sends no chunk that would take it.
TEST_F(RouterCheckpoint, StoppingTheAgentsWritesWhatTheRunningTurnsHeld) {
  const auto lane = runtime.lane_executor();
  auto to_a = pump_on(lane, "stopped-live");
  auto to_b = pump_on(lane, "stopped-background");
  const std::string a = running_chat("stopped-live", "agent-a", false);
  const std::string b = running_chat("stopped-background", "agent-b", true);
  ASSERT_NO_FATAL_FAILURE(stream_held_burst(to_a, "agent-a", a));
  ASSERT_NO_FATAL_FAILURE(stream_held_burst(to_b, "agent-b", b));
  run(manager->stop_all_agents());
  EXPECT_EQ(reply_of(a), "first second");
  EXPECT_EQ(reply_of(b), "first second");
  to_a = {};
  to_b = {};
}

// The host quits while a running turn's text waits for its checkpoint (the timer an hour off):
// the exit path writes it, and the journal read back from its file holds the whole reply.
TEST_F(RouterCheckpoint, TheExitWritesTheTextEveryRunningTurnHeldToItsFile) {
  states.manage(manager);
  const auto lane = runtime.lane_executor();
  auto to_a = pump_on(lane, "exit-live");
  auto to_b = pump_on(lane, "exit-background");
  const std::string a = running_chat("exit-live", "agent-a", false);
  const std::string b = running_chat("exit-background", "agent-b", true);
  ASSERT_NO_FATAL_FAILURE(stream_held_burst(to_a, "agent-a", a));
  ASSERT_NO_FATAL_FAILURE(stream_held_burst(to_b, "agent-b", b));
  lib::run_exit_flushers(app);
  store::journal_book::discard_all();  // what follows is read from the files
  EXPECT_EQ(reply_of(a), "first second");
  EXPECT_EQ(reply_of(b), "first second");
  // Nothing is owed any more: the timer, were it to fire, has nothing to write.
  road->with_session(a, [](SessionRecord&, SessionOwner& owner) {
    EXPECT_FALSE(owner.turn.checkpoint_owed);
    EXPECT_FALSE(owner.turn.checkpoint_timer);
  });
  to_a = {};
  to_b = {};
  manager->set_live_record(std::nullopt);
  (void)manager->take_background(b);
}

// A checkpoint handed to the blocking pool (its journal held by a write) while every pool thread
// is busy: the exit waits for it, within its bound, before the journals are flushed.
TEST_F(RouterCheckpoint, TheExitWaitsForACheckpointHandedToThePool) {
  const auto lane = runtime.lane_executor();
  auto to_a = pump_on(lane, "pooled");
  const std::string a = running_chat("pooled", "agent-a", false);
  std::promise<void> pool_release;
  auto pool_released = pool_release.get_future().share();
  ASSERT_TRUE(take_the_pool(pool_released));
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::thread writer([&] {
    (void)store::journal_book::rewrite(a, [&](std::vector<store::ChatMessageStored>&) {
      entered.set_value();
      released.wait();
    });
  });
  entered.get_future().wait();
  ASSERT_TRUE(to_a.send("agent-a", ev::MessageChunk{.text = "handed to the pool\n\n"}));
  const bool handed = eventually([&] { return !stream::wait_for_pool_checkpoints(0ms); });
  release.set_value();
  writer.join();
  // Still on the pool: an exit that cannot wait says so.
  const auto busy_pool = stream::write_held_checkpoints(manager->owners(), 0ms);
  pool_release.set_value();
  ASSERT_TRUE(handed) << "no checkpoint reached the pool";
  EXPECT_FALSE(busy_pool.pool_drained);
  const auto drained = stream::write_held_checkpoints(manager->owners(), 10s);
  EXPECT_TRUE(drained.pool_drained);
  EXPECT_EQ(reply_of(a), "handed to the pool\n\n");
  to_a = {};
  manager->set_live_record(std::nullopt);
}

// An agent's connection read on the lane that runs its pump, as the host runs one: what the test
// writes as the agent's output is read, routed and applied there.
struct LaneAgent {
  int output[2] = {-1, -1}, input[2] = {-1, -1};
  acp_client::ConnectionPtr conn;
  LaneAgent(std::shared_ptr<SendRoad> road, App& app, const boost::asio::any_io_executor& lane,
            const std::string& key) {
    if (::pipe(output) != 0 || ::pipe(input) != 0) throw std::runtime_error("pipe");
    auto [tx, rx] = acp_client::make_event_channel(lane);
    auto receiver = std::make_shared<acp_client::EventReceiver>(std::move(rx));
    core::Runtime::spawn_on(lane, "pump", [road, &app, key, receiver] {
      return events::run_event_pump(road, app, key, std::move(*receiver));
    });
    conn = std::make_shared<acp_client::AcpConnection>(lane, tx);
    acp_client::attach_writer(*conn, input[1], false);
    acp_client::start_reader(conn, output[0]);
  }
  // The connection is stopped with the test's other agents.
  ~LaneAgent() {
    ::close(output[1]);
    ::close(input[0]);
  }
  LaneAgent(const LaneAgent&) = delete;
  LaneAgent& operator=(const LaneAgent&) = delete;
  // One chunk of reply text for the agent session `agent`, in a read of its own.
  void say_chunk(const std::string& agent, const std::string& text) {
    const std::string line = nlohmann::json{{"jsonrpc", "2.0"},
                                            {"method", "session/update"},
                                            {"params",
                                             {{"sessionId", agent},
                                              {"update",
                                               {{"sessionUpdate", "agent_message_chunk"},
                                                {"content", {{"type", "text"}, {"text", text}}}}}}}}
                                 .dump() +
                             "\n";
    ASSERT_EQ(::write(output[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ASSERT_TRUE(eventually([&] {
      int queued = 0;
      return ::ioctl(output[0], FIONREAD, &queued) == 0 && queued == 0;
    }));
  }
};

// A paced stream read on its pump's lane is applied where it is read: the page is told its text
// in order, and each checkpoint due on the way keeps the journal's row up with it while the turn
// still runs (the reply's first by the pump, the ones that grow its row right there).
TEST_F(RouterCheckpoint, AStreamReadOnItsPumpsLaneKeepsItsJournalRowUpWithThePage) {
  const auto lane = runtime.lane_executor();
  LaneAgent agent(road, app, lane, "paced");
  agents.push_back(agent.conn);
  const std::string a = running_chat("paced", "agent-a", false);
  road->with_session(a, [](SessionRecord&, SessionOwner& owner) {
    owner.turn.journal_checkpoint_interval = std::chrono::milliseconds(0);
  });
  std::string all;
  for (const std::string text : {"first\n\n", "second ", "third ", "fourth"}) {
    ASSERT_NO_FATAL_FAILURE(agent.say_chunk("agent-a", text));
    all += text;
    ASSERT_TRUE(eventually([&] { return told_text(a) == all; })) << told_text(a);
    ASSERT_TRUE(eventually([&] { return reply_of(a) == all; })) << reply_of(a);
  }
  manager->set_live_record(std::nullopt);
}

}  // namespace
}  // namespace vorrel::session_manager
