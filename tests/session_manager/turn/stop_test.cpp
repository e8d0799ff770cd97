// Stop on real session records whose agent is a pipe: the record settles and its state is
// emitted before the agent's open requests are answered "cancelled" and its turn is cancelled.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "session_manager/pipe_agent.hpp"
#include "session_manager/turn/stop.hpp"

namespace vorrel::session_manager::turn {
namespace {

using nlohmann::json;
using testing_support::PipeAgent;
using testing_support::run;
using testing_support::runtime;

// Each test gets its own manager and emitter. Two logs carry the checks: events holds what was
// emitted, in order, and cancelled holds one "id:reason" entry for each turn reported as
// cancelled.
class Stop : public ::testing::Test {
 protected:
  void SetUp() override {
    token = emitter.subscribe([this](const core::Event& e) {
      events.push_back(e);
      if (e.name == "session://state" || e.name == "session://runtime")
        gates_when_state_emitted = gate_count("s1") + gate_count("bg");
    });
    manager = SessionManager::create();
    sessions = gates::manager_gate_sessions(manager);
    // This takes the place of the manager's own hook, so a cancelled turn leaves only a string
    // such as "s1:user_stop" to compare.
    sessions.record_turn_cancelled = [this](App&, gates::GateRecord& g, std::string_view reason,
                                            AfterLock&) {
      cancelled.emplace_back(g.record.session_id + ":" + std::string(reason));
    };
  }
  void TearDown() override {
    emitter.unsubscribe(token);
    manager->set_live_record(std::nullopt);
    (void)manager->take_all_background();
  }
  // Each !! turns a pending request into 0 or 1, giving 0 to 3. An id for which the callback does
  // not run counts as 0, so adding "s1" and "bg" works when only one of them exists.
  int gate_count(const std::string& id) {
    int n = 0;
    sessions.with_session(id, [&](gates::GateRecord& g) {
      n = !!g.record.pending_permission_request + !!g.record.pending_plan_request +
          !!g.record.pending_question_request;
    });
    return n;
  }
  // The agent's id differs from the session's ("agent-s1" against "s1"), so a test can tell which
  // of the two was sent down the pipe.
  SessionRecord record(const std::string& id, bool with_agent = true) {
    store::SessionMeta row;
    row.id = id;
    row.agent_session_id = "agent-" + id;
    auto r = SessionRecord::for_row(row);
    if (with_agent) r.agent = agent.conn;
    return r;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }
  // The state record answered, as the JSON the page receives.
  commands::Result stop_now(std::optional<std::string> id = std::nullopt) {
    auto got = run(stop(app, sessions, std::move(id)));
    if (!got) return std::unexpected(got.error());
    return core::records::to_json<commands::Json>(*got);
  }

  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime(), states, emitter};
  core::Emitter::Token token = 0;
  std::shared_ptr<SessionManager> manager;
  gates::GateSessions sessions;
  PipeAgent agent;
  std::vector<core::Event> events;
  std::vector<std::string> cancelled;
  // Starts at -1 so that a later 0 proves a state event was seen with no request open, not that
  // none was emitted.
  int gates_when_state_emitted = -1;
};

TEST_F(Stop, WithoutALiveSessionItFails) {
  EXPECT_EQ(stop_now().error(), "no active session");
  EXPECT_EQ(stop_now("ghost").error(), "no active session");
  EXPECT_TRUE(events.empty());
}

TEST_F(Stop, AConnectIsAbandoned) {
  // A session that is still connecting has no agent, so stop has to settle the record without one.
  auto r = record("s1", /*with_agent=*/false);
  r.state = TurnState::Connecting;
  manager->set_live_record(std::move(r));
  auto payload = stop_now();
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ((*payload)["state"], "disconnected");
  EXPECT_EQ(names(), (std::vector<std::string>{"session://state"}));
  auto error = manager->with_live([](SessionRecord* l) { return l->last_error; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code_text(), "CONNECT_FAILED");
  EXPECT_EQ(error->message, "connect cancelled");
  EXPECT_TRUE(cancelled.empty());
}

TEST_F(Stop, AnIdleSessionStillCancelsTheAgentTurn) {
  manager->set_live_record(record("s1"));
  auto answer = stop_now();
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  for (auto& [k, v] : answer->items()) keys.push_back(k);
  // The keys are compared as a list, so their order is part of the check as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "agentSessionId", "state", "lastError",
                                            "streamingMessageId", "backend", "modelId",
                                            "projectPath", "title"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"session://state"}));
  EXPECT_TRUE(cancelled.empty());
  auto heard = agent.heard();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["method"], "session/cancel");
  EXPECT_EQ((*heard)["params"]["sessionId"], "agent-s1");
}

TEST_F(Stop, EveryOpenGateIsClosedFirstThenAnsweredInOrder) {
  auto r = record("s1");
  r.state = TurnState::AwaitingPermission;
  // The ids 1, 2, 3 follow the order in which the answers are expected: question, plan,
  // permission.
  r.pending_question_request = 1;
  r.pending_plan_request = 2;
  r.pending_permission_request = 3;
  manager->set_live_record(std::move(r));
  auto payload = stop_now("s1");
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ((*payload)["state"], "ready");
  EXPECT_EQ(gates_when_state_emitted, 0);
  EXPECT_EQ(cancelled, (std::vector<std::string>{"s1:user_stop"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"session://ask_user_cleared", "session://state",
                                               "session://permissions_invalidated"}));
  // All three requests were open, but only the permission request, rpc id 3, is listed as
  // invalidated.
  EXPECT_EQ(events[2].payload, json::parse(R"({"reason":"user_stop","gates":[{"sessionId":"s1",)"
                                           R"("rpcId":3}]})"));
  // A permission answer wraps its outcome in a second object; the question and plan answers are
  // flat.
  const std::pair<int, json> expected[] = {
      {1, json{{"outcome", "cancelled"}}},
      {2, json{{"outcome", "cancelled"}}},
      {3, json{{"outcome", {{"outcome", "cancelled"}}}}},
  };
  for (const auto& [id, result] : expected) {
    auto heard = agent.heard();
    ASSERT_TRUE(heard) << id;
    EXPECT_EQ((*heard)["id"], id);
    EXPECT_EQ((*heard)["result"], result) << id;
  }
  // The pipe is read in sending order, so the cancel has to be the fourth message, after all three
  // answers.
  auto cancel = agent.heard();
  ASSERT_TRUE(cancel);
  EXPECT_EQ((*cancel)["method"], "session/cancel");
}

TEST_F(Stop, ABackgroundSessionAnswersItsOwnPayload) {
  // The live record has no agent, so whatever the pipe hears at the end was sent for "bg".
  manager->set_live_record(record("live", false));
  auto bg = record("bg");
  bg.state = TurnState::Streaming;
  bg.prompt_in_flight = true;
  (void)manager->put_background(std::move(bg));
  auto payload = stop_now("bg");
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["sessionId"], "bg");
  EXPECT_EQ((*payload)["state"], "ready");
  EXPECT_EQ(names(), (std::vector<std::string>{"session://runtime"}));
  EXPECT_EQ(cancelled, (std::vector<std::string>{"bg:user_stop"}));
  ASSERT_TRUE(agent.heard());
}

}  // namespace
}  // namespace vorrel::session_manager::turn
