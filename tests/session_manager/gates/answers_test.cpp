// Answering the agent's permission, plan and question gates on real session records whose agent
// is a pipe: what the agent hears, what the record keeps, and what the ledger gets.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/pipe_agent.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/prepare.hpp"
#include "session_manager/turn/stop.hpp"
#include "store/data_root.hpp"
#include "store/journal_book.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::session_manager::gates {
namespace {

using nlohmann::json;
using testing_support::PipeAgent;
using testing_support::run;
using testing_support::runtime;

// Runs the answer functions on a real SessionManager and watches them from three sides: the pipe
// agent shows what was sent, `ledger` collects what the ledger service gets, and `emitted` the
// names of the events. A test places a record, mostly through open_permission, answers it, and
// reads back what the record kept through on.
class Gates : public ::testing::Test {
 protected:
  // The services are complete before create, because they are moved into the manager there. The
  // session access used by the answer functions is then taken from that same manager, so a record
  // set on the manager is the one they find.
  void SetUp() override {
    token = emitter.subscribe([this](const core::Event& e) { emitted.push_back(e.name); });
    SessionServices services;
    services.tool_ledger = [this](const events::ToolLedgerEntry& e) { ledger.push_back(e); };
    manager = SessionManager::create(std::move(services));
    sessions = manager_gate_sessions(manager);
  }
  void TearDown() override {
    // Both callbacks write to vectors of this fixture, which are destroyed before the emitter and
    // the manager because they are declared after them. Unsubscribing first also keeps events of
    // the cleanup below out of `emitted`. The records are then dropped while the agent they refer
    // to still exists.
    emitter.unsubscribe(token);
    manager->set_live_record(std::nullopt);
    (void)manager->take_all_background();
  }

  // Every record shares the one pipe agent, so the answer of a live and of a background session is
  // heard in the same place. The path "/proj" is what the ledger entry is later compared with.
  SessionRecord record(const std::string& id) {
    store::SessionMeta row;
    row.id = id;
    auto r = SessionRecord::for_row(row);
    r.agent = agent.conn;
    r.project_path = "/proj";
    return r;
  }
  // Opens a permission gate as a request from the agent would leave it: the waiting state, the
  // request's id, the agent's raw options, and the tool and command remembered under that id. The
  // option ids "yes_once" and "no" differ from the decision words, so a test can tell the agent's
  // own id from one the page sent.
  void open_permission(const std::string& id, std::uint64_t rpc, bool live = true) {
    auto r = record(id);
    r.state = TurnState::AwaitingPermission;
    r.pending_permission_request = rpc;
    if (live)
      manager->set_live_record(std::move(r));
    else
      (void)manager->put_background(std::move(r));
    with_gate_extras(*manager, id, [rpc](GateExtras& g) {
      // The extras start afresh on each call, so scopes and remembered requests of an earlier
      // round in a loop do not reach the next one.
      g = GateExtras{};
      g.pending_permission_raw = json::parse(
          R"([{"optionId":"yes_once","kind":"allow_once"},{"optionId":"no","kind":"reject_once"}])");
      g.pending_permission_tool_name = "Bash";
      g.open_permissions.remember(rpc, events::open_permission_request("Bash", "git status"));
    });
  }
  // Returns a copy of what f gives, so it can be compared after the access to the session has
  // ended. The session has to exist, since f must have run for `out` to hold a value. The result
  // type cannot be void, which is why lambdas that just change the record return something too.
  template <class F>
  auto on(const std::string& id, F f) {
    std::optional<std::invoke_result_t<F, GateRecord&>> out;
    sessions.with_session(id, [&](GateRecord& g) { out = f(g); });
    return *out;
  }
  // The state record answered, as the JSON the page receives.
  commands::Result permission(ResolvePermissionArgs args) {
    auto got = run(resolve_permission(app, sessions, std::move(args)));
    // The error text is passed on unchanged, so the tests compare the very message the answer
    // function gave.
    if (!got) return std::unexpected(got.error());
    return core::records::to_json<commands::Json>(*got);
  }

  // Members are initialised in the order they are declared, and app is built from both states and
  // emitter, so those two stay above it.
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime(), states, emitter};
  core::Emitter::Token token = 0;
  std::shared_ptr<SessionManager> manager;
  GateSessions sessions;
  PipeAgent agent;
  std::vector<events::ToolLedgerEntry> ledger;
  std::vector<std::string> emitted;
};

// Walks through the refusals one after another: no session, an id that is not the open one, an
// agent that has exited, and a record without an agent. Request 7 stays open throughout, so the
// later refusals come from the agent's condition and not from the id.
TEST_F(Gates, PermissionChecksComeBeforeAnythingIsSent) {
  EXPECT_EQ(permission({.rpc_id = 1, .decision = "allow"}).error(), "no session");
  open_permission("s1", 7);
  EXPECT_EQ(permission({.rpc_id = 8, .decision = "allow"}).error(),
            "stale permission request — this approval no longer matches the pending gate");
  // Waits a short while for silence: a refused answer must not reach the agent, and the next line
  // checks that it leaves the gate open for the right one.
  EXPECT_EQ(agent.heard(std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.pending_permission_request; }), 7u);
  // Killing the process leaves the connection on the record, which gives the "no longer running"
  // message. Clearing the pointer afterwards gives a different one, so the two conditions are told
  // apart.
  run(acp_client::kill_agent(agent.conn));
  EXPECT_EQ(permission({.rpc_id = 7, .decision = "allow"}).error(),
            "agent process is no longer running; permission request expired — reopen the chat");
  on("s1", [](GateRecord& g) { return g.record.agent = nullptr; });
  EXPECT_EQ(permission({.rpc_id = 7, .decision = "allow"}).error(),
            "no agent process for this chat; permission request expired");
}

TEST_F(Gates, AnAllowSendsTheAgentsOwnOptionAndClosesTheGate) {
  open_permission("s1", 7);
  // The page's option id "allow-once" is not among the options the agent sent. The answer instead
  // carries the id of the agent's option of kind allow_once, "yes_once".
  auto answer = permission({.rpc_id = 7, .decision = "allow", .option_id = "allow-once"});
  ASSERT_TRUE(answer) << answer.error();
  auto heard = agent.heard();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["id"], 7);
  EXPECT_EQ((*heard)["result"]["outcome"],
            (json{{"outcome", "selected"}, {"optionId", "yes_once"}}));
  EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.pending_permission_request; }),
            std::nullopt);
  // Answering does not end the turn: the state goes from AwaitingPermission back to Streaming, and
  // the stored options are cleared together with the request id.
  EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.state; }), TurnState::Streaming);
  EXPECT_FALSE(on("s1", [](GateRecord& g) { return g.extras.pending_permission_raw.has_value(); }));
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].event, "permission");
  EXPECT_EQ(ledger[0].tool_name, "Bash");
  EXPECT_EQ(ledger[0].permission, "allow");
  // The summary comes from what open_permission remembered for request 7, since the arguments of
  // this answer name neither tool nor command.
  EXPECT_EQ(ledger[0].summary, "git status");
  EXPECT_EQ(ledger[0].project_path, "/proj");
  EXPECT_EQ(emitted, (std::vector<std::string>{"session://state"}));
  // The gate is gone: a repeat is refused and the agent hears nothing more.
  EXPECT_EQ(permission({.rpc_id = 7, .decision = "allow"}).error(),
            "no pending permission on this chat — request expired or was cancelled");
  EXPECT_EQ(agent.heard(std::chrono::milliseconds(200)), std::nullopt);
}

// A request the agent asked before the one the gate shows takes its answer while the gate is
// open; once a stop or the agent's exit closed the turn's requests none does, also when a newer
// gate opened since (the next agent numbers its requests from the start again).
TEST_F(Gates, AnEarlierRequestTakesAnAnswerUntilTheTurnsRequestsAreClosed) {
  // The ids here differ from those of the gate that is shown. A denial sent as "nope" therefore
  // proves that the options passed with the answer were used, and not the "no" of request 8.
  const auto options = commands::Json::parse(
      R"([{"optionId":"ok","kind":"allow_once"},{"optionId":"nope","kind":"reject_once"}])");
  // The empty text means nothing closed the requests, and is the one round in which the answer to
  // request 7 is accepted.
  for (const std::string closed_by : {"", "stop", "agent exit"}) {
    SCOPED_TRACE(closed_by);
    ledger.clear();
    open_permission("s1", 8);
    // Request 7 is added after open_permission, because that call resets the extras. The gate on
    // show stays 8.
    with_gate_extras(*manager, "s1", [](GateExtras& g) {
      g.open_permissions.remember(7, events::open_permission_request("Edit", "a.txt"));
    });
    if (closed_by == "stop") {
      ASSERT_TRUE(run(turn::stop(app, sessions, std::string("s1"))));
    }
    if (closed_by == "agent exit")
      on("s1", [](GateRecord& g) { return events::take_open_gates(g.record, g.extras); });
    // Empties the pipe of whatever closing the requests sent, until 100 ms pass in silence, so
    // that the later check for silence concerns the answer alone.
    while (agent.heard(std::chrono::milliseconds(100))) {
    }
    // Opens a newer gate, 9, after the closing. The refusal then has to come from the id that does
    // not match, and not from there being no gate at all, which has a message of its own.
    if (!closed_by.empty())
      on("s1", [](GateRecord& g) {
        g.record.pending_permission_request = 9;
        g.record.state = TurnState::AwaitingPermission;
        return true;
      });

    auto answer = permission(
        {.rpc_id = 7, .decision = "deny", .options = options, .tool_name = std::string("Edit")});
    if (!closed_by.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(),
                "stale permission request — this approval no longer matches the pending gate");
      EXPECT_EQ(agent.heard(std::chrono::milliseconds(200)), std::nullopt);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      auto heard = agent.heard();
      ASSERT_TRUE(heard);
      EXPECT_EQ((*heard)["id"], 7);
      EXPECT_EQ((*heard)["result"]["outcome"],
                (json{{"outcome", "selected"}, {"optionId", "nope"}}));
      // The newer request keeps the gate and the turn waits for the user.
      EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.pending_permission_request; }), 8u);
      EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.state; }),
                TurnState::AwaitingPermission);
      ASSERT_EQ(ledger.size(), 1u);
      // The ledger describes the request that was answered, "Edit" on "a.txt", and not "Bash" with
      // "git status" of the gate still open.
      EXPECT_EQ(ledger[0].tool_name, "Edit");
      EXPECT_EQ(ledger[0].summary, "a.txt");
    }
    manager->set_live_record(std::nullopt);
  }
}

TEST_F(Gates, DecisionsAndScopes) {
  struct Case {
    const char* decision;
    std::optional<std::string> option_id;
    std::optional<std::string> scope_key;
    json outcome;
    std::set<std::string> scopes;
  };
  // The first two rows pass the allowing option's id, yet cancel sends no option and deny sends
  // "no": the decision outranks the option id. Both session-wide decisions send "yes_once", as the
  // agent offered no lasting option. A scope key of blanks is not stored, while "Bash:git" is.
  const Case cases[] = {
      {"cancel", "yes_once", std::nullopt, json{{"outcome", "cancelled"}}, {}},
      {"deny", "yes_once", std::nullopt, json{{"outcome", "selected"}, {"optionId", "no"}}, {}},
      {"allow_for_session",
       std::nullopt,
       "   ",
       json{{"outcome", "selected"}, {"optionId", "yes_once"}},
       {}},
      {"allow_session",
       std::nullopt,
       "Bash:git",
       json{{"outcome", "selected"}, {"optionId", "yes_once"}},
       {"Bash:git"}},
  };
  for (const auto& c : cases) {
    ledger.clear();
    open_permission("s1", 3);
    ASSERT_TRUE(permission(
        {.rpc_id = 3, .decision = c.decision, .option_id = c.option_id, .scope_key = c.scope_key}));
    auto heard = agent.heard();
    ASSERT_TRUE(heard) << c.decision;
    EXPECT_EQ((*heard)["result"]["outcome"], c.outcome) << c.decision;
    EXPECT_EQ(on("s1", [](GateRecord& g) { return g.extras.session_allowed_scopes; }), c.scopes)
        << c.decision;
    EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.state; }), TurnState::Streaming);
    ASSERT_EQ(ledger.size(), 1u);
    // The ledger keeps the decision word as it was given, so "allow_for_session" and
    // "allow_session" stay distinct there although the agent hears the same answer.
    EXPECT_EQ(ledger[0].permission, c.decision);
  }
}

TEST_F(Gates, ABackgroundAnswerEmitsRuntimeAndAnswersTheLivePayload) {
  manager->set_live_record(record("live"));
  open_permission("bg", 5, /*live=*/false);
  auto answer = permission({.session_id = "bg", .rpc_id = 5, .decision = "allow"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["sessionId"], "live");
  EXPECT_EQ(emitted, (std::vector<std::string>{"session://runtime"}));
  ASSERT_TRUE(agent.heard());
}

// An answer without an id is taken for the open request, here 11, while an id that is given has to
// match. Answer 12 is refused and leaves the gate open, which is why the next call can still close
// it.
TEST_F(Gates, PlanAnswersMustNameTheOpenRequest) {
  auto r = record("s1");
  r.state = TurnState::Streaming;
  r.pending_plan_request = 11;
  manager->set_live_record(std::move(r));
  auto plan = [&](std::optional<std::uint64_t> id) {
    return run(resolve_plan(app, sessions, {.rpc_id = id, .decision = "approve"}));
  };
  EXPECT_EQ(plan(12).error(),
            "stale plan approval — this answer no longer matches the pending gate");
  EXPECT_EQ(agent.heard(std::chrono::milliseconds(200)), std::nullopt);
  ASSERT_TRUE(plan(std::nullopt));
  auto heard = agent.heard();
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["id"], 11);
  EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.pending_plan_request; }), std::nullopt);
  EXPECT_EQ(plan(11).error(), "no pending plan approval");
}

TEST_F(Gates, AnAnsweredPlanStaysInItsChatWithThePlan) {
  struct Case {
    const char* decision;
    std::optional<std::string> body;
    json entries;
    const char* content;
  };
  const json steps = json::array({{{"content", " Read the code "}, {"status", "pending"}},
                                  {{"content", ""}, {"status", "pending"}},
                                  {{"content", "Run the tests"}, {"status", "pending"}}});
  // The row's text is the marker, "|", the decision, and the plan on the lines below. A body is
  // preferred to the entries and loses its final line break. Without one the entries become "- "
  // lines, trimmed and with empty ones left out, so " Read the code " gives "- Read the code". A
  // decision with a line break in it is stored as "other", so its second line does not enter the
  // row.
  const Case cases[] = {
      {"approved", "1. Read\n2. Change\n", steps, "plan_decision|approved\n1. Read\n2. Change"},
      {"cancelled", std::nullopt, steps,
       "plan_decision|cancelled\n- Read the code\n- Run the tests"},
      {"approved\nsmuggled", std::nullopt, json(), "plan_decision|other"},
  };
  // the journal rows go to a data root of this test's own
  const auto root = std::filesystem::temp_directory_path() / ("plan-trace-" + turn::new_id());
  testing::ScopedEnv env;
  env.set("VORREL_APP_HOME", root.string());
  // Stops the test before anything is written or removed unless the store really points below the
  // temporary directory.
  ASSERT_TRUE(testing::path_under(store::app_data_root(), root));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    // The pointer difference is the position of the case in the array, giving plan-0, plan-1 and
    // plan-2. With a session of its own, each case finds exactly one row in its journal.
    const std::string id = std::string("plan-") + std::to_string(&c - cases);
    auto r = record(id);
    r.state = TurnState::Streaming;
    r.pending_plan_request = 11;
    manager->set_live_record(std::move(r));
    with_gate_extras(*manager, id, [&](GateExtras& g) {
      g = GateExtras{};
      // The plan waits under the same id, 11, as the record's open request, and the text of the
      // journal row is made from this entry.
      g.waiting_plans.add({.rpc_id = 11, .entries = c.entries, .body = c.body});
    });
    emitted.clear();
    ASSERT_TRUE(
        run(resolve_plan(app, sessions, {.session_id = id, .rpc_id = 11, .decision = c.decision})));
    ASSERT_TRUE(agent.heard());
    const auto rows = store::journal_book::messages(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].role, "tool");
    EXPECT_EQ(rows[0].marker, "plan_decision");
    EXPECT_EQ(rows[0].content, c.content);
    EXPECT_NE(std::ranges::find(emitted, "session://plan_decision"), emitted.end());
  }
  // The journals are closed before their directory goes, since some platforms refuse to remove a
  // file that is still open.
  store::journal_book::close_all();
  std::filesystem::remove_all(root);
}

TEST_F(Gates, QuestionAnswers) {
  struct Case {
    const char* decision;
    std::optional<commands::Json> answers;
    json result;
  };
  // "accepted" and "answered" both reach the agent as accepted, and missing answers become an
  // empty object instead of a missing key. "skip" is sent as cancelled, and the answers given with
  // it are left out.
  const Case cases[] = {
      {"accepted", std::nullopt,
       json{{"outcome", "accepted"},
            {"answers", json::object()},
            {"partial_answers", json::object()}}},
      {"answered", commands::Json{{"q1", "a"}},
       json{{"outcome", "accepted"},
            {"answers", {{"q1", "a"}}},
            {"partial_answers", json::object()}}},
      {"skip", commands::Json{{"q1", "a"}}, json{{"outcome", "cancelled"}}},
  };
  for (const auto& c : cases) {
    auto r = record("s1");
    r.pending_question_request = 21;
    manager->set_live_record(std::move(r));
    ASSERT_TRUE(run(resolve_ask_user(
        app, sessions, {.rpc_id = 21, .decision = c.decision, .answers = c.answers})));
    auto heard = agent.heard();
    ASSERT_TRUE(heard);
    EXPECT_EQ((*heard)["result"], c.result) << c.decision;
    EXPECT_EQ(on("s1", [](GateRecord& g) { return g.record.pending_question_request; }),
              std::nullopt);
  }
  // The last round has closed its question, so the same id 21 is now refused.
  EXPECT_EQ(run(resolve_ask_user(app, sessions, {.rpc_id = 21, .decision = "accepted"})).error(),
            "no pending ask_user_question");
}

}  // namespace
}  // namespace vorrel::session_manager::gates
