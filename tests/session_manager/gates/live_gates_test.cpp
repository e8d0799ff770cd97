// Tool calls, permission requests, questions and plans of a live turn against the stand-in
// agent: what the page receives, what the journal, the ledger and the lease keep, and what the
// agent hears back when the user answers or stops.
#include <algorithm>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "diagnostics/tool_ledger.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/pipe_agent.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/road_fixture.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/interject.hpp"
#include "session_manager/turn/stop.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager {
namespace {

using nlohmann::json;

json prompt_handler(json steps, json result = {{"stopReason", "end_turn"}}) {
  return {{"handlers",
           {{{"method", "session/prompt"}, {"steps", std::move(steps)}, {"result", result}}}}};
}

// The keys come out sorted by name, not in the order the sender wrote them, because nlohmann::json
// keeps objects in a sorted map. Expected lists must therefore be written alphabetically, and
// comparing them whole catches an added key as well as a missing one.
std::vector<std::string> keys_of(const json& payload) {
  std::vector<std::string> out;
  for (auto& [k, v] : payload.items()) out.push_back(k);
  return out;
}

class LiveGates : public RoadTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the lines after it use the road and the manager it
    // leaves behind.
    RoadTest::SetUp();
    install_services({});
    // Reports one changed row for whatever chat it is asked about. A count of zero would keep the
    // reconciliation from being told to the page, and the first test waits for that event.
    road->set_reconcile([](const std::string&) -> std::size_t { return 1; });
    sessions = gates::road_gate_sessions(road);
  }
  // The manager's services: these, with the ledger entries going to the audit ledger's file.
  void install_services(SessionServices services) {
    // Set here over whatever the caller passed, so a test that installs its own services, such as
    // a permission decider, still writes to the file that ledger_lines reads.
    services.tool_ledger = &audit_ledger::append;
    manager->install_services(std::move(services));
  }
  // Reads the ledger file afresh on each call and keeps the lines of one chat, in file order. A
  // file that cannot be opened gives an empty list.
  std::vector<json> ledger_lines(const std::string& sid) {
    std::vector<json> out;
    std::ifstream in(audit_ledger::ledger_path());
    for (std::string line; std::getline(in, line);) {
      // With exceptions turned off, a line that does not parse becomes a discarded value. That is
      // not an object, so the line is skipped instead of ending the test.
      auto j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("sessionId", "") == sid) out.push_back(j);
    }
    return out;
  }
  std::string live_state() { return road->state_of(live_id).value("state", ""); }
  // Returns the newest payload of that name. On a timeout it records a failure and returns null
  // JSON without stopping the test, because a helper that returns a value cannot use the ASSERT
  // macros.
  json wait_event(std::string_view name) {
    EXPECT_TRUE(eventually([&] { return !named(name).empty(); })) << name;
    auto all = named(name);
    return all.empty() ? json() : all.back().payload;
  }
  // Connects a chat, remembers it in live_id and sends the text. It comes back while the turn may
  // still be held at a gate, which is what lets the test answer that gate afterwards. The scenario
  // has to be written before this call.
  std::string send(const std::string& text) {
    live_id = connect_live();
    auto sent = run(road->send_message(app, {.session_id = live_id, .text = text}));
    EXPECT_TRUE(sent) << sent.error();
    return live_id;
  }
  // The answers the agent received to its own requests, in order.
  std::vector<json> answers() {
    std::vector<json> out;
    for (auto& m : standin.received_messages())
      if (m.contains("result") && !m.contains("method")) out.push_back(m);
    return out;
  }
  // The scenario step in which the agent asks for permission to write `call`, under JSON-RPC id
  // `id`, offering `options`.
  static json ask_to_write(int id, const std::string& call, const json& options) {
    return json{
        {"send",
         {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "session/request_permission"},
          {"params",
           {{"sessionId", "${session}"},
            {"toolCall", {{"toolCallId", call}, {"title", "Write " + call}, {"kind", "edit"}}},
            {"options", options}}}}}};
  }
  // The state record answered, as the JSON the page receives.
  commands::Result permission(gates::ResolvePermissionArgs args) {
    // Runs the answer to its end before returning, so a test can look at the chat's state on the
    // next line. A refusal comes back as its error text, which the tests compare word for word.
    auto got = run(gates::resolve_permission(app, sessions, std::move(args)));
    if (!got) return std::unexpected(got.error());
    return core::records::to_json<commands::Json>(*got);
  }

  // The gates' view of the road's chats, built in SetUp and handed to the resolve, pending and
  // stop calls.
  gates::GateSessions sessions;
  // Empty until send or the test itself connects a chat; live_state reads the state of this one.
  std::string live_id;
};

TEST_F(LiveGates, AToolCallRunsFromPendingToCompletedIntoJournalLedgerAndPage) {
  // Neither update names its call, yet the three cards are expected to carry t1. The chunk comes
  // after the tool has finished, so that the order of the journal's rows can be checked further
  // down.
  standin.write_scenario(prompt_handler(
      {{{"toolCall",
         {{"toolCallId", "t1"},
          {"title", "List files"},
          {"kind", "execute"},
          {"status", "pending"},
          {"rawInput", {{"command", "ls -la"}}}}}},
       {{"toolCallUpdate", {{"status", "in_progress"}}}},
       {{"toolCallUpdate",
         {{"status", "completed"},
          {"content",
           {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "a\nb"}}}}}}}}},
       {{"chunk", "Listed."}}}));
  // The reconciliation is the last thing expected of the turn, so once it has been seen the page's
  // events can be read without more waiting.
  const std::string sid = send("list");
  ASSERT_TRUE(eventually([&] { return !named("session://journal_reconciled").empty(); }));
  // It tells how many rows the check changed (it is told only when some did).
  const auto reconciled = named("session://journal_reconciled").front().payload;
  ASSERT_TRUE(reconciled["changed"].is_number_unsigned()) << reconciled.dump();
  EXPECT_GT(reconciled["changed"].get<std::uint64_t>(), 0u);

  const auto tools = named("session://tool");
  // Three reports must give exactly three cards: none merged, none sent twice.
  ASSERT_EQ(tools.size(), 3u);
  std::vector<std::string> statuses;
  for (const auto& t : tools) {
    // The page gets the same set of keys for each status, so a pending card has an output field
    // too, although the agent has sent no output by then.
    EXPECT_EQ(keys_of(t.payload),
              (std::vector<std::string>{"after", "before", "detail", "input", "kind", "output",
                                        "path", "sessionId", "status", "title", "toolCallId"}));
    EXPECT_EQ(t.payload["sessionId"], sid);
    EXPECT_EQ(t.payload["toolCallId"], "t1");
    statuses.push_back(t.payload["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "in_progress", "completed"}));
  // The output is the text inside the content block, and the input is the bare command taken out
  // of rawInput, not the JSON around it.
  EXPECT_EQ(tools[2].payload["output"], "a\nb");
  EXPECT_EQ(tools[0].payload["input"], "ls -la");

  // The row's id is the call's id with "tool-" in front, so t1 is looked for as tool-t1. The
  // journal is polled here because seeing the page's events does not prove that the row can be
  // read yet.
  ASSERT_TRUE(eventually([&] {
    auto journal = store::load_messages(sid);
    return std::any_of(journal.begin(), journal.end(), [](auto& m) { return m.id == "tool-t1"; });
  }));
  auto journal = store::load_messages(sid);
  auto step =
      std::find_if(journal.begin(), journal.end(), [](auto& m) { return m.id == "tool-t1"; });
  EXPECT_EQ(step->marker, "tool_step");
  EXPECT_EQ(step->role, "tool");
  // One text holds the whole step: a head of fields parted by bars, then the input line, then the
  // output after a line that starts with the control character U+0001. For this call that is
  // tool_step|completed|, then input:ls -la, then the output line followed by a and b.
  EXPECT_TRUE(step->content.starts_with("tool_step|completed|")) << step->content;
  EXPECT_NE(step->content.find("\ninput:ls -la"), std::string::npos) << step->content;
  EXPECT_NE(step->content.find("\n\u0001output\na\nb"), std::string::npos) << step->content;
  EXPECT_FALSE(step->is_error);
  // The journal keeps the turn's order: the prompt, the finished tool, the text streamed after.
  std::vector<std::string> roles;
  for (const auto& m : journal) roles.push_back(m.role);
  // A list of three also shows that the three reports of t1 share one row; a row for each report
  // would give five.
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "tool", "assistant"}));

  std::vector<std::string> ledger;
  for (const auto& line : ledger_lines(sid))
    ledger.push_back(line.value("event", "") + ":" + line.value("outcome", ""));
  // Three reports make two ledger lines, as the step to in_progress adds none. The start line has
  // no outcome, so it reads "tool_start:" with nothing after the colon.
  EXPECT_EQ(ledger, (std::vector<std::string>{"tool_start:", "tool_end:ok"}));

  // The reconciliation comes after the turn's end.
  std::vector<std::string> order;
  // Collects just the ready states and the reconciliations, in the order told. Asking that the
  // last entry be the reconciliation makes a ready told after it fail the test.
  for (auto& e : snapshot()) {
    if (e.name == "session://state" && e.payload.value("state", "") == "ready")
      order.push_back("ready");
    if (e.name == "session://journal_reconciled") order.push_back("reconciled");
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "reconciled");
  EXPECT_NE(std::find(order.begin(), order.end(), "ready"), order.end());
  EXPECT_EQ(live_state(), "ready");
}

TEST_F(LiveGates, APermissionAskedOfTheUserHoldsTheTurnUntilTheRightAnswer) {
  // This kind of step waits for its answer and keeps it under the name perm. The chunk then
  // repeats the option id it received, so the journal's last row shows what the agent really
  // heard.
  standin.write_scenario(
      prompt_handler({{{"permission",
                        {{"toolCall",
                          {{"toolCallId", "t9"},
                           {"title", "Remove build"},
                           {"kind", "execute"},
                           {"rawInput", {{"command", "rm -rf build"}}}}}}},
                       {"as", "perm"}},
                      {{"chunk", "Answer: ${answers.perm.result.outcome.optionId}"}}}));
  const std::string sid = send("clean");
  const json asked = wait_event("session://permission");
  EXPECT_EQ(keys_of(asked),
            (std::vector<std::string>{"options", "preview", "rpcId", "scopeKey", "sessionId",
                                      "title", "toolCallId", "toolName"}));
  EXPECT_EQ(asked["sessionId"], sid);
  EXPECT_EQ(asked["toolCallId"], "t9");
  EXPECT_EQ(asked["options"].size(), 3u);
  const std::uint64_t rpc = asked["rpcId"];
  EXPECT_EQ(live_state(), "awaiting_permission");
  // The lease must describe the gate while it is still open: the phase, the pending flag, and the
  // tool with its command. These are read before any answer is given.
  auto lease = turn_lease::load(sid);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->phase, "permission_prompt");
  EXPECT_TRUE(lease->permission_pending);
  ASSERT_TRUE(lease->pending_tool);
  EXPECT_EQ(lease->pending_tool->tool_call_id, "t9");
  EXPECT_EQ(lease->pending_tool->command, "rm -rf build");

  // An id one above the open one matches no request. The refusal must leave the gate as it was and
  // send the agent nothing, or the right answer below would come too late.
  auto stale = permission({.rpc_id = rpc + 1, .decision = "allow"});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(),
            "stale permission request — this approval no longer matches the pending gate");
  EXPECT_TRUE(answers().empty());

  auto allowed = permission({.rpc_id = rpc, .decision = "allow_once"});
  ASSERT_TRUE(allowed) << allowed.error();
  ASSERT_TRUE(eventually([&] { return state_seen("ready"); }));
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0]["result"]["outcome"],
            (json{{"outcome", "selected"}, {"optionId", "allow_once"}}));
  auto journal = store::load_messages(sid);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().content, "Answer: allow_once");
  bool decided = false;
  // One matching line anywhere in the chat's ledger is enough; the tool's own lines may stand
  // around it.
  for (const auto& line : ledger_lines(sid))
    decided |=
        line.value("event", "") == "permission" && line.value("permission", "") == "allow_once";
  EXPECT_TRUE(decided);

  // The same id that was good a moment ago now gets the other refusal. With a gate open, a wrong
  // id is called stale; with none open, the answer is that nothing is pending.
  auto late = permission({.rpc_id = rpc, .decision = "allow"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "no pending permission on this chat — request expired or was cancelled");
}

// Two tools run side by side and each asks before either is answered: the agent waits for both
// answers, so the earlier request must still take one after the newer took the gate.
TEST_F(LiveGates, TwoRequestsAskedTogetherAreEachAnswered) {
  // The option ids differ from their kinds on purpose: allow_once has to find "yes" and deny has
  // to find "no". An answer that simply passed the decision on as the option id would fail.
  const json options =
      json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                   {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}});
  // The two raw requests do not hold the agent, so the sleep keeps the turn running while the test
  // answers both of them.
  standin.write_scenario(prompt_handler(
      {ask_to_write(900, "a", options), ask_to_write(901, "b", options), {{"sleep", 1.5}}}));
  const std::string sid = send("write both");
  ASSERT_TRUE(eventually([&] { return named("session://permission").size() == 2; }));
  EXPECT_EQ(live_state(), "awaiting_permission");
  // Goes through text to become the JSON type that the page's arguments use.
  const commands::Json sent_options = commands::Json::parse(options.dump());

  // One answer from the user and what must follow. The state is checked for answers that are
  // taken; a refused case leaves that field empty and is done once its error text matches.
  struct Case {
    std::uint64_t rpc;
    std::string decision;
    std::string refused;  // empty: taken
    std::string state_after;
  };
  // The rows build on one another and must stay in this order. The first takes 900, the second
  // repeats it, the third names 902, which was not asked, and the last answers 901 and so leaves
  // no gate open. The chat then goes from awaiting_permission back to streaming.
  const Case cases[] = {
      {900, "allow_once", "", "awaiting_permission"},  // the earlier one; the newer still waits
      {900, "allow_once",
       "stale permission request — this approval no longer matches the pending gate", ""},
      {902, "allow_once",
       "stale permission request — this approval no longer matches the pending gate", ""},
      {901, "deny", "", "streaming"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rpc);
    auto answered = permission({.rpc_id = c.rpc,
                                .decision = c.decision,
                                .options = sent_options,
                                .tool_name = std::string("edit")});
    if (!c.refused.empty()) {
      ASSERT_FALSE(answered);
      EXPECT_EQ(answered.error(), c.refused);
      continue;
    }
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(live_state(), c.state_after);
  }
  ASSERT_TRUE(eventually([&] { return answers().size() == 2; }));
  // Keyed by request id, since this test is about who got which answer and not about their order.
  // An id that was not answered would read as null and fail the comparison.
  std::map<std::uint64_t, json> outcome;
  for (const auto& a : answers()) outcome[a["id"].get<std::uint64_t>()] = a["result"]["outcome"];
  EXPECT_EQ(outcome[900], (json{{"outcome", "selected"}, {"optionId", "yes"}}));
  EXPECT_EQ(outcome[901], (json{{"outcome", "selected"}, {"optionId", "no"}}));
  std::vector<std::string> booked;
  for (const auto& line : ledger_lines(sid))
    if (line.value("event", "") == "permission")
      booked.push_back(line.value("toolName", "") + ":" + line.value("permission", ""));
  // Four attempts leave two lines: a refused answer is not booked.
  EXPECT_EQ(booked, (std::vector<std::string>{"edit:allow_once", "edit:deny"}));
  ASSERT_TRUE(eventually([&] { return state_seen("ready"); }));
}

// A reloaded page learns the open requests from the pending answer: beside the gate's own (the
// newer) it lists both, oldest first, and each stays answerable in either order; the newer one
// answered first hands the gate to the earlier.
TEST_F(LiveGates, ThePendingAnswerListsEveryOpenRequestOldestFirst) {
  const json options =
      json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                   {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}});
  standin.write_scenario(prompt_handler(
      {ask_to_write(920, "a", options), ask_to_write(921, "b", options), {{"sleep", 1.5}}}));
  const std::string sid = send("write both");
  ASSERT_TRUE(eventually([&] { return named("session://permission").size() == 2; }));
  // Asks for the pending answer anew at each call and returns the open ids in the order listed. A
  // null answer, meaning that nothing is open, gives an empty list.
  auto open_ids = [&] {
    auto pending = gates::pending_permission(sessions, sid);
    EXPECT_TRUE(pending);
    std::vector<std::uint64_t> ids;
    if (!pending || pending->is_null()) return ids;
    EXPECT_EQ((*pending)["sessionId"], sid);
    for (const auto& request : (*pending)["openRequests"]) {
      EXPECT_EQ(request["sessionId"], sid);
      ids.push_back(request["rpcId"].get<std::uint64_t>());
    }
    return ids;
  };

  auto pending = gates::pending_permission(sessions, sid);
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)["rpcId"], 921);  // the single request stays the gate's
  EXPECT_EQ((*pending)["toolCallId"], "b");
  // The gate itself stands on 921, the newest, while the list beside it starts with 920. A page
  // that showed only the gate's own request would miss the earlier one.
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{920, 921}));
  const auto first = (*pending)["openRequests"][0];
  EXPECT_EQ(first["toolCallId"], "a");
  EXPECT_EQ(first["title"], "Write a");
  EXPECT_EQ(first["options"].size(), 2u);

  // No options from the page: each answer is matched against its own request's options.
  auto newer = permission({.rpc_id = 921, .decision = "deny"});
  ASSERT_TRUE(newer) << newer.error();
  // Answering 921 does not set the turn going again, because 920 still waits; the gate's id moves
  // from 921 to 920.
  EXPECT_EQ(live_state(), "awaiting_permission");
  pending = gates::pending_permission(sessions, sid);
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)["rpcId"], 920);
  EXPECT_EQ(open_ids(), (std::vector<std::uint64_t>{920}));

  auto earlier = permission({.rpc_id = 920, .decision = "allow_once"});
  ASSERT_TRUE(earlier) << earlier.error();
  pending = gates::pending_permission(sessions, sid);
  ASSERT_TRUE(pending);
  // Nothing pending is a successful call with a null value, not an error, so the two checks are
  // separate.
  EXPECT_TRUE(pending->is_null());
  ASSERT_TRUE(eventually([&] { return answers().size() == 2; }));
  std::map<std::uint64_t, json> outcome;
  for (const auto& a : answers()) outcome[a["id"].get<std::uint64_t>()] = a["result"]["outcome"];
  EXPECT_EQ(outcome[920], (json{{"outcome", "selected"}, {"optionId", "yes"}}));
  EXPECT_EQ(outcome[921], (json{{"outcome", "selected"}, {"optionId", "no"}}));
  ASSERT_TRUE(eventually([&] { return state_seen("ready"); }));
}

// The ledger's clear forgets what the ledger lines of the open requests would name, not the
// requests themselves: the earlier one still takes the user's answer, and a stop still answers
// both cancelled.
TEST_F(LiveGates, ClearingTheLedgerLeavesEveryOpenRequestAnswered) {
  const json options =
      json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}}});
  // Runs the same set-up twice, once ended by answers and once by a stop. The ids differ, 930 and
  // 931 against 940 and 941, so that an answer left from the first round cannot pass for one of
  // the second.
  for (const std::string then : {"answer", "stop"}) {
    SCOPED_TRACE(then);
    const std::uint64_t base = then == "answer" ? 930 : 940;
    standin.write_scenario(prompt_handler({ask_to_write(static_cast<int>(base), "a", options),
                                           ask_to_write(static_cast<int>(base + 1), "b", options),
                                           {{"sleep", 1.5}}}));
    // The agent's messages and the page's events pile up over both rounds. If the first round left
    // two requests shown, the second has to wait for four, so both waits count from here.
    const std::size_t answered_before = answers().size();
    const std::size_t asked_before = named("session://permission").size();
    const std::string sid = send("write both");
    ASSERT_TRUE(
        eventually([&] { return named("session://permission").size() == asked_before + 2; }));
    // Wiped after both requests have reached the page, so that their entries exist by then. Wiping
    // earlier would leave nothing to forget and the test would prove nothing.
    manager->owners().for_each(
        [](const std::string&, SessionOwner& o) { o.gates.open_permissions.clear(); });
    if (then == "answer") {
      EXPECT_TRUE(permission({.rpc_id = base, .decision = "allow_once"}));
      EXPECT_TRUE(permission({.rpc_id = base + 1, .decision = "allow_once"}));
    } else {
      EXPECT_TRUE(run(turn::stop(app, sessions, sid)));
    }
    EXPECT_TRUE(eventually([&] { return answers().size() == answered_before + 2; }));
    // A set, because this test asks whether both requests were answered; the order after a stop
    // has its own test below.
    std::set<std::uint64_t> ids;
    for (std::size_t i = answered_before; i < answers().size(); ++i)
      ids.insert(answers()[i]["id"].get<std::uint64_t>());
    EXPECT_EQ(ids, (std::set<std::uint64_t>{base, base + 1}));
    // Looks at this chat's present state. The events of the first round are still in the list, so
    // a ready found there would say nothing about the second.
    EXPECT_TRUE(eventually([&] { return road->state_of(sid).value("state", "") == "ready"; }));
  }
}

// A stop while two requests are open (tools run side by side) answers both cancelled, the earlier
// one first: the agent waits for every answer before it ends the turn.
TEST_F(LiveGates, StopAnswersEveryOpenRequestCancelled) {
  const json options =
      json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}}});
  standin.write_scenario(prompt_handler(
      {ask_to_write(910, "a", options), ask_to_write(911, "b", options), {{"sleep", 1.5}}}));
  const std::string sid = send("write both");
  ASSERT_TRUE(eventually([&] { return named("session://permission").size() == 2; }));
  auto stopped = run(turn::stop(app, sessions, sid));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->state, "ready");
  ASSERT_TRUE(eventually([&] { return answers().size() == 2; }));
  // Taken in the order the agent received them, with no sorting, so 911 arriving before 910 would
  // fail.
  std::vector<std::uint64_t> order;
  for (const auto& a : answers()) {
    order.push_back(a["id"].get<std::uint64_t>());
    EXPECT_EQ(a["result"]["outcome"], (json{{"outcome", "cancelled"}})) << a.dump();
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{910, 911}));
  // Gathered over the gates of all such events, so it makes no difference whether the page is told
  // of both requests in one event or in two.
  std::set<std::uint64_t> invalidated;
  for (const auto& e : named("session://permissions_invalidated"))
    for (const auto& gate : e.payload["gates"])
      invalidated.insert(gate["rpcId"].get<std::uint64_t>());
  EXPECT_EQ(invalidated, (std::set<std::uint64_t>{910, 911}));
  // After the stop both ids must be refused, even for a user who clicks on a card that the page
  // has not yet taken away.
  for (const std::uint64_t rpc : {910u, 911u}) {
    auto late = permission({.rpc_id = rpc, .decision = "allow"});
    EXPECT_FALSE(late) << rpc;
  }
}

TEST_F(LiveGates, StopAtAPermissionGateSettlesThePageBeforeTheAgentHearsCancelled) {
  // Once it has its answer the agent still sleeps for half a second before it sends more. That
  // leaves room to see the stop's own events before anything the agent does at the end of its
  // turn.
  standin.write_scenario(prompt_handler({{{"permission", json::object()}, {"as", "perm"}},
                                         {{"sleep", 0.5}},
                                         {{"chunk", "too late"}}}));
  const std::string sid = send("go");
  const json asked = wait_event("session://permission");
  const std::uint64_t rpc = asked["rpcId"];
  // The state the request leaves the chat in is told just after the request itself: it is
  // waited for, so that only what the stop tells is looked at below.
  ASSERT_TRUE(eventually([&] {
    // The search starts at the permission event, so a state told earlier, while connecting or
    // starting the turn, does not count. With no such event yet the range is empty, and the wait
    // goes on.
    const auto all = snapshot();
    const auto asked_at = std::ranges::find_if(
        all, [](const core::Event& e) { return e.name == "session://permission"; });
    return std::any_of(asked_at, all.end(),
                       [](const core::Event& e) { return e.name == "session://state"; });
  }));
  {
    // The list can be added to while the test runs, hence the lock. The inner block ends it before
    // the stop, whose events go into the same list.
    std::lock_guard lock(mutex);
    events.clear();
  }
  auto stopped = run(turn::stop(app, sessions, sid));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->state, "ready");

  std::vector<std::string> order;
  // Keeps two kinds of event and drops the rest, so other events between them cannot upset the
  // check that the state comes first and the invalidated gate second.
  for (auto& e : snapshot())
    if (e.name == "session://state" || e.name == "session://permissions_invalidated")
      order.push_back(e.name);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "session://state");
  EXPECT_EQ(order[1], "session://permissions_invalidated");
  ASSERT_FALSE(named("session://permissions_invalidated").empty());
  const json invalidated = named("session://permissions_invalidated")[0].payload;
  // Compared whole: one reason, and one gate named by its chat and the id that the page was shown.
  EXPECT_EQ(invalidated,
            (json{{"reason", "user_stop"}, {"gates", {{{"sessionId", sid}, {"rpcId", rpc}}}}}));

  // The cancel notice is expected after the answer to the gate, so once it has arrived both can be
  // looked for.
  ASSERT_TRUE(eventually([&] {
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == "session/cancel") return true;
    return false;
  }));
  // One copy for both searches. received_messages is called anew elsewhere, but iterators from two
  // different copies could not be compared or used as one range.
  const auto received = standin.received_messages();
  auto answer = std::find_if(received.begin(), received.end(), [&](const json& m) {
    return m.contains("result") && m.value("id", json()) == json(rpc);
  });
  ASSERT_NE(answer, received.end());
  EXPECT_EQ((*answer)["result"]["outcome"], (json{{"outcome", "cancelled"}}));
  // Starts at the answer instead of the beginning, which is what checks the order: a cancel sent
  // before the answer would not be found.
  auto cancel = std::find_if(answer, received.end(), [](const json& m) {
    return m.value("method", "") == "session/cancel";
  });
  EXPECT_NE(cancel, received.end());
  // The stop also leaves a row of its own in the journal, with the reason after the bar.
  auto journal = store::load_messages(sid);
  EXPECT_TRUE(std::any_of(journal.begin(), journal.end(),
                          [](auto& m) { return m.content == "turn_cancelled|user_stop"; }));
  auto after_stop = permission({.rpc_id = rpc, .decision = "allow"});
  ASSERT_FALSE(after_stop);
  EXPECT_EQ(after_stop.error(),
            "no pending permission on this chat — request expired or was cancelled");
}

TEST_F(LiveGates, TheQuestionAndThePlanAnswersReachTheAgent) {
  // Both steps wait for their answers, so the plan is not put up until the question has been
  // resolved, and the last chunk not until the plan has.
  standin.write_scenario(prompt_handler({{{"askUser", json::object()}, {"as", "ask"}},
                                         {{"exitPlan", json::object()}, {"as", "plan"}},
                                         {{"chunk", "Planned."}}}));
  const std::string sid = send("plan it");
  const json asked = wait_event("session://ask_user");
  EXPECT_EQ(keys_of(asked),
            (std::vector<std::string>{"questions", "rpcId", "sessionId", "toolCallId"}));
  EXPECT_EQ(asked["questions"][0]["id"], "q1");
  // Answers are keyed by the question's id, q1 here, and the agent must receive the same object
  // unchanged.
  auto answered = run(gates::resolve_ask_user(app, sessions,
                                              {.rpc_id = asked["rpcId"].get<std::uint64_t>(),
                                               .decision = "accepted",
                                               .answers = commands::Json{{"q1", "Yes"}}}));
  ASSERT_TRUE(answered) << answered.error();

  const json plan = wait_event("session://plan");
  // False means that the agent waits for a decision on this plan. A plain update, tested further
  // down, says true and has no request id.
  EXPECT_EQ(plan["waiting"], false);
  EXPECT_TRUE(plan["rpcId"].is_number());
  EXPECT_EQ(plan["body"], "1. Read the code\n2. Change it\n3. Run the tests");
  // An id five above the real one is refused, and the plan must stay open after that, since the
  // next call approves it with the right id.
  auto stale = run(gates::resolve_plan(
      app, sessions, {.rpc_id = plan["rpcId"].get<std::uint64_t>() + 5, .decision = "approve"}));
  ASSERT_FALSE(stale);
  auto approved = run(gates::resolve_plan(
      app, sessions, {.rpc_id = plan["rpcId"].get<std::uint64_t>(), .decision = "approve"}));
  ASSERT_TRUE(approved) << approved.error();
  ASSERT_TRUE(eventually([&] { return state_seen("ready"); }));

  const auto heard = answers();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0]["result"]["outcome"], "accepted");
  EXPECT_EQ(heard[0]["result"]["answers"], (json{{"q1", "Yes"}}));
  EXPECT_EQ(heard[1]["id"], plan["rpcId"]);
  // Searches the result's text for the decision, so the check does not depend on where in the
  // result it stands.
  EXPECT_NE(heard[1]["result"].dump().find("approve"), std::string::npos) << heard[1].dump();
}

// The agent may ask a second question, or put a second plan up for review, before the first is
// answered: each waits for its own answer, the pending answer lists both oldest first, and they
// are answered in either order. The answered one leaves the other waiting, and the turn with it.
TEST_F(LiveGates, TwoOpenQuestionsOrPlanReviewsAreEachAnsweredInEitherOrder) {
  // One round: which kind of gate, which of the two requests is answered first, and the id of the
  // older one. The newer takes the next number.
  struct Case {
    std::string kind;  // "question" or "plan"
    bool newer_first;
    int base;
  };
  // Both kinds in both orders. The bases lie ten apart, so no request id comes back in a later
  // round, where the answers of earlier rounds are still in the list.
  for (const auto& c : {Case{"question", false, 950}, Case{"question", true, 960},
                        Case{"plan", false, 970}, Case{"plan", true, 980}}) {
    SCOPED_TRACE(c.kind + (c.newer_first ? " newer first" : " older first"));
    const bool question = c.kind == "question";
    // Builds the step that opens one gate. With wait set to false the agent goes straight on to
    // the next step, so the second gate opens while the first is unanswered.
    auto ask = [&](int id, const std::string& text) {
      if (question)
        return json{
            {"askUser",
             {{"toolCallId", "ask-" + text},
              {"questions", {{{"id", "q1"}, {"question", text}, {"options", {"A", "B"}}}}}}},
            {"id", id},
            {"wait", false}};
      return json{{"exitPlan", {{"toolCallId", "plan-" + text}, {"planContent", text}}},
                  {"id", id},
                  {"wait", false}};
    };
    standin.write_scenario(prompt_handler(
        {ask(c.base, "first"), ask(c.base + 1, "second"), {{"sleep", 1.5}}, {{"chunk", "Done."}}}));
    // Counts taken before the round starts. What the agent heard and what the page was shown carry
    // over between rounds, so the waits below look for two more than these.
    const std::size_t heard_before = answers().size();
    const std::string event = question ? "session://ask_user" : "session://plan";
    const std::size_t shown_before = named(event).size();
    const std::string sid = send("ask twice");
    ASSERT_TRUE(eventually([&] { return named(event).size() == shown_before + 2; }));
    // Reads the id that the gate stands on from the live record, in the field for this round's
    // kind. No live record and no open gate both come back as nullopt.
    auto gate_id = [&]() -> std::optional<std::uint64_t> {
      return manager->with_live([&](SessionRecord* r) -> std::optional<std::uint64_t> {
        if (!r) return std::nullopt;
        return question ? r->pending_question_request : r->pending_plan_request;
      });
    };
    // A question is answered with its own request id as the value for q1. That lets the end of the
    // round see that each answer reached the request it was meant for and that the two were not
    // swapped.
    auto answer = [&](std::uint64_t id) {
      if (question)
        return run(gates::resolve_ask_user(
            app, sessions,
            {.rpc_id = id, .decision = "accepted", .answers = commands::Json{{"q1", id}}}));
      return run(gates::resolve_plan(app, sessions, {.rpc_id = id, .decision = "approve"}));
    };
    const std::uint64_t older = c.base, newer = c.base + 1;
    if (question) {
      auto pending = gates::pending_ask_user(sessions, sid);
      ASSERT_TRUE(pending);
      ASSERT_TRUE(pending->is_object());
      EXPECT_EQ((*pending)["rpcId"], newer);  // the gate's own stays the newest
      const auto& open = (*pending)["openRequests"];
      ASSERT_EQ(open.size(), 2u) << pending->dump();
      EXPECT_EQ(open[0]["rpcId"], older);
      EXPECT_EQ(open[0]["questions"][0]["question"], "first");
      EXPECT_EQ(open[1]["rpcId"], newer);
    }
    // With base 960 and the newer first, one is 961 and other is 960; with base 950 and the older
    // first, one is 950 and other is 951.
    const std::uint64_t one = c.newer_first ? newer : older;
    const std::uint64_t other = c.newer_first ? older : newer;
    auto first = answer(one);
    ASSERT_TRUE(first) << first.error();
    // A second answer to the same request is refused: it is no longer waiting.
    EXPECT_FALSE(answer(one));
    // Whichever was answered, the gate must stand on the one left. Answering the older leaves it
    // on the newer; answering the newer moves it back.
    EXPECT_EQ(gate_id(), other);
    // Checked for this order alone: when the older review is answered first, the newer one, shown
    // last, is still the right one.
    if (!question && c.newer_first) {
      // The bar moves to the earlier review still waiting, with its own plan.
      const auto shown = named("session://plan").back().payload;
      EXPECT_EQ(shown["rpcId"], older);
      EXPECT_EQ(shown["body"], "first");
      EXPECT_EQ(shown["toolCallId"], "plan-first");
    }
    if (question) {
      auto pending = gates::pending_ask_user(sessions, sid);
      ASSERT_TRUE(pending);
      ASSERT_TRUE(pending->is_object());
      EXPECT_EQ((*pending)["rpcId"], other);
      ASSERT_EQ((*pending)["openRequests"].size(), 1u);
      EXPECT_EQ((*pending)["openRequests"][0]["rpcId"], other);
    }
    auto second = answer(other);
    ASSERT_TRUE(second) << second.error();
    // With both answered the gate is empty, not left on the id of the last answer.
    EXPECT_EQ(gate_id(), std::nullopt);
    if (question) {
      auto pending = gates::pending_ask_user(sessions, sid);
      ASSERT_TRUE(pending);
      EXPECT_TRUE(pending->is_null());
    }
    ASSERT_TRUE(eventually([&] { return answers().size() == heard_before + 2; }));
    std::vector<std::uint64_t> heard;
    for (std::size_t i = heard_before; i < answers().size(); ++i) {
      const auto a = answers()[i];
      heard.push_back(a["id"].get<std::uint64_t>());
      if (question) {
        // Each answer carries its own request's id under q1, so 951 answered with 950 would fail
        // here.
        EXPECT_EQ(a["result"]["answers"], (json{{"q1", a["id"]}})) << a.dump();
      }
    }
    // The agent hears them in the order the user answered, which in half of the rounds is not the
    // order it asked.
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{one, other}));
    EXPECT_TRUE(eventually([&] { return road->state_of(sid).value("state", "") == "ready"; }));
  }
}

// A stop while two questions and two plan reviews are open answers all four cancelled, the
// earlier of each first; none takes a user's answer afterwards.
TEST_F(LiveGates, StopAnswersEveryOpenQuestionAndPlanReviewCancelled) {
  // Four gates of two kinds open at once, none waiting for the one before. The sleep keeps the
  // turn running until the stop.
  standin.write_scenario(
      prompt_handler({{{"askUser", json::object()}, {"id", 990}, {"wait", false}},
                      {{"askUser", json::object()}, {"id", 991}, {"wait", false}},
                      {{"exitPlan", json::object()}, {"id", 992}, {"wait", false}},
                      {{"exitPlan", json::object()}, {"id", 993}, {"wait", false}},
                      {{"sleep", 1.5}}}));
  const std::string sid = send("ask and plan");
  ASSERT_TRUE(eventually([&] {
    return named("session://ask_user").size() == 2 && named("session://plan").size() == 2;
  }));
  ASSERT_TRUE(run(turn::stop(app, sessions, sid)));
  ASSERT_TRUE(eventually([&] { return answers().size() == 4; }));
  std::vector<std::uint64_t> ids;
  for (const auto& a : answers()) ids.push_back(a["id"].get<std::uint64_t>());
  // Both questions come before both plan reviews, and within each kind the earlier id is first.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{990, 991, 992, 993}));
  // Looks for the word in the result's text, which serves questions and plan reviews alike without
  // fixing the form of either result.
  for (const auto& a : answers()) EXPECT_NE(a["result"].dump().find("cancel"), std::string::npos);
  // The older request of each kind is tried, as the gate itself last stood on the newer; an older
  // one left open would still take the answer.
  EXPECT_FALSE(
      run(gates::resolve_ask_user(app, sessions, {.rpc_id = 990, .decision = "accepted"})));
  EXPECT_FALSE(run(gates::resolve_plan(app, sessions, {.rpc_id = 992, .decision = "approve"})));
  auto pending = gates::pending_ask_user(sessions, sid);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->is_null());
}

// A message sent into the turn answers every open question and plan review cancelled, the
// earliest first, not only the newest: the agent waits for each.
TEST_F(LiveGates, AnInterjectionAnswersEveryOpenQuestionAndPlanReviewCancelled) {
  // The same four gates as for the stop, but here the turn is broken into by a message. What that
  // call returns is not looked at; the test is about the agent's four answers.
  standin.write_scenario(
      prompt_handler({{{"askUser", json::object()}, {"id", 980}, {"wait", false}},
                      {{"askUser", json::object()}, {"id", 981}, {"wait", false}},
                      {{"exitPlan", json::object()}, {"id", 982}, {"wait", false}},
                      {{"exitPlan", json::object()}, {"id", 983}, {"wait", false}},
                      {{"sleep", 1.5}}}));
  const std::string sid = send("ask and plan");
  ASSERT_TRUE(eventually([&] {
    return named("session://ask_user").size() == 2 && named("session://plan").size() == 2;
  }));
  (void)run(interject(app, *road, {.text = "one more thing", .session_id = sid}));
  // Four or more is enough to go on. The list below is still compared whole, so a fifth answer
  // with a numeric id seen by then would fail it.
  ASSERT_TRUE(eventually([&] { return answers().size() >= 4; }));
  std::vector<std::uint64_t> ids;
  for (const auto& a : answers())
    if (a.contains("id") && a["id"].is_number()) ids.push_back(a["id"].get<std::uint64_t>());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{980, 981, 982, 983}));
  auto pending = gates::pending_ask_user(sessions, sid);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->is_null());
}

// The policy's decision is asked for only inside a turn; a "deny" answers with a refusal.
TEST_F(LiveGates, ThePolicyAnswersInsideATurnOnly) {
  std::vector<connect::PermissionPolicy> asked;
  // Notes the policy at each call and refuses, so the list shows both whether the decider was
  // asked and with what. It holds references to this test's locals, so the router must not call it
  // after the test has ended.
  install_services({.permission_decider = [&](const session_manager::events::PermissionQuery& q) {
    asked.push_back(q.policy);
    return session_manager::events::PermissionVerdict::AutoDeny;
  }});
  standin.write_scenario(prompt_handler({{{"permission", json::object()}, {"as", "perm"}},
                                         {{"chunk", "${answers.perm.result.outcome.optionId}"}}}));
  // A request outside a turn is put to the user, whatever the policy would say.
  live_id = connect_live();
  auto outside = acp_client::AgentEvent{
      std::nullopt, acp_client::events::PermissionRequest{
                        "t0", "Bash", "ls",
                        json::parse(R"([{"optionId":"ok","kind":"allow_once"},)"
                                    R"({"optionId":"no","kind":"reject_once"}])"),
                        json::object(), json(41)}};
  run(session_manager::events::route_live_event(road, app, "k1", outside));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(wait_event("session://permission")["rpcId"], 41);

  // Inside a turn it answers with the agent's reject option and writes the ledger line.
  manager->with_live([](SessionRecord* l) {
    // Takes back by hand what request 41 did to the chat: the open gate and the waiting state. The
    // next message can then start a turn, now under a policy of Deny.
    l->pending_permission_request.reset();
    l->state = TurnState::Ready;
    l->permission_policy = connect::PermissionPolicy::Deny;
  });
  auto sent = run(road->send_message(app, {.session_id = live_id, .text = "go"}));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(eventually([&] { return state_seen("ready"); }));
  // Asked once, for the request inside the turn, with the policy that was set on the record above.
  EXPECT_EQ(asked, std::vector<connect::PermissionPolicy>{connect::PermissionPolicy::Deny});
  // Still the single card of request 41: the refused request was not shown to the user.
  EXPECT_EQ(named("session://permission").size(), 1u);
  ASSERT_EQ(answers().size(), 1u);
  // An automatic refusal picks the agent's own reject option; it is not sent as a cancelled
  // outcome. There is one answer in all, since 41 was cleared without one.
  EXPECT_EQ(answers()[0]["result"]["outcome"],
            (json{{"outcome", "selected"}, {"optionId", "reject_once"}}));
  bool denied = false;
  for (const auto& line : ledger_lines(live_id))
    denied |= line.value("permission", "") == "auto_deny";
  EXPECT_TRUE(denied);
}

TEST_F(LiveGates, AStepUpdateInALongJournalIsAppendedNotRewrittenAndSurvivesACrash) {
  auto row = store::create_session(std::nullopt, "chat", false);
  ASSERT_TRUE(row);
  // Fills the journal with 2000 rows, so that a rewrite for one changed step would be costly and
  // would show in the counts.
  ASSERT_TRUE(store::journal_book::rewrite(row->id, [](std::vector<store::ChatMessageStored>& l) {
    for (int i = 0; i < 2000; ++i)
      l.push_back({.id = "m" + std::to_string(i), .role = "assistant", .content = "text"});
  }));
  events::write_tool_step(row->id, "c1", "tool_step|in_progress|bash|make", false);
  // Committed before the counts are reset, so that the filling and the step's first row are not
  // part of what is measured.
  ASSERT_TRUE(store::journal_book::commit(row->id));
  store::journal_book::reset_stats();
  // The same call id as before, so this changes the existing row. Saving it must add to the file
  // and not write all the rows out again.
  events::write_tool_step(row->id, "c1", "tool_step|completed|bash|make\nok", false);
  ASSERT_TRUE(store::journal_book::commit(row->id));
  EXPECT_EQ(store::journal_book::stats().full_writes, 0u);
  // Drops what the journal holds in memory, as a crash would, so the load below can show only what
  // was committed.
  store::journal_book::discard_all();
  auto messages = store::load_messages(row->id);
  // 2000 rows and one step make 2001. A count of 2002 would mean that the update was read back as
  // a second row.
  ASSERT_EQ(messages.size(), 2001u);
  EXPECT_EQ(messages.back().id, "tool-c1");
  EXPECT_EQ(messages.back().content, "tool_step|completed|bash|make\nok");
}

}  // namespace
}  // namespace vorrel::session_manager

namespace vorrel::session_manager {
namespace {

using nlohmann::json;
namespace ev = acp_client::events;

// Events handed to the router directly, for a live record in or out of a turn (no agent needed).
class RoutedGates : public RoadTest {
 protected:
  // Puts a live record in place without an agent and returns its chat's id. In a turn it is
  // streaming with a prompt in flight and has turn and message ids; otherwise it is ready. The
  // process key must be the one that route uses, or the events would not find the record.
  std::string live(bool in_turn) {
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row);
    auto r = SessionRecord::for_row(row.value());
    r.process_key = "k1";
    r.state = in_turn ? TurnState::Streaming : TurnState::Ready;
    r.prompt_in_flight = in_turn;
    if (in_turn) {
      r.turn_id = "turn-1";
      r.streaming_message_id = "m-1";
    }
    // Copied before the record is moved away on the next line.
    const std::string id = r.session_id;
    manager->set_live_record(std::move(r));
    return id;
  }
  // Hands one event to the router as if it came from the process k1 and runs it to its end, so a
  // test can check the record straight after.
  void route(acp_client::AgentEvent::Payload payload) {
    run(session_manager::events::route_live_event(road, app, "k1", {std::nullopt, payload}));
  }
  ev::ToolCall call(std::string id, std::string status) {
    return {std::move(id), "Read a file", "read", std::move(status),
            json{{"rawInput", {{"path", "/tmp/x.txt"}}}}};
  }
  // Runs f on the live record and returns its result. It dereferences the record unasked, so
  // live() must have been called first.
  template <class F>
  auto on_live(F f) {
    return manager->with_live([&](SessionRecord* l) { return f(*l); });
  }
  bool has_step(const std::string& sid, const std::string& tool) {
    auto journal = store::load_messages(sid);
    return std::any_of(journal.begin(), journal.end(),
                       [&](auto& m) { return m.id == "tool-" + tool; });
  }
};

// Every status the call reports is its step's in the journal, as its card shows it: a running
// call has its row from its first report (a host that ends before the call does leaves it there),
// and a closing one ends that row.
TEST_F(RoutedGates, ToolStatusesOpenCloseAndWriteStepsAsTheyShould) {
  // A status as the agent sends it, the status that the page must show, and whether the call still
  // counts as open afterwards.
  struct Case {
    const char* status;
    const char* shown;
    bool open_after;
  };
  // An empty status is taken as in_progress. "Completed" closes the call despite its capital
  // letter, and the page still gets it as the agent spelled it.
  const Case cases[] = {
      {"", "in_progress", true},         {"pending", "pending", true},
      {"Completed", "Completed", false}, {"rejected", "rejected", false},
      {"failed", "failed", false},       {"completed", "completed", false},
  };
  const std::string sid = live(true);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string id = "c" + std::to_string(n++);
    // A call that is about to close is first reported as running, so that there is an open id for
    // the closing status to remove.
    if (!c.open_after) route(call(id, "in_progress"));
    route(call(id, c.status));
    const auto tools = named("session://tool");
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back().payload["status"], c.shown);
    EXPECT_EQ(tools.back().payload["path"], "/tmp/x.txt");
    EXPECT_EQ(on_live([&](SessionRecord& r) { return r.open_tool_ids.contains(id); }),
              c.open_after);
  }
  // Each call's row with the status it reported last (one wait for them all).
  auto steps = [&] {
    // Cuts each row's content at its second bar. "tool_step|" is ten characters long, so the
    // search from index 10 starts at the status: "tool_step|failed|..." becomes
    // "tool_step|failed". Rows marked as errors get a suffix.
    std::vector<std::string> out;
    for (const auto& m : store::load_messages(sid))
      if (m.id.starts_with("tool-"))
        out.push_back(m.id + ": " + m.content.substr(0, m.content.find('|', 10)) +
                      (m.is_error ? " (error)" : ""));
    return out;
  };
  // Of the closing statuses only failed marks its row as an error; a rejected call does not. The
  // rows stand in the order in which the calls were first reported.
  const std::vector<std::string> expected = {
      "tool-c0: tool_step|in_progress",    "tool-c1: tool_step|pending",
      "tool-c2: tool_step|Completed",      "tool-c3: tool_step|rejected",
      "tool-c4: tool_step|failed (error)", "tool-c5: tool_step|completed"};
  EXPECT_TRUE(eventually([&] { return steps() == expected; }));
  // Compares once more after the wait, so that a failure prints both lists and not just that the
  // wait ran out.
  EXPECT_EQ(steps(), expected);
}

TEST_F(RoutedGates, ClosingTheLastToolEndsADeferredTurn) {
  const std::string sid = live(true);
  // Two calls are open when the agent says that its prompt is complete. The turn has to outlive
  // that message: with t1 closed one call is left, and the settling of t2 brings it to none.
  route(call("t1", "in_progress"));
  route(call("t2", "in_progress"));
  route(ev::PromptComplete{"end_turn", true});
  EXPECT_EQ(on_live([](SessionRecord& r) { return r.state; }), TurnState::Streaming);
  route(call("t1", "completed"));
  EXPECT_EQ(on_live([](SessionRecord& r) { return r.state; }), TurnState::Streaming);
  // A released task closes the other one: the deferred completion now ends the turn.
  route(ev::TaskSettled{"t2"});
  EXPECT_EQ(on_live([](SessionRecord& r) { return r.state; }), TurnState::Ready);
  ASSERT_FALSE(named("session://state").empty());
  // The end must reach the page and the road's own answer too, not just the record.
  EXPECT_EQ(named("session://state").back().payload["state"], "ready");
  EXPECT_EQ(road->state_of(sid)["state"], "ready");
}

TEST_F(RoutedGates, OutsideATurnToolsAndPlainPlansAreDroppedButQuestionsAreAsked) {
  const std::string sid = live(false);
  // With no turn running there is nothing for a tool card or a plain plan to belong to, so the
  // page hears of neither. This plan has no request id, so no agent waits on it.
  route(call("t1", "in_progress"));
  ev::Plan plan;
  plan.entries = json::array({{{"content", "step"}, {"status", "pending"}}});
  route(plan);
  EXPECT_TRUE(named("session://tool").empty());
  EXPECT_TRUE(named("session://plan").empty());

  ev::AskUserQuestion question;
  question.questions = {{"q1", "Proceed?", {{"yes", "Yes", std::nullopt}}, false}};
  // The number makes this a request that the agent waits on, so it is put to the user even though
  // the chat is ready.
  question.rpc_id = 12;
  route(question);
  ASSERT_EQ(named("session://ask_user").size(), 1u);
  EXPECT_EQ(named("session://ask_user")[0].payload["rpcId"], 12);
  auto sessions = gates::road_gate_sessions(road);
  auto pending = gates::pending_ask_user(sessions, sid);
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)["rpcId"], 12);
  EXPECT_EQ((*pending)["questions"][0]["question"], "Proceed?");
  // Asked without naming a chat. No permission is open, as the question has its own gate, so the
  // answer is null and not an error.
  auto none = gates::pending_permission(sessions, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

TEST_F(RoutedGates, APlanUpdateWaitsAndAnApprovalRequestOpensTheGate) {
  live(true);
  ev::Plan update;
  update.entries = json::array({{{"content", "step"}, {"status", "pending"}}});
  route(update);
  // The same plan with a request id added. The id is what turns an update into a review that the
  // user must decide.
  ev::Plan request = update;
  request.rpc_id = json(7);
  request.plan_content = "The plan";
  route(request);
  const auto plans = named("session://plan");
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].payload["waiting"], true);
  EXPECT_TRUE(plans[0].payload["rpcId"].is_null());
  EXPECT_EQ(plans[1].payload["waiting"], false);
  EXPECT_EQ(plans[1].payload["rpcId"], 7);
  // The body comes from the plan's text and not from the entries, which the request still carries
  // from the update.
  EXPECT_EQ(plans[1].payload["body"], "The plan");
  EXPECT_EQ(on_live([](SessionRecord& r) { return r.pending_plan_request; }), 7u);
}

// A request whose id is no number can never be answered through a gate: the agent hears at once
// that it was cancelled instead of waiting for ever.
TEST_F(RoutedGates, ARequestWithoutANumericIdIsCancelledAtOnce) {
  testing_support::PipeAgent agent;
  live(true);
  // Points the record at the pipe's connection, so that what the router answers can be read from
  // the other end.
  manager->with_live([&](SessionRecord* l) { l->agent = agent.conn; });
  ev::AskUserQuestion question;
  question.questions = {{"q1", "Proceed?", {}, false}};
  question.rpc_id = "ask-7";
  route(question);
  ev::PermissionRequest permission;
  permission.rpc_id = "perm-8";
  route(permission);
  // The two kinds wrap the refusal differently. A question has the word directly under outcome,
  // while a permission has an outcome object inside outcome. They are read in the order in which
  // the requests were routed.
  const std::pair<const char*, json> expected[] = {
      {"ask-7", json{{"outcome", "cancelled"}}},
      {"perm-8", json{{"outcome", {{"outcome", "cancelled"}}}}},
  };
  for (const auto& [id, result] : expected) {
    auto heard = agent.heard();
    ASSERT_TRUE(heard) << id;
    EXPECT_EQ((*heard)["id"], id);
    EXPECT_EQ((*heard)["result"], result) << id;
  }
  // Neither request may leave anything on the page or in the record, since the user could not
  // answer it.
  EXPECT_TRUE(named("session://ask_user").empty());
  EXPECT_TRUE(named("session://permission").empty());
  EXPECT_EQ(on_live([](SessionRecord& r) { return r.pending_question_request; }), std::nullopt);
}

// An agent can still send a piece of a turn that has ended (a stop racing its output), or reuse
// a message id, while the next turn streams: the stored reply of the ended turn is never
// rewritten; the text goes to the new turn's message.
TEST_F(RoutedGates, ALateChunkOfAnEndedTurnLeavesItsStoredReplyAlone) {
  const std::string sid = live(true);
  // Gives nullopt when there is no such row, which keeps a missing message apart from one with
  // empty text.
  auto content_of = [&](const std::string& id) -> std::optional<std::string> {
    for (const auto& m : store::load_messages(sid))
      if (m.id == id) return m.content;
    return std::nullopt;
  };
  route(ev::MessageChunk{"The whole first reply.", "agent-m1", false, false});
  // Ends the first turn, so its reply is stored under the agent's own id, agent-m1, before that id
  // is used again.
  route(ev::PromptComplete{"end_turn", true});
  ASSERT_TRUE(eventually([&] { return content_of("agent-m1") == "The whole first reply."; }));

  // The next turn starts as the send road starts one.
  road->owners().with(sid, [](TurnScratch& s) { s.reset(); });
  // Gives the record new turn and message ids and sets it streaming. Without this the late piece
  // would arrive outside a turn and the case would not be the one meant.
  on_live([](SessionRecord& r) {
    r.state = TurnState::Streaming;
    r.prompt_in_flight = true;
    r.turn_id = "turn-2";
    r.streaming_message_id = "m-2";
    return true;
  });
  // The id belongs to a stored reply of the ended turn, so the piece is kept under that id with
  // "~2" added, and agent-m1 stays as it was.
  route(ev::MessageChunk{" and a late piece", "agent-m1", false, false});
  route(ev::MessageChunk{"The second reply.", "agent-m2", false, true});
  route(ev::PromptComplete{"end_turn", true});
  ASSERT_TRUE(eventually([&] { return content_of("agent-m2").has_value(); }));
  EXPECT_EQ(content_of("agent-m1"), "The whole first reply.");
  // the late piece is a message of this turn, and the next message holds only its own text
  EXPECT_EQ(content_of("agent-m1~2"), " and a late piece");
  EXPECT_EQ(content_of("agent-m2"), "The second reply.");
}

TEST_F(LiveGates, AStepRewrittenAsFailedIsMarkedAnError) {
  // The first round is a step that fails while running; the second is one already stored as
  // completed that is then written again as failed.
  for (const char* first : {"in_progress", "completed"}) {
    SCOPED_TRACE(first);
    auto row = store::create_session(std::nullopt, "chat", false);
    ASSERT_TRUE(row);
    events::write_tool_step(row->id, "c1", std::string("tool_step|") + first + "|bash|make", false);
    events::write_tool_step(row->id, "c1", "tool_step|failed|bash|make\nexit status 2", true);
    // Nothing is committed here, so the load must also show writes that are still waiting. Both
    // writes use c1, hence one row, and its text and error mark are those of the second.
    auto messages = store::load_messages(row->id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].content, "tool_step|failed|bash|make\nexit status 2");
    EXPECT_TRUE(messages[0].is_error);
  }
}

}  // namespace
}  // namespace vorrel::session_manager
