// The end of turns against the stand-in agent: a crash mid-stream, a quota failure, a hopeless
// provider retry, a turn that goes on in the background after its session left the screen, and
// recycling every agent while one streams.
#include <map>

#include <gtest/gtest.h>

#include "acp_client/handshake.hpp"
#include "acp_client/session_open.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/routing/turn_end_events.hpp"
#include "session_manager/turn/interrupt_heal.hpp"
#include "session_manager/turn/recycle.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using Json = nlohmann::json;

class LifecycleRouterTest : public testing_support::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    store::journal_book::use_runtime(runtime);
    states.manage(road);
    recycle::install(road);
  }
  void TearDown() override {
    AgentFixture::TearDown();
    // Each agent gets up to five seconds until the handle kept here is the last one, so that
    // nothing still working with an agent outlives the journals closed below. The result is not
    // checked: running out of time does not fail the test.
    for (auto& agent : agents) eventually([&] { return agent.use_count() == 1; }, 5s);
    agents.clear();
    store::journal_book::close_all();
    store::journal_book::set_scheduler({});
  }

  // A session in the live slot with a fresh stand-in agent, its agent session open and its
  // events routed by the road.
  std::string connect_live(const std::string& key = "k1") {
    // The agent's handle and the session id are copied out before the record is moved into the
    // live slot.
    auto opened = vorrel::testing::open_routed_session(*this, standin.root(), key);
    agents.push_back(opened.agent);
    const std::string id = opened.record.session_id;
    manager->set_live_record(std::move(opened.record));
    return id;
  }
  // The reply is merged into the handler beside its steps. By default the prompt ends with
  // "end_turn"; a test passes noReply to leave the request open, or an error to have it fail.
  void prompt_steps(const Json& steps,
                    const Json& reply = {{"result", {{"stopReason", "end_turn"}}}}) {
    Json handler = {{"method", "session/prompt"}, {"steps", steps}};
    handler.update(reply);
    standin.write_scenario({{"handlers", Json::array({handler})}});
  }
  // A failed assertion here leaves only this helper, not the test that called it.
  void send(const std::string& sid, const std::string& text = "hi") {
    auto sent = run(road->send_message(app, {.session_id = sid, .text = text}));
    ASSERT_TRUE(sent) << sent.error();
  }
  bool seen(std::string_view name) { return !named(name).empty(); }
  std::vector<store::ChatMessageStored> journal(const std::string& sid) {
    return store::load_messages(sid);
  }
  // Role and content must match exactly. A cut turn is found the same way, as a "tool" row whose
  // content is "turn_cancelled|" and the reason. The journal is loaded anew on each call, so this
  // can be polled.
  bool journal_has(const std::string& sid, std::string_view role, std::string_view content) {
    for (const auto& m : journal(sid))
      if (m.role == role && m.content == content) return true;
    return false;
  }

  std::vector<AgentHandle> agents;
};

TEST_F(LifecycleRouterTest, AnAgentKilledBySignalIsReportedWithTheSignalsName) {
  // The partial chunk and the pause put the kill in the middle of a running turn, and noReply
  // makes sure that no answer ends the turn first.
  prompt_steps(Json::array({{{"chunks", {"Half"}}}, {{"sleep", 0.2}}, {{"signal", "KILL"}}}),
               {{"noReply", true}});
  const std::string sid = connect_live();
  send(sid);
  // State events are also told before the crash, with no error in them, so the wait looks for one
  // whose lastError is an object. The loop after it keeps the last such event.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : named("session://state"))
      if (e.payload["lastError"].is_object()) return true;
    return false;
  }));
  Json error;
  for (auto& e : named("session://state"))
    if (e.payload["lastError"].is_object()) error = e.payload["lastError"];
  EXPECT_EQ(error.value("code", ""), "AGENT_CRASHED");
  EXPECT_EQ(error.value("message", ""), "Agent process exited (signal SIGKILL)");
}

TEST_F(LifecycleRouterTest, AgentExitMidStreamCancelsTheTurnAndRecordsTheCrash) {
  // Here the process exits by itself with status 137, so the message has to give the code, not a
  // signal name as in the test above.
  prompt_steps(
      Json::array({{{"chunks", {"Half of", " the answer"}}}, {{"sleep", 0.4}}, {{"exit", 137}}}),
      {{"noReply", true}});
  const std::string sid = connect_live();
  send(sid);
  ASSERT_TRUE(eventually([&] {
    for (auto& e : named("session://state"))
      if (e.payload["lastError"].is_object()) return true;
    return false;
  }));
  Json error;
  for (auto& e : named("session://state"))
    if (e.payload["lastError"].is_object()) error = e.payload["lastError"];
  EXPECT_EQ(error.value("code", ""), "AGENT_CRASHED");
  EXPECT_EQ(error.value("message", ""), "Agent process exited (code 137)");
  // Neither this nor the checks below wait. They rely on the partial reply, the marker and the
  // lease being written before the state event with the error goes out. The two chunks must have
  // become one message.
  EXPECT_TRUE(journal_has(sid, "assistant", "Half of the answer"));
  EXPECT_TRUE(journal_has(sid, "tool", "turn_cancelled|agent_exit"));
  auto lease = turn_lease::load(sid);
  ASSERT_TRUE(lease);
  // A crash leaves the lease behind as interrupted, unlike a turn that ends in order, whose lease
  // is gone.
  EXPECT_EQ(lease->status, turn_lease::Status::Interrupted);
  EXPECT_TRUE(named("session://turn_error").empty());
  EXPECT_EQ(manager->live_state_payload().value("state", ""), "disconnected");
}

// An agent that ends a reply at its output limit, at its limit of requests or in a refusal: the
// reply is kept, the reason is marked under it (saved and told to the page), and the chat is
// ready for the next message; an ordinary end marks nothing.
TEST_F(LifecycleRouterTest, AReplyEndedByTheAgentsOwnLimitOrRefusalIsMarkedWithItsReason) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"max_tokens", true}, {"end_turn", false}, {"max_turn_requests", true}, {"refusal", true}};
  // One chat, one turn per case in this order: each handler answers one prompt.
  Json handlers = Json::array();
  // With "times" at 1 a handler is used up by its prompt, so the next message of the same chat
  // reaches the next stop reason.
  for (const auto& [stop, marked] : cases)
    handlers.push_back({{"method", "session/prompt"},
                        {"times", 1},
                        {"steps", Json::array({{{"chunks", {"Cut at ", stop}}}})},
                        {"result", {{"stopReason", stop}}}});
  standin.write_scenario({{"handlers", handlers}});
  const std::string sid = connect_live();
  for (const auto& [stop, marked] : cases) {
    SCOPED_TRACE(stop);
    send(sid, "go on");
    // The record is ready under the turn's lock; the lease is cleared and the page told once the
    // lock is let go: the end is waited for whole.
    const auto told = [&] {
      // Events pile up over all the turns of this chat. An earlier marker cannot be mistaken for
      // the current one, because each case has its own reason, and the reply text carries that
      // reason too.
      for (auto& e : named("session://turn_marker"))
        if (e.payload.value("reason", "") == stop) return true;
      return false;
    };
    ASSERT_TRUE(eventually([&] {
      return journal_has(sid, "assistant", "Cut at " + stop) &&
             manager->live_state_payload().value("state", "") == "ready" &&
             !turn_lease::load(sid) &&
             (!marked || (told() && journal_has(sid, "tool", "turn_cancelled|" + stop)));
    }));
    EXPECT_EQ(journal_has(sid, "tool", "turn_cancelled|" + stop), marked);
    EXPECT_EQ(told(), marked);
    EXPECT_FALSE(turn_lease::load(sid)) << "the turn ended: nothing is left to resume";
  }
}

TEST_F(LifecycleRouterTest, QuotaAnswerToThePromptFailsTheTurnWithTheQuotaCode) {
  // There are no steps: the agent answers the prompt at once with a JSON-RPC error, and the code
  // told to the page has to come from that answer.
  prompt_steps(
      Json::array(),
      {{"error",
        {{"code", -32000}, {"message", "quota exceeded: you have used all the included usage"}}}});
  const std::string sid = connect_live();
  send(sid);
  ASSERT_TRUE(eventually([&] { return seen("session://turn_error"); }));
  const auto failure = named("session://turn_error").front().payload;
  EXPECT_EQ(failure.value("code", ""), "QUOTA_EXCEEDED");
  // The error must be saved with the same text the page was told. The default "-" keeps an event
  // without content from matching an empty row.
  bool journaled = false;
  for (const auto& m : journal(sid))
    journaled = journaled || (m.is_error && m.content == failure.value("content", "-"));
  EXPECT_TRUE(journaled);
  // The turn ended in its error: the next connect does not take it for a turn the app's exit cut
  // short.
  EXPECT_EQ(turn_interrupt::heal_after_unclean_exit(sid), std::nullopt);
  EXPECT_FALSE(journal_has(sid, "tool", "turn_cancelled|host_exit"));
}

TEST_F(LifecycleRouterTest, HopelessRetryFailsTheTurnOnceAndEndsThePromptRequest) {
  // The long sleep and the missing reply mean that the agent does not end this turn itself within
  // the waits below; the end has to come from the session manager when the agent reports that it
  // gave up.
  prompt_steps(
      Json::array(
          {{{"chunk", "Trying"}},
           {{"retry", {{"attempt", 2}, {"max_retries", 40}, {"type", "retrying"}}}},
           {{"retry", {{"attempt", 3}, {"type", "gave_up"}, {"reason", "connection refused"}}}},
           {{"retry", {{"attempt", 4}, {"type", "gave_up"}}}},
           {{"sleep", 30}}}),
      {{"noReply", true}});
  const std::string sid = connect_live();
  send(sid);
  // All three retry events must be there before they are indexed below.
  ASSERT_TRUE(eventually([&] { return named("session://retry").size() >= 3; }));
  const auto retries = named("session://retry");
  // The agent announces 40 retries and the page is told 15: the number is capped. Only the first
  // "gave_up" aborts the turn. The second arrives when that is already under way and is told with
  // aborting false, which is why a single turn_error is expected.
  EXPECT_EQ(retries[0].payload["maxRetries"], 15);
  EXPECT_FALSE(retries[0].payload["aborting"].get<bool>());
  EXPECT_TRUE(retries[1].payload["aborting"].get<bool>());
  EXPECT_FALSE(retries[2].payload["aborting"].get<bool>());
  ASSERT_TRUE(eventually([&] { return seen("session://turn_error"); }));
  EXPECT_EQ(named("session://turn_error").size(), 1u);
  EXPECT_EQ(named("session://turn_error").front().payload.value("code", ""), "NETWORK_PROVIDER");
  // The prompt request ended at once and the agent was told to stop the turn.
  EXPECT_TRUE(eventually(
      [&] { return !manager->with_live([](auto& l) { return l && l->prompt_in_flight; }); }));
  EXPECT_TRUE(eventually([&] {
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == "session/cancel") return true;
    return false;
  }));
}

TEST_F(LifecycleRouterTest, TurnGoesOnInTheBackgroundAndItsAgentIsParkedAtTheEnd) {
  // The pause of 0.6 seconds is the time in which the test moves the session off the screen,
  // between the two parts of one reply.
  prompt_steps(Json::array({{{"chunk", "First part."}},
                            {{"sleep", 0.6}},
                            {{"chunks", {" Second", " part."}}, {"chunkInterval", 0.05}}}));
  const std::string sid = connect_live();
  send(sid);
  // The slot is vacated only once the first part is saved, so the move happens in the middle of
  // the reply and not before it.
  ASSERT_TRUE(eventually([&] { return journal_has(sid, "assistant", "First part."); }));
  ASSERT_TRUE(manager->vacate_live_slot(app));
  ASSERT_TRUE(manager->in_background(sid));

  ASSERT_TRUE(eventually([&] { return is_parked(sid); }));
  // An exact match on the whole text: what arrived in the background must continue the message
  // begun on screen, not start a second one.
  EXPECT_TRUE(journal_has(sid, "assistant", "First part. Second part."));
  // The ready announcement follows the parking.
  EXPECT_TRUE(eventually([&] {
    for (auto& e : named("session://runtime"))
      if (e.payload.value("sessionId", "") == sid && e.payload.value("state", "") == "ready")
        return true;
    return false;
  }));
  EXPECT_FALSE(turn_lease::load(sid));
}

TEST_F(LifecycleRouterTest, ABackgroundRoundTellsTheLiveSessionNothingAndStatesKeepTheirOrder) {
  prompt_steps(Json::array({{{"chunks", {"One", " two", " three."}}, {"chunkInterval", 0.02}},
                            {{"toolCall", {{"toolCallId", "t1"}, {"title", "Read"}}}},
                            {{"toolCallUpdate", {{"status", "completed"}}}},
                            {{"usage", {{"inputTokens", 10}, {"outputTokens", 5}}}},
                            {{"chunks", {" Four", " five."}}, {"chunkInterval", 0.02}}}));
  const std::string other = connect_live("k2");
  // Setting no live record hands back the one that was there. So the k2 session goes to the
  // background while idle, and k1 takes the live slot before the round starts.
  auto record = manager->set_live_record(std::nullopt);
  ASSERT_TRUE(record);
  (void)manager->put_background(std::move(*record));
  const std::string live = connect_live("k1");
  // The page has the live session's state (once its agent told its model); the background round
  // changes nothing of it.
  (void)eventually([&] { return manager->live_state_payload()["modelId"].is_string(); }, 3s);
  // Tells the live state once more as a baseline. State events counted from here on could come
  // only from a change in the live session, and none is expected.
  emit_state_event(app, core::events::kSessionState, manager->live_state());
  const auto before = named("session://state").size();
  send(other);
  ASSERT_TRUE(eventually([&] { return is_parked(other); }));
  ASSERT_TRUE(eventually([&] {
    for (auto& e : named("session://runtime"))
      if (e.payload.value("sessionId", "") == other && e.payload.value("state", "") == "ready")
        return true;
    return false;
  }));
  const auto states = named("session://state");
  // The payload texts are collected, not just counted, so a failure prints what was told.
  std::vector<std::string> told;
  for (std::size_t i = before; i < states.size(); ++i) told.push_back(states[i].payload_text());
  EXPECT_EQ(told, std::vector<std::string>{})
      << "the live session " << live << " did not change from "
      << (before > 0 ? states[before - 1].payload_text() : std::string());
  // No state event repeats the one told before it for the same session, and each keeps the
  // order of the state payload's keys.
  std::map<std::string, std::string> last;
  // The first event of a session is compared with an empty string and passes. The event name is
  // part of the comparison, so the same payload told once as state and once as runtime is no
  // repeat.
  for (auto& e : snapshot()) {
    if (e.name != "session://state" && e.name != "session://runtime") continue;
    const std::string text = e.payload_text();
    // The order is checked on the raw text because a parsed JSON object need not keep it. A
    // missing "state" key gives npos, the largest value, and fails the second check.
    EXPECT_TRUE(text.starts_with(R"({"sessionId":)")) << text;
    EXPECT_LT(text.find(R"("state":)"), text.find(R"("backend":)")) << text;
    auto& previous = last[e.payload.value("sessionId", "")];
    EXPECT_NE(previous, e.name + text) << "told twice";
    previous = e.name + text;
  }
}

TEST_F(LifecycleRouterTest, RecyclingWhileStreamingBooksTheTurnAsCancelled) {
  prompt_steps(Json::array({{{"chunk", "Working on it"}}, {{"sleep", 30}}}), {{"noReply", true}});
  const std::string sid = connect_live();
  send(sid);
  // Waits for the first streamed text, so that the recycling meets a turn in progress.
  ASSERT_TRUE(eventually([&] { return seen("session://stream"); }));
  run(manager->recycle_all_agents(app, "cli_upgrade"));

  ASSERT_TRUE(seen("session://agents_recycled"));
  EXPECT_EQ(named("session://agents_recycled").front().payload["killed"], 1);
  const auto markers = named("session://turn_marker");
  ASSERT_EQ(markers.size(), 1u);
  // The reason given to the recycling is passed on unchanged to the marker event and to the
  // journal row.
  EXPECT_EQ(markers.front().payload.value("reason", ""), "cli_upgrade");
  EXPECT_TRUE(journal_has(sid, "assistant", "Working on it"));
  EXPECT_TRUE(journal_has(sid, "tool", "turn_cancelled|cli_upgrade"));
  // The turn was ended on purpose, so no lease remains, whereas an agent's crash leaves an
  // interrupted one.
  EXPECT_FALSE(turn_lease::load(sid));
  EXPECT_EQ(manager->live_state_payload().value("state", ""), "disconnected");
}

TEST_F(LifecycleRouterTest, EndOfASharedProcessReachesEveryTenantParkedBackgroundAndLive) {
  // Each tenant has a stored session row, so its journal can be written and read, but no agent
  // behind it. The common process key is what ties it to the exit routed below.
  auto tenant = [&](TurnState state) {
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row);
    auto r = SessionRecord::for_row(row.value());
    r.process_key = "shared";
    r.state = state;
    return r;
  };
  auto busy = tenant(TurnState::Streaming);
  busy.prompt_in_flight = true;
  busy.streaming_message_id = "m-busy";
  busy.turn_id = "t-busy";
  const std::string busy_id = busy.session_id;
  // Text that was received but not yet saved. The exit must write it to the journal before the
  // turn is given up.
  road->owners().with(busy_id, [](TurnScratch& s) { s.pending_text = "Partial"; });
  auto gated = tenant(TurnState::Ready);
  // A ready session that still waits for an answer to a plan request. It has no reply to cut, yet
  // it must get a cancel marker, because that request died with the process.
  gated.pending_plan_request = 9;
  const std::string gated_id = gated.session_id;
  auto idle = tenant(TurnState::Ready);
  const std::string idle_id = idle.session_id;
  put_background(std::move(busy));
  put_background(std::move(gated));
  put_background(std::move(idle));
  ParkedAgent parked_entry;
  parked_entry.session_id = "p1";
  parked_entry.process_key = "shared";
  put_parked(std::move(parked_entry));
  auto live = tenant(TurnState::Ready);
  const std::string live_id = live.session_id;
  manager->set_live_record(std::move(live));

  // The exit is routed directly, with code 137, and run to its end, so the checks below need no
  // waiting.
  run(events::route_process_exited(road, app, "shared", {137}));

  EXPECT_TRUE(manager->background_ids().empty());
  EXPECT_FALSE(is_parked("p1"));
  EXPECT_TRUE(journal_has(busy_id, "assistant", "Partial"));
  EXPECT_TRUE(journal_has(busy_id, "tool", "turn_cancelled|agent_exit"));
  EXPECT_TRUE(journal_has(gated_id, "tool", "turn_cancelled|agent_exit"));
  // The idle tenant lost nothing: it is told that it is disconnected, but no marker is written.
  EXPECT_TRUE(journal(idle_id).empty());
  std::map<std::string, Json> runtime;
  // Later events overwrite earlier ones, so the map holds the last state told for each session.
  for (auto& e : named("session://runtime")) runtime[e.payload.value("sessionId", "")] = e.payload;
  for (const auto& id : {busy_id, gated_id, idle_id}) {
    EXPECT_EQ(runtime[id]["state"], "disconnected") << id;
    EXPECT_EQ(runtime[id]["lastError"]["message"], "Agent process exited (background, code 137)");
  }
  const auto invalidated = named("session://permissions_invalidated");
  // One event covers the whole process. Its list starts with the gated session; the busy one had
  // no open request.
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(invalidated.front().payload["reason"], "agent_exit");
  EXPECT_EQ(invalidated.front().payload["sessions"][0]["sessionId"], gated_id);
  const auto state = manager->live_state_payload();
  // The live session stays in its slot as disconnected, while the background ones were removed.
  // Its message also lacks the word "background".
  EXPECT_EQ(state["sessionId"], live_id);
  EXPECT_EQ(state["state"], "disconnected");
  EXPECT_EQ(state["lastError"]["message"], "Agent process exited (code 137)");
}

}  // namespace
}  // namespace vorrel::session_manager
