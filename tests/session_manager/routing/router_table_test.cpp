// One table of agent events routed through the production event pump, each case once for a live
// and once for a background session: the journal rows it leaves and the events the page is told.
// No agent process runs; the clock is a manual one, so the first streamed text is told at once,
// what follows is coalesced until the turn ends and nothing depends on timing.
#include <functional>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "session_manager/pipe_agent.hpp"
#include "session_manager/road_fixture.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/failure.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::router_table {
namespace {

namespace ev = acp_client::events;
using acp_client::AgentEvent;
using nlohmann::json;

constexpr const char* kKey = "table";
constexpr const char* kAgentSession = "agent-table";

struct Row {
  std::string id;  // empty: any id
  std::string role;
  std::string content_prefix;
  bool is_error = false;
};

// What one placement leaves after the case: a told event whose payload holds `fields`.
struct Told {
  std::string name;
  json fields;
};

struct Case {
  const char* what;
  std::vector<AgentEvent::Payload> feed;
  std::vector<Row> rows;
  std::vector<Told> both, live, background;
  std::vector<std::string> never_live, never_background;
  // The record's state afterwards; a background record that is ready is parked.
  const char* state;
};

ev::ToolCall tool(std::string status) {
  return {
      "t1", "Read a file", "read", std::move(status),
      json{{"rawInput", {{"path", "/tmp/x.txt"}}},
           {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "x"}}}}}}}};
}

class RouterTable : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    core::set_clock(clock);
  }
  void TearDown() override {
    sender = {};
    RoadTest::TearDown();
    core::set_clock(nullptr);
  }
  void start_pump() { sender = pump(kKey); }
  std::optional<std::string> state_of(const std::string& sid) {
    std::optional<std::string> out;
    road->with_session(
        sid, [&](SessionRecord& r, TurnScratch&) { out = std::string(turn_state_word(r.state)); });
    if (!out && manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(sid); }))
      out = "parked";
    return out;
  }
  static bool holds(const json& payload, const json& fields) {
    for (auto& [key, value] : fields.items())
      if (!payload.contains(key) || payload[key] != value) return false;
    return true;
  }
  bool told(const std::string& sid, const Told& t) {
    for (auto& e : named(t.name))
      if (e.payload.value("sessionId", "") == sid && holds(e.payload, t.fields)) return true;
    return false;
  }

  // Returns once the pump has handled what was sent before: a usage report marked `mark` is told.
  void settled(const std::string& mark) {
    ASSERT_TRUE(sender.send(kAgentSession, ev::Usage{{.total_tokens = 1, .source = mark}}));
    ASSERT_TRUE(eventually([&] {
      for (auto& e : named("session://usage"))
        if (e.payload.value("source", "") == mark) return true;
      return false;
    }));
  }

  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  acp_client::EventSender sender;
};

TEST_F(RouterTable, EachEventKindLeavesItsRowsAndEventsLiveAndInTheBackground) {
  const Case cases[] = {
      {"a streamed reply and its completion",
       {ev::MessageChunk{"Hello ", "m-1"}, ev::MessageChunk{"world", "m-1"},
        ev::PromptComplete{"end_turn", true}},
       {{"m-1", "assistant", "Hello world"}},
       {{"session://stream", {{"text", "Hello "}, {"done", false}, {"kind", "assistant"}}},
        {"session://stream", {{"text", "world"}, {"done", true}, {"kind", "assistant"}}}},
       {{"session://state", {{"state", "ready"}}}},
       {{"session://runtime", {{"state", "ready"}}}},
       {"session://runtime"},
       {},
       "ready"},
      {"a tool that runs and finishes",
       {tool("in_progress"), tool("completed")},
       {{"tool-t1", "tool", "tool_step|completed|"}},
       {{"session://tool", {{"toolCallId", "t1"}, {"status", "completed"}}}},
       {{"session://tool", {{"status", "completed"}, {"output", "x"}}}},
       {},
       {},
       {},
       "streaming"},
      {"an agent error",
       {ev::Error{{acp_client::SessionErrorCode::NETWORK_PROVIDER, "upstream went away"}}},
       {{"m-1", "assistant", "**NETWORK_PROVIDER**", true}},
       {{"session://turn_error", {{"code", "NETWORK_PROVIDER"}, {"messageId", "m-1"}}}},
       {{"session://state", {{"state", "disconnected"}}}},
       {{"session://runtime", {{"state", "disconnected"}}}},
       {},
       {},
       "disconnected"},
      // The agent's reports go out as it made them, with the session and, for a retry, the
      // host's budget in place of the agent's.
      {"a retry the agent goes on with",
       {ev::RetryState{"overloaded", "529", 1, 40}},
       {},
       {{"session://retry",
         {{"attempt", 1},
          {"maxRetries", events::kProviderHostCap},
          {"reason", "overloaded"},
          {"status", "529"},
          {"aborting", false}}}},
       {},
       {},
       {},
       {},
       "streaming"},
      {"usage within the turn",
       {ev::Usage{{.total_tokens = 1200, .context_usage_pct = 7, .source = "agent"}}},
       {},
       {{"session://usage", {{"totalTokens", 1200}, {"percentage", 7}, {"source", "agent"}}}},
       {},
       {},
       {},
       {},
       "streaming"},
      {"a hook the agent ran",
       {ev::Hook{.kind = "hookExecution",
                 .event_name = "PreToolUse",
                 .message = "checked",
                 .tool_name = "Bash",
                 .ok = false,
                 .update = {{"eventName", "PreToolUse"}}}},
       {},
       {{"session://hook",
         {{"kind", "hookExecution"},
          {"eventName", "PreToolUse"},
          {"toolName", "Bash"},
          {"ok", false},
          {"detail", "checked"},
          {"update", {{"eventName", "PreToolUse"}}}}}},
       {},
       {},
       {},
       {},
       "streaming"},
      {"the agent's goal",
       {ev::Goal{{.goal_id = "g-1",
                  .current_deliverable_title = "Tests",
                  .completed_deliverables = 1,
                  .total_deliverables = 3,
                  .raw = {{"goalId", "g-1"}},
                  .verifying_completion = true}}},
       {},
       {{"session://goal",
         {{"goalId", "g-1"},
          {"currentDeliverableTitle", "Tests"},
          {"completedDeliverables", 1},
          {"totalDeliverables", 3},
          {"verifyingCompletion", true},
          {"update", {{"goalId", "g-1"}}}}}},
       {},
       {},
       {},
       {},
       "streaming"},
  };
  start_pump();
  for (const auto& c : cases) {
    for (bool background : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (background ? " (background)" : " (live)"));
      testing_support::PipeAgent agent;
      {
        std::lock_guard lock(mutex);
        events.clear();
      }
      const std::string sid = place_running_session(kKey, kAgentSession, background, agent.conn);
      for (const auto& payload : c.feed) ASSERT_TRUE(sender.send(kAgentSession, payload));
      // A turn that goes on: a usage notice after the case's events, told once every event
      // before it has been applied (the pump handles one event at a time).
      const std::string final_state =
          background && std::string(c.state) == "ready" ? "parked" : c.state;
      if (final_state == "streaming") {
        ASSERT_TRUE(sender.send(kAgentSession, ev::Usage{{.total_tokens = 1, .source = "fence"}}));
        ASSERT_TRUE(eventually([&] {
          for (auto& e : named("session://usage"))
            if (e.payload.value("source", "") == "fence") return true;
          return false;
        }));
      }
      ASSERT_TRUE(eventually([&] { return state_of(sid) == final_state; }))
          << "state " << state_of(sid).value_or("(gone)");

      // The state changes under the record's lock; the page is told once the step is over.
      auto heard = [&](const Told& t) { return eventually([&] { return told(sid, t); }, 5s); };
      for (const auto& t : c.both) EXPECT_TRUE(heard(t)) << t.name << " " << t.fields;
      for (const auto& t : background ? c.background : c.live)
        EXPECT_TRUE(heard(t)) << t.name << " " << t.fields;
      for (const auto& name : background ? c.never_background : c.never_live)
        EXPECT_TRUE(named(name).empty()) << name;
      if (!background) {
        EXPECT_TRUE(named("session://background_permission").empty());
      } else {
        // A background session's tool events keep no output or edit texts.
        for (auto& e : named("session://tool")) EXPECT_FALSE(e.payload.contains("output"));
      }

      const auto journal = store::load_messages(sid);
      for (const auto& row : c.rows) {
        const auto found = std::find_if(journal.begin(), journal.end(), [&](const auto& m) {
          return (row.id.empty() || m.id == row.id) && m.role == row.role &&
                 m.content.starts_with(row.content_prefix);
        });
        ASSERT_NE(found, journal.end()) << row.id << " " << row.content_prefix;
        EXPECT_EQ(found->is_error, row.is_error);
      }
      manager->set_live_record(std::nullopt);
      (void)manager->take_background(sid);
      manager->with_parked([&](ParkedAgents& p) { (void)p.remove(sid); });
    }
  }
}

// A tool call the agent leaves open when it ends its turn holds the turn for 90 s; then it is given
// up, and its card stays in the saved chat with the text of its last report, ended, and is told
// ended on the page.
TEST_F(RouterTable, AToolGivenUpAfterNinetySecondsKeepsItsRowEnded) {
  start_pump();
  testing_support::PipeAgent agent;
  const std::string sid = place_running_session(kKey, kAgentSession, false, agent.conn);
  ASSERT_TRUE(
      sender.send(kAgentSession, ev::ToolCall{"t7", "Build it", "execute", "in_progress",
                                              json{{"rawInput", {{"command", "make all"}}}}}));
  ASSERT_TRUE(sender.send(kAgentSession, ev::PromptComplete{"end_turn", true}));
  settled("deferred");
  EXPECT_EQ(state_of(sid), "streaming") << "the open call holds the turn";

  clock->advance(std::chrono::seconds(89));
  ASSERT_TRUE(sender.send(kAgentSession, ev::PromptComplete{"end_turn", true}));
  settled("at 89 s");
  EXPECT_EQ(state_of(sid), "streaming");

  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(sender.send(kAgentSession, ev::PromptComplete{"end_turn", true}));
  ASSERT_TRUE(eventually([&] { return state_of(sid) == "ready"; }));
  ASSERT_TRUE(store::journal_book::flush(sid));
  const auto journal = store::load_messages(sid);
  const auto kept =
      std::find_if(journal.begin(), journal.end(), [](const auto& m) { return m.id == "tool-t7"; });
  ASSERT_NE(kept, journal.end()) << store::messages_to_pretty_json(journal);
  EXPECT_EQ(kept->role, "tool");
  EXPECT_EQ(kept->marker, "tool_step");
  EXPECT_FALSE(kept->is_error);
  EXPECT_TRUE(kept->content.starts_with("tool_step|cancelled|")) << kept->content;
  EXPECT_NE(kept->content.find("make all"), std::string::npos) << kept->content;
  // The page hears of the end once the turn's lock is let go, which may follow the state.
  EXPECT_TRUE(eventually([&] {
    return told(sid, {"session://tool", {{"toolCallId", "t7"}, {"status", "cancelled"}}});
  }));
  // The ended card is the one the page last had of the call, its status changed; the output and
  // edit texts are not told again.
  std::vector<json> cards;
  for (auto& e : named("session://tool"))
    if (e.payload.value("toolCallId", "") == "t7") cards.push_back(e.payload);
  ASSERT_EQ(cards.size(), 2u);
  json expected = cards[0];
  expected["status"] = "cancelled";
  for (const char* text : {"output", "before", "after"}) expected.erase(text);
  EXPECT_EQ(cards[1], expected);
  EXPECT_EQ(cards[0].value("title", ""), "Build it");
  EXPECT_TRUE(cards[0].contains("input")) << cards[0].dump();
}

// A call is in the journal while it runs, where it began, so that a host that ends before the call
// does leaves its card there; its end replaces that row in place, between the text before it and
// the text after it, as the page showed it live.
TEST_F(RouterTable, ARunningCallIsInTheJournalWhereItBeganAndEndsThere) {
  start_pump();
  testing_support::PipeAgent agent;
  const std::string sid = place_running_session(kKey, kAgentSession, false, agent.conn);
  // The rows as "id: content's first line".
  auto rows = [&] {
    EXPECT_TRUE(store::journal_book::flush(sid));
    std::vector<std::string> out;
    for (const auto& m : store::load_messages(sid))
      out.push_back(m.id + ": " + m.content.substr(0, m.content.find('\n')));
    return out;
  };
  ASSERT_TRUE(sender.send(kAgentSession, ev::MessageChunk{"Before the call", "m-1"}));
  ASSERT_TRUE(sender.send(kAgentSession, tool("in_progress")));
  settled("running");
  EXPECT_EQ(rows(), (std::vector<std::string>{"m-1: Before the call",
                                              "tool-t1: tool_step|in_progress|read|Read a file"}));
  ASSERT_TRUE(sender.send(kAgentSession, ev::MessageChunk{"After it", "m-2"}));
  ASSERT_TRUE(sender.send(kAgentSession, tool("completed")));
  ASSERT_TRUE(sender.send(kAgentSession, ev::PromptComplete{"end_turn", true}));
  ASSERT_TRUE(eventually([&] { return state_of(sid) == "ready"; }));
  EXPECT_EQ(rows(), (std::vector<std::string>{"m-1: Before the call",
                                              "tool-t1: tool_step|completed|read|Read a file",
                                              "m-2: After it"}));
}

TEST_F(RouterTable, AnEditStepKeepsItsChangeInTheJournal) {
  start_pump();
  testing_support::PipeAgent agent;
  const std::string sid = place_running_session(kKey, kAgentSession, false, agent.conn);
  ASSERT_TRUE(sender.send(
      kAgentSession,
      ev::ToolCall{
          "e1", "Edit a.ts", "edit", "pending",
          json{{"rawInput",
                {{"path", "a.ts"}, {"old_string", "one\ntwo"}, {"new_string", "three"}}}}}));
  // the report that finishes the call carries only its status
  ASSERT_TRUE(sender.send(kAgentSession, ev::ToolCall{"e1", "", "", "completed", json::object()}));
  ASSERT_TRUE(sender.send(kAgentSession, ev::PromptComplete{"end_turn", true}));
  ASSERT_TRUE(eventually([&] { return state_of(sid) == "ready"; }));
  ASSERT_TRUE(store::journal_book::flush(sid));
  const auto journal = store::load_messages(sid);
  const auto kept =
      std::find_if(journal.begin(), journal.end(), [](const auto& m) { return m.id == "tool-e1"; });
  ASSERT_NE(kept, journal.end()) << store::messages_to_pretty_json(journal);
  EXPECT_NE(kept->content.find("\n\u0001before\none\ntwo\n\u0001after\nthree"), std::string::npos)
      << kept->content;
}

// The protocol's way: the call names its file in its locations, the update that finishes it
// carries the change as a diff and no locations. The saved card keeps the file and the change.
TEST_F(RouterTable, AnEditReportedAsADiffKeepsItsFileInTheJournal) {
  start_pump();
  testing_support::PipeAgent agent;
  const std::string sid = place_running_session(kKey, kAgentSession, false, agent.conn);
  ASSERT_TRUE(sender.send(
      kAgentSession,
      ev::ToolCall{"d1", "Edit notes.txt", "edit", "pending",
                   json::parse(R"({"locations":[{"path":"/p/notes.txt","line":2}]})")}));
  ASSERT_TRUE(sender.send(
      kAgentSession, ev::ToolCall{"d1", "", "", "completed",
                                  json::parse(R"({"content":[{"type":"diff","path":"/p/notes.txt",
                                   "oldText":"old line","newText":"new line"}]})")}));
  ASSERT_TRUE(sender.send(kAgentSession, ev::PromptComplete{"end_turn", true}));
  ASSERT_TRUE(eventually([&] { return state_of(sid) == "ready"; }));
  ASSERT_TRUE(store::journal_book::flush(sid));
  const auto journal = store::load_messages(sid);
  const auto kept =
      std::find_if(journal.begin(), journal.end(), [](const auto& m) { return m.id == "tool-d1"; });
  ASSERT_NE(kept, journal.end()) << store::messages_to_pretty_json(journal);
  EXPECT_TRUE(kept->content.starts_with("tool_step|completed|")) << kept->content;
  EXPECT_NE(kept->content.find("\n/p/notes.txt\n\u0001before\nold line\n\u0001after\nnew line"),
            std::string::npos)
      << kept->content;
}

}  // namespace
}  // namespace vorrel::session_manager::router_table
