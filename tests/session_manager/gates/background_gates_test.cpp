// Tool calls, plans, questions and permission requests of a session that runs in the background:
// the record, the journal's tool steps, the ledger, what the agent hears and what the page is told
// ("session://runtime" and "session://background_permission" in place of "session://state").
#include <gtest/gtest.h>

#include "session_manager/gates/answers.hpp"
#include "session_manager/pipe_agent.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/road_fixture.hpp"

namespace vorrel::session_manager {
namespace {

using nlohmann::json;
namespace ev = acp_client::events;
using Policy = connect::PermissionPolicy;

// The phases a background session can start a test in. Idle has no turn. Prompting has a turn
// whose prompt is still running. Deferred has a turn whose prompt has ended with a stop reason
// held back, so the record still counts as streaming.
enum class Turn { Idle, Prompting, Deferred };

// Feeds agent events through the real routing to a session in the background, then checks the
// record, the journal, the ledger and the page events. background() creates the session and stores
// its id in `sid`. The other helpers work on that id, so they speak of the session created last
// and need background() to have run.
class BackgroundGates : public RoadTest {
 protected:
  void SetUp() override {
    // The base fixture's SetUp has to come first, because the services are installed on the
    // manager it provides.
    RoadTest::SetUp();
    SessionServices services;
    services.tool_ledger = [this](const events::ToolLedgerEntry& entry) {
      // The ledger shares the mutex that also guards the recorded events, so a test that empties
      // both needs just one lock.
      std::lock_guard lock(mutex);
      ledger.push_back(entry);
    };
    // The policy's stand-in: approve everything, deny everything, or ask.
    services.permission_decider = [](const events::PermissionQuery& q) {
      if (q.policy == Policy::AlwaysApprove) return events::PermissionVerdict::AutoAllow;
      if (q.policy == Policy::Deny) return events::PermissionVerdict::AutoDeny;
      return events::PermissionVerdict::AskUser;
    };
    manager->install_services(std::move(services));
  }

  // A background session on the process "k1" in the given phase of a turn.
  std::string background(Turn turn, AgentHandle agent = nullptr, Policy policy = Policy::Ask) {
    // The session is created in the store and not just in memory, because the tests read its tool
    // steps back from the journal by this id.
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row);
    // A helper that returns a value cannot use ASSERT, which returns from the function without
    // one. The failure is recorded by the EXPECT and the exception then ends the test.
    if (!row) throw std::runtime_error(row.error());
    // route() addresses the session by this agent-side id, "agent-" plus the store's id, together
    // with the process key "k1". Both have to agree with the record for an event to be applied.
    row->agent_session_id = "agent-" + row->id;
    auto r = SessionRecord::for_row(*row);
    r.process_key = "k1";
    r.agent = std::move(agent);
    r.permission_policy = policy;
    r.state = turn == Turn::Idle ? TurnState::Ready : TurnState::Streaming;
    r.prompt_in_flight = turn == Turn::Prompting;
    if (turn == Turn::Deferred) r.pending_stop_reason = "end_turn";
    if (turn != Turn::Idle) {
      r.turn_id = "turn-1";
      r.streaming_message_id = "m-1";
    }
    // The id is read before the record is moved into the manager; afterwards `r` no longer has to
    // hold it.
    sid = r.session_id;
    (void)manager->put_background(std::move(r));
    return sid;
  }
  void route(acp_client::AgentEvent::Payload payload) {
    run(events::route_live_event(road, app, "k1", {"agent-" + sid, std::move(payload)}));
  }
  template <class F>
  auto on_record(F f) {
    // The pointer is used without a check, so the session must still be in the background when
    // this is called.
    return manager->with_background(sid, [&](SessionRecord* r) { return f(*r); });
  }
  bool parked() {
    return manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(sid); });
  }
  // The names of the events the page received, among those that tell of gates and state.
  std::vector<std::string> told() {
    static const std::set<std::string> kTold = {
        "session://permission", "session://background_permission",
        "session://ask_user",   "session://plan",
        "session://runtime",    "session://state"};
    std::vector<std::string> out;
    for (auto& e : snapshot())
      if (kTold.contains(e.name)) out.push_back(e.name);
    return out;
  }
  json last(std::string_view name) {
    auto all = named(name);
    // A null value stands for an event that did not come. Calling back() on the empty list would
    // be undefined, whereas comparing the null makes the expectation fail.
    return all.empty() ? json() : all.back().payload;
  }
  std::optional<store::ChatMessageStored> journal_message(const std::string& id) {
    for (auto& m : store::load_messages(sid))
      if (m.id == id) return m;
    return std::nullopt;
  }
  // The call carries both an input path and a text as content, so the tests can see what of each
  // goes into the event and the journal step.
  static ev::ToolCall call(std::string id, std::string status) {
    return {
        std::move(id), "Read a file", "read", std::move(status),
        json{{"rawInput", {{"path", "/tmp/x.txt"}}},
             {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "x"}}}}}}}};
  }
  // The id is plain JSON, so a test can send a number or a text. The options include a lasting
  // approval, "yes-always", which lets the policy test show that an automatic approval picks
  // "yes-once" instead.
  static ev::PermissionRequest permission(json id) {
    return {"t9",
            "Bash",
            "rm -rf build",
            json::parse(R"([{"optionId":"yes-once","kind":"allow_once"},)"
                        R"({"optionId":"yes-always","kind":"allow_always"},)"
                        R"({"optionId":"no-once","kind":"reject_once"}])"),
            {{"toolCall", {{"toolCallId", "t9"}, {"rawInput", {{"command", "rm -rf build"}}}}}},
            std::move(id)};
  }

  std::string sid;
  std::vector<events::ToolLedgerEntry> ledger;
};

// The step of a call takes each status it reports, as received, from its first report on (a
// running call has its row too); a repeat changes nothing.
TEST_F(BackgroundGates, EveryStatusIsTheToolStepsAndARepeatChangesNothing) {
  struct Case {
    const char* status;
    bool open_after;
  };
  // The closing words are recognised in either case, as "Completed" shows, while "done" is kept as
  // a status but leaves the call open. A rejected call is closed like a failed one, yet only
  // "failed" marks the step as an error.
  const Case cases[] = {{"completed", false},
                        {"Completed", false},
                        {"done", true},
                        {"failed", false},
                        {"rejected", false}};
  background(Turn::Prompting);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each status gets a call of its own, c0 to c4, opened by in_progress first, so the closing is
    // seen on an id that was open before.
    const std::string id = "c" + std::to_string(n++);
    route(call(id, "in_progress"));
    route(call(id, c.status));
    // Written before the event is told: no waiting.
    const auto step = journal_message("tool-" + id);
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(on_record([&](SessionRecord& r) { return r.open_tool_ids.contains(id); }),
              c.open_after);
    const json tool = last("session://tool");
    std::vector<std::string> keys;
    for (auto& [k, v] : tool.items()) keys.push_back(k);
    // Compares the complete list of keys, which the JSON object gives in alphabetical order. Any
    // further key, such as output, would fail here although the call has text content.
    EXPECT_EQ(keys, (std::vector<std::string>{"detail", "input", "kind", "path", "sessionId",
                                              "status", "title", "toolCallId"}));
    EXPECT_EQ(tool["status"], c.status);
    EXPECT_EQ(step->marker, "tool_step");
    EXPECT_EQ(step->role, "tool");
    EXPECT_TRUE(step->content.starts_with(std::string("tool_step|") + c.status + "|"))
        << step->content;
    EXPECT_EQ(step->content.find("\u0001output"), std::string::npos) << step->content;
    EXPECT_EQ(step->is_error, std::string_view(c.status) == "failed");
  }
  const auto before = store::load_messages(sid);
  // Repeats the first call with the status it already has. Neither the number of rows nor their
  // texts may change, and an equal created_at shows that the step kept its original time.
  route(call("c0", "completed"));
  const auto after = store::load_messages(sid);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].content, before[i].content);
    EXPECT_EQ(after[i].created_at, before[i].created_at);
  }
  EXPECT_TRUE(named("session://generated_image").empty());
  EXPECT_TRUE(named("session://state").empty());
}

// An agent may be parked once its turn has ended and no tool is open any more. The last tool can
// close by its own status or by a TaskSettled for its id, and both ways have to lead to the same
// end.
TEST_F(BackgroundGates, ClosingTheLastToolOfADeferredTurnParksTheAgentAndShowsItReady) {
  const std::pair<const char*, acp_client::AgentEvent::Payload> closers[] = {
      {"completed tool", call("t1", "completed")},
      {"released tool", ev::TaskSettled{"t1"}},
  };
  for (const auto& [what, closer] : closers) {
    SCOPED_TRACE(what);
    testing_support::PipeAgent agent;
    background(Turn::Prompting, agent.conn);
    route(call("t1", "in_progress"));
    // The prompt ends while t1 is still open, so the completion is held back: the page still sees
    // "streaming" and the agent is not parked yet.
    route(ev::PromptComplete{"end_turn", true});
    EXPECT_EQ(last("session://runtime")["state"], "streaming");
    ASSERT_FALSE(parked());
    // The recorded events carry over from one round to the next, so the number before the closer
    // is kept and compared, instead of expecting none.
    const std::size_t states = named("session://state").size();
    route(closer);
    EXPECT_TRUE(parked());
    const json runtime = last("session://runtime");
    EXPECT_EQ(runtime["sessionId"], sid);
    EXPECT_EQ(runtime["state"], "ready");
    EXPECT_EQ(runtime["title"], "");
    // Once ready, the session no longer names a streamed message, although the record was given
    // "m-1" when the turn began.
    EXPECT_TRUE(runtime["streamingMessageId"].is_null());
    EXPECT_EQ(named("session://state").size(), states);
    EXPECT_TRUE(named("session://turn_empty_run").empty());
  }
}

TEST_F(BackgroundGates, ThePolicyAnswersInOrOutOfATurnWithoutEndingIt) {
  struct Case {
    const char* what;
    Policy policy;
    Turn turn;
    bool agent;
    const char* option;  // what the agent hears; none without an agent
    const char* permission;
    const char* state;
  };
  // A null option marks the row in which nobody can be answered. Without an agent the policy's
  // approval is not sent, no ledger entry is written, and the state stays awaiting_permission. The
  // row outside a turn shows that an answer does not start one: its state remains "ready".
  const Case cases[] = {
      {"approved in a deferred turn", Policy::AlwaysApprove, Turn::Deferred, true, "yes-once",
       "auto_allow", "streaming"},
      {"denied", Policy::Deny, Turn::Prompting, true, "no-once", "auto_deny", "streaming"},
      {"approved outside a turn", Policy::AlwaysApprove, Turn::Idle, true, "yes-once", "auto_allow",
       "ready"},
      {"approved without an agent", Policy::AlwaysApprove, Turn::Prompting, false, nullptr, nullptr,
       "awaiting_permission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::PipeAgent agent;
    background(c.turn, c.agent ? agent.conn : nullptr, c.policy);
    {
      // Emptied after the session is set up and before the request is routed, so the single event
      // and the single ledger entry expected below belong to this request alone.
      std::lock_guard lock(mutex);
      events.clear();
      ledger.clear();
    }
    route(permission(json(21)));
    if (c.option) {
      auto heard = agent.heard();
      ASSERT_TRUE(heard);
      EXPECT_EQ((*heard)["id"], 21);
      EXPECT_EQ((*heard)["result"]["outcome"],
                (json{{"outcome", "selected"}, {"optionId", c.option}}));
      ASSERT_EQ(ledger.size(), 1u);
      EXPECT_EQ(ledger[0].permission, c.permission);
      EXPECT_EQ(ledger[0].event, "permission");
      EXPECT_EQ(ledger[0].session_id, sid);
    } else {
      // The pipe exists in this row too but was not given to the record, so silence on it is the
      // expected outcome.
      EXPECT_FALSE(agent.heard(std::chrono::milliseconds(100)));
      EXPECT_TRUE(ledger.empty());
    }
    EXPECT_EQ(told(), std::vector<std::string>{"session://runtime"});
    EXPECT_EQ(last("session://runtime")["state"], c.state);
    EXPECT_EQ(on_record([](SessionRecord& r) { return r.pending_permission_request; }),
              std::nullopt);
    // An automatic answer leaves a deferred completion waiting (the turn goes on).
    if (c.turn == Turn::Deferred) {
      EXPECT_EQ(on_record([](SessionRecord& r) { return r.pending_stop_reason; }), "end_turn");
    }
  }
}

TEST_F(BackgroundGates, APermissionForTheUserIsToldAndItsAnswerReachesTheBackgroundAgent) {
  testing_support::PipeAgent agent;
  background(Turn::Prompting, agent.conn);
  route(permission(json(33)));
  // The order matters: the request itself comes first, then the notice that a background chat
  // wants attention, and last the new state.
  EXPECT_EQ(told(),
            (std::vector<std::string>{"session://permission", "session://background_permission",
                                      "session://runtime"}));
  EXPECT_EQ(last("session://permission")["rpcId"], 33);
  EXPECT_EQ(last("session://background_permission"), (json{{"sessionId", sid}}));
  EXPECT_EQ(last("session://runtime")["state"], "awaiting_permission");
  // Under the Ask policy the agent must hear nothing until the user has decided. The answer below
  // is then the first message on the pipe.
  EXPECT_FALSE(agent.heard(std::chrono::milliseconds(100)));

  auto answered =
      run(gates::resolve_permission(app, gates::road_gate_sessions(road),
                                    {.session_id = sid, .rpc_id = 33, .decision = "allow_once"}));
  ASSERT_TRUE(answered) << answered.error();
  auto heard = agent.heard();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["id"], 33);
  EXPECT_EQ((*heard)["result"]["outcome"]["optionId"], "yes-once");
  EXPECT_EQ(on_record([](SessionRecord& r) { return r.state; }), TurnState::Streaming);
}

TEST_F(BackgroundGates, AQuestionIsToldInOrderAndItsAnswerReachesTheBackgroundAgent) {
  testing_support::PipeAgent agent;
  // The session has no turn running, and the question is told and can be answered all the same.
  background(Turn::Idle, agent.conn);
  ev::AskUserQuestion question;
  question.questions = {{"q1", "Proceed?", {{"yes", "Yes", std::nullopt}}, false}};
  question.rpc_id = 12;
  route(question);
  EXPECT_EQ(told(),
            (std::vector<std::string>{"session://ask_user", "session://background_permission",
                                      "session://runtime"}));
  // The notice for a question names its kind, whereas the one for a permission carries the session
  // id alone.
  EXPECT_EQ(last("session://background_permission"),
            (json{{"sessionId", sid}, {"kind", "ask_user"}}));
  EXPECT_EQ(last("session://runtime")["sessionId"], sid);

  auto answered = run(gates::resolve_ask_user(app, gates::road_gate_sessions(road),
                                              {.session_id = sid,
                                               .rpc_id = 12,
                                               .decision = "accepted",
                                               .answers = commands::Json{{"q1", "Yes"}}}));
  ASSERT_TRUE(answered) << answered.error();
  auto heard = agent.heard();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["id"], 12);
  EXPECT_EQ((*heard)["result"]["answers"], (json{{"q1", "Yes"}}));
}

// Outside a turn a plan counts only if it asks for an approval. The same entries are routed twice:
// without an id nothing is told, and with the id 7 the gate opens and the page receives the plan.
TEST_F(BackgroundGates, AnIdlePlanUpdateIsDroppedAndAnApprovalRequestOpensTheGate) {
  background(Turn::Idle);
  ev::Plan update;
  update.entries = json::array({{{"content", "step"}, {"status", "pending"}}});
  route(update);
  EXPECT_TRUE(told().empty());

  ev::Plan request = update;
  request.rpc_id = json(7);
  request.plan_content = "The plan";
  route(request);
  EXPECT_EQ(told(), (std::vector<std::string>{"session://plan", "session://runtime"}));
  const json plan = last("session://plan");
  EXPECT_EQ(plan["waiting"], false);
  EXPECT_EQ(plan["rpcId"], 7);
  EXPECT_EQ(on_record([](SessionRecord& r) { return r.pending_plan_request; }), 7u);
}

// The record keeps a pending request as a number, so "perm-8" could not be matched with a later
// answer. The agent is therefore told "cancelled" at once, under the id exactly as it sent it, and
// the page hears nothing of the request.
TEST_F(BackgroundGates, ARequestWithoutANumericIdIsCancelledThroughTheBackgroundAgent) {
  testing_support::PipeAgent agent;
  background(Turn::Prompting, agent.conn);
  route(permission(json("perm-8")));
  auto heard = agent.heard();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["id"], "perm-8");
  EXPECT_EQ((*heard)["result"], (json{{"outcome", {{"outcome", "cancelled"}}}}));
  EXPECT_TRUE(told().empty());
}

// An event whose session moved to another process is not applied.
TEST_F(BackgroundGates, AnEventOfAnotherProcessIsDropped) {
  background(Turn::Prompting);
  // The agent-side session id is the right one and just the process key differs, "k2" against the
  // record's "k1", so the key alone must be enough to drop the event. Without that check t1 would
  // be entered as an open tool of a session that process no longer serves.
  run(events::route_event(road, app, "k2", {"agent-" + sid, call("t1", "in_progress")}));
  EXPECT_TRUE(named("session://tool").empty());
  EXPECT_FALSE(on_record([](SessionRecord& r) { return r.open_tool_ids.contains("t1"); }));
}

}  // namespace
}  // namespace vorrel::session_manager
