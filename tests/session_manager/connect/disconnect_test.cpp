// Leaving the live session: where its agent process goes, what is dropped, and the connect lock.
#include "session_manager/connect/disconnect.hpp"

#include <signal.h>

#include "core/clock.hpp"
#include "session_manager/side_fixture.hpp"

namespace vorrel::session_manager {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::process_gone;
using Json = nlohmann::json;

class DisconnectTest : public testing_support::SideFixture {
 protected:
  bool in_background(const std::string& id) { return manager->in_background(id); }
  // The names of the session events, in order.
  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.name);
    return out;
  }
  // The states of the session's "session://runtime" events from the `from`-th event on.
  std::vector<std::string> runtime_states(const std::string& id, std::size_t from) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].name == "session://runtime" && events[i].payload.value("sessionId", "") == id)
        out.push_back(events[i].payload.value("state", ""));
    return out;
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::string assistant_text(const std::string& id) {
    std::string text;
    for (auto& [role, content, marker] : journal_rows(id))
      if (role == "assistant") text = content;
    return text;
  }
  // A live session whose turn runs the stand-in's prompt `steps` (the first a chunk "First
  // part."), sent and streaming once that chunk is in the journal. Empty when it went wrong.
  std::string streaming_live_session(const Json& steps) {
    Json handler = {
        {"method", "session/prompt"}, {"steps", steps}, {"result", {{"stopReason", "end_turn"}}}};
    standin.write_scenario({{"handlers", Json::array({handler})}});
    auto opened = open_session("k1");
    const std::string sid = opened.session_id;
    manager->set_live_record(std::move(opened));
    auto sent = run(road->send_message(app, {.session_id = sid, .text = "hi"}));
    EXPECT_TRUE(sent) << sent.error();
    if (!sent || !eventually([&] { return assistant_text(sid) == "First part."; })) return {};
    return sid;
  }
};

TEST_F(DisconnectTest, TheLiveSessionsAgentGoesWhereThePoolKeepsIt) {
  struct Case {
    const char* what;
    std::function<void(SessionRecord&)> arrange;
    bool parked, background, killed;
    std::vector<std::string> events;
  } cases[] = {
      {"idle after a turn",
       [](SessionRecord& r) { r.prompt_submitted = true; },
       true,
       false,
       false,
       {"session://runtime", "session://state"}},
      {"turn in flight",
       [](SessionRecord& r) {
         r.state = TurnState::Streaming;
         r.prompt_in_flight = true;
         r.turn_id = "t";
       },
       false,
       true,
       false,
       {"session://runtime", "session://state"}},
      {"agent process gone",
       [](SessionRecord& r) { ::kill(r.agent->child().pid().value(), SIGKILL); },
       false,
       false,
       true,
       {"session://runtime", "session://state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto agent = spawn_agent();
    auto r = stored_record("s1", agent, "k1");
    c.arrange(r);
    if (c.killed) {
      ASSERT_TRUE(eventually([&] { return !agent_alive(agent.handle); }));
    }
    manager->set_live_record(std::move(r));
    // The page was told of the live session, as connect tells it.
    emit_state_event(app, core::events::kSessionState, manager->live_state());
    {
      std::lock_guard lock(mutex);
      events.clear();
    }

    auto got = call("session_disconnect", {{"sessionId", "ignored"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(nlohmann::json(*got), idle_state_payload());
    EXPECT_FALSE(manager->live());
    EXPECT_EQ(is_parked("s1"), c.parked);
    EXPECT_EQ(in_background("s1"), c.background);
    EXPECT_EQ(process_gone(agent.pid), c.killed);
    EXPECT_EQ(event_names(), c.events);
    ASSERT_FALSE(named("session://state").empty());
    EXPECT_EQ(named("session://state").back().payload, idle_state_payload());
    run(manager->stop_all_agents());
  }
}

// The whole road of a turn whose session is left mid-stream by the command: the reply keeps
// arriving into the journal while the record is in the background, the front end hears of the
// session through "session://runtime", and the process is parked once the turn has ended.
TEST_F(DisconnectTest, ATurnLeftMidStreamGoesOnInTheBackgroundAndItsAgentIsParkedAtTheEnd) {
  const std::string sid = streaming_live_session(Json::array({{{"chunk", "First part."}},
                                                              {{"sleep", 1.0}},
                                                              {{"chunk", " Second part."}},
                                                              {{"sleep", 1.0}},
                                                              {{"chunk", " Third part."}}}));
  ASSERT_FALSE(sid.empty());

  const std::size_t before = event_count();
  auto got = call("session_disconnect", {{"sessionId", sid}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(nlohmann::json(*got), idle_state_payload());
  EXPECT_FALSE(manager->live());
  EXPECT_TRUE(in_background(sid));
  EXPECT_FALSE(is_parked(sid));
  ASSERT_FALSE(runtime_states(sid, before).empty());

  // The journal grows while the turn runs in the background.
  ASSERT_TRUE(eventually([&] { return assistant_text(sid) == "First part. Second part."; }));
  EXPECT_TRUE(in_background(sid));
  EXPECT_FALSE(is_parked(sid));

  ASSERT_TRUE(eventually([&] { return is_parked(sid); }));
  EXPECT_FALSE(in_background(sid));
  EXPECT_EQ(assistant_text(sid), "First part. Second part. Third part.");
  // The ready announcement follows the parking.
  EXPECT_TRUE(eventually([&] { return runtime_states(sid, before).back() == "ready"; }))
      << runtime_states(sid, before).back();
  EXPECT_TRUE(
      manager->with_parked([&](ParkedAgents& p) { return agent_alive(p.entries.at(sid).agent); }));
  EXPECT_EQ(received("session/prompt").size(), 1u);
}

// A background turn whose last chunks arrive right before the agent's answer to the prompt: the
// prompt's end waits for the background router, so that none of those chunks is dropped.
TEST_F(DisconnectTest, TheLastChunksOfABackgroundTurnBeforeThePromptsAnswerAllReachTheJournal) {
  Json steps = Json::array({{{"chunk", "First part."}}, {{"sleep", 1.0}}});
  std::string expected = "First part.";
  for (int i = 0; i < 400; ++i) {
    const std::string word = " w" + std::to_string(i);
    steps.push_back({{"chunk", word}});
    expected += word;
  }
  const std::string sid = streaming_live_session(steps);
  ASSERT_FALSE(sid.empty());
  auto got = call("session_disconnect", {{"sessionId", sid}});
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(in_background(sid));

  ASSERT_TRUE(eventually([&] { return is_parked(sid); }));
  EXPECT_EQ(assistant_text(sid), expected);
}

TEST_F(DisconnectTest, ARecordWithoutAgentIsDroppedAndNoSessionLeavesTheIdleState) {
  store::SessionMeta row;
  row.id = "s1";
  manager->set_live_record(SessionRecord::for_row(row));
  auto got = call("session_disconnect");
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(manager->live());
  got = call("session_disconnect");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(nlohmann::json(*got), idle_state_payload());
  // The second disconnect changed nothing: the idle state is not told again.
  EXPECT_EQ(named("session://state").size(), 1u);
  EXPECT_TRUE(named("session://runtime").empty());
}

TEST_F(DisconnectTest, ABusyConnectLockRefusesAndChangesNothing) {
  auto agent = spawn_agent();
  manager->set_live_record(stored_record("s1", agent, "k1"));
  auto held = manager->connect_lock().try_lock();
  ASSERT_TRUE(held);
  auto clock = std::make_shared<core::ManualClock>();
  auto previous = core::set_clock(clock);
  auto pending =
      boost::asio::co_spawn(runtime.executor(), manager->disconnect(app), boost::asio::use_future);
  std::this_thread::sleep_for(100ms);
  clock->advance(kDisconnectLockLimit + 1s);
  auto got = pending.get();
  core::set_clock(previous);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "CONNECT_FAILED: connect lock busy");
  EXPECT_TRUE(manager->live());
  EXPECT_FALSE(process_gone(agent.pid));
  EXPECT_TRUE(event_names().empty());
}

// A project or schema change must not get the old process back from the pool.
TEST_F(DisconnectTest, LeavingForAFreshSpawnEndsTheKeptProcess) {
  auto idle = spawn_agent();
  auto r = stored_record("s1", idle, "k1");
  r.prompt_submitted = true;
  manager->set_live_record(std::move(r));
  ASSERT_TRUE(run(disconnect_for_respawn(app, *manager, "session_project")));
  EXPECT_FALSE(is_parked("s1"));
  EXPECT_TRUE(process_gone(idle.pid));

  auto busy = spawn_agent();
  r = stored_record("s2", busy, "k2");
  r.prompt_in_flight = true;
  manager->set_live_record(std::move(r));
  ASSERT_TRUE(run(disconnect_for_respawn(app, *manager, "session_json_schema")));
  EXPECT_TRUE(in_background("s2"));
  EXPECT_FALSE(process_gone(busy.pid));
  EXPECT_EQ(manager->pending_soft_respawn("s2"), "session_json_schema");
}

TEST_F(DisconnectTest, ReattachConnectsTheLiveSessionAgain) {
  auto r = open_session("k1");
  const std::string sid = r.session_id;
  auto lost = std::exchange(r.agent, nullptr);  // the reattach has to start a process
  r.state = TurnState::Disconnected;
  manager->set_live_record(std::move(r));
  auto got = call("session_reattach");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["sessionId"], sid);
  EXPECT_EQ((*got)["state"], "ready");
  EXPECT_TRUE(manager->with_live([](SessionRecord* l) { return l && agent_alive(l->agent); }));
  run(acp_client::kill_agent(lost));
}

}  // namespace
}  // namespace vorrel::session_manager
