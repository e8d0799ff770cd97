// Healing at start-up of a turn a previous host left in flight: the host-exit marker, the
// interrupted lease with the tool the agent's own files show it waiting on, and a second run
// that changes nothing.
#include <fstream>

#include <gtest/gtest.h>

#include "session_manager/cli/session_dir.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/turn/interrupt_heal.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "store/sessions_index_patch.hpp"
#include "support/standin_env.hpp"

namespace vorrel::turn_interrupt {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each test lays out by hand what a dead host would leave behind, namely the journal, the lease
// and the agent's own files. It then calls the heal and reads the journal and the lease back from
// the store.
class HealTest : public vorrel::testing::StandinTest {
 protected:
  // A session whose journal ends with the user's message; with an agent session id in the index.
  std::string open_turn(std::optional<std::string> agent_session = std::nullopt) {
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row);
    // The function returns a value, so ASSERT_TRUE cannot be used in it. The throw ends the test
    // before the missing row is read.
    if (!row) throw std::runtime_error(row.error());
    if (agent_session) {
      store::SessionMetaPatch patch;
      patch.agent_session_id = agent_session;
      EXPECT_TRUE(store::patch_session_meta(row->id, patch));
    }
    // A journal that ends with a user's message is what an unanswered turn looks like; the heal
    // has something to close only because no end marker follows.
    store::ChatMessageStored user;
    user.id = "u1";
    user.role = "user";
    user.content = "run the tests";
    user.created_at = std::chrono::system_clock::now();
    EXPECT_TRUE(store::upsert_message(row->id, user));
    return row->id;
  }
  // The agent's session folder, with the two files written as given lines.
  void agent_files(const std::string& agent_session, const std::vector<std::string>& events,
                   const std::vector<std::string>& history) {
    // The project folder is a path in percent-encoded form, here /some/project. The tests never
    // pass it to the heal, which has to find the files by the agent session id from the index.
    const auto folder = store::agent_home_dir(store::load_settings().session_data_mode) /
                        "sessions" / "%2Fsome%2Fproject" / agent_session;
    fs::create_directories(folder);
    auto write = [&](const char* name, const std::vector<std::string>& lines) {
      // An empty list still creates the file, with nothing in it, so a test can tell an empty
      // history from an absent one.
      std::ofstream out(folder / name);
      for (const auto& line : lines) out << line << "\n";
    };
    write("events.jsonl", events);
    write("chat_history.jsonl", history);
  }
  std::vector<store::ChatMessageStored> journal(const std::string& id) {
    return store::load_messages(id);
  }
};

TEST_F(HealTest, ActiveLeaseGetsTheHostExitMarkerOnceAndAnInterruptedLease) {
  const std::string sid = open_turn();
  turn_lease::begin(sid, std::nullopt, "turn-1");
  auto marker = heal_after_unclean_exit(sid);
  ASSERT_TRUE(marker);
  auto messages = journal(sid);
  // The user's message and the marker: the heal adds exactly one row and returns its id.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back().id, *marker);
  EXPECT_EQ(messages.back().role, "tool");
  EXPECT_EQ(messages.back().content, "turn_cancelled|host_exit");
  EXPECT_EQ(messages.back().marker, "turn_cancelled");
  EXPECT_TRUE(messages.back().is_error);
  auto lease = turn_lease::load(sid);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->status, turn_lease::Status::Interrupted);
  EXPECT_EQ(lease->turn_id, "turn-1");
  // There is no agent session here, hence no files that could name a tool.
  EXPECT_FALSE(lease->pending_tool);

  // The marker now closes the journal, so a second start finds nothing to do and must not add a
  // third row.
  EXPECT_FALSE(heal_after_unclean_exit(sid));
  EXPECT_EQ(journal(sid).size(), 2u);
}

// The calls the turn left running end with it, where they stood: before the text that followed
// them and the marker; a finished call is left as it is.
TEST_F(HealTest, TheCallsTheTurnLeftRunningEndInPlaceBeforeTheMarker) {
  const std::string sid = open_turn();
  turn_lease::begin(sid, std::nullopt, "turn-1");
  const auto now = std::chrono::system_clock::now();
  // All rows get the same time, so the expected order rests on the order of insertion and not on
  // the clock.
  auto add = [&](std::string id, std::string role, std::string content) {
    store::ChatMessageStored m;
    m.id = std::move(id);
    m.role = std::move(role);
    m.content = std::move(content);
    if (m.role == "tool") m.marker = "tool_step";
    m.created_at = now;
    ASSERT_TRUE(store::upsert_message(sid, m));
  };
  add("a1", "assistant", "Starting the watcher");
  // The second field of the first line is the status, and only that may change. "in_progress" and
  // "pending" become "cancelled", while the kind, the title and the input line below stay as they
  // were.
  add("tool-w1", "tool", "tool_step|in_progress|execute|Watch the tests\ninput:npm test");
  add("tool-r1", "tool", "tool_step|completed|read|Read a file");
  add("tool-p1", "tool", "tool_step|pending|edit|Write notes");
  add("a2", "assistant", "Still watching");
  auto marker = heal_after_unclean_exit(sid);
  ASSERT_TRUE(marker);
  std::vector<std::string> rows;
  for (const auto& m : journal(sid)) rows.push_back(m.id + ": " + m.content);
  // Seven rows, the six from before plus the marker: the calls are rewritten under their own ids,
  // not added again at the end, so "a2" still follows them.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "u1: run the tests", "a1: Starting the watcher",
                      "tool-w1: tool_step|cancelled|execute|Watch the tests\ninput:npm test",
                      "tool-r1: tool_step|completed|read|Read a file",
                      "tool-p1: tool_step|cancelled|edit|Write notes", "a2: Still watching",
                      *marker + ": turn_cancelled|host_exit"}));
}

TEST_F(HealTest, ClosedJournalIsLeftAloneEvenWithAnActiveLease) {
  const std::string sid = open_turn();
  turn_lease::begin(sid, std::nullopt, "turn-1");
  store::ChatMessageStored end;
  end.id = "m2";
  end.role = "tool";
  // Role and content alone mark the turn as ended; the marker and error fields are left unset
  // here.
  end.content = "turn_cancelled|host_exit";
  end.created_at = std::chrono::system_clock::now();
  ASSERT_TRUE(store::upsert_message(sid, end));
  EXPECT_FALSE(heal_after_unclean_exit(sid));
  // The heal stops before it touches the lease, so a closed journal outweighs a lease that still
  // says Active.
  EXPECT_EQ(turn_lease::load(sid)->status, turn_lease::Status::Active);
}

TEST_F(HealTest, OpenToolCallOfTheAgentHistoryBecomesThePendingTool) {
  const std::string sid = open_turn("agent-7");
  turn_lease::begin(sid, "agent-7", "turn-1");
  // The two files name different calls: "c0" was started according to the events, and "c1" stands
  // unanswered in the history. The lease must end up with "c1".
  agent_files(
      "agent-7", {R"({"type":"tool_started","tool_name":"read","tool_call_id":"c0"})"},
      {R"({"role":"user","content":"run the tests"})",
       R"({"role":"assistant","tool_calls":[{"id":"c1","name":"bash","arguments":"{\"cmd\":\"make test\"}"}]})"});
  ASSERT_TRUE(heal_after_unclean_exit(sid));
  auto lease = turn_lease::load(sid);
  ASSERT_TRUE(lease && lease->pending_tool);
  // The arguments are JSON inside a JSON string and are parsed a second time: {"cmd":"make test"}
  // gives "make test". The history holds no title, so that field stays empty.
  EXPECT_EQ(*lease->pending_tool, (turn_lease::PendingTool{"c1", "bash", "", "make test"}));
}

TEST_F(HealTest, AnsweredToolAndBalancedPermissionsLeaveNoPendingTool) {
  const std::string sid = open_turn("agent-8");
  turn_lease::begin(sid, "agent-8", "turn-1");
  // Nothing is left open in either file: one permission was requested and one resolved, and the
  // call "c1" has a tool row with the same id.
  agent_files("agent-8",
              {R"({"type":"permission_requested","tool_name":"bash"})",
               R"({"type":"permission_resolved"})"},
              {R"({"type":"assistant","role":"other","tool_calls":[{"id":"c1","name":"bash"}]})",
               R"({"role":"tool","tool_call_id":"c1"})"});
  // The active lease alone is enough for a marker; the agent's files decide only whether a tool is
  // named with it.
  ASSERT_TRUE(heal_after_unclean_exit(sid));
  EXPECT_FALSE(turn_lease::load(sid)->pending_tool);
}

TEST_F(HealTest, AgentHistoryLinkedFromOutsideTheSessionsFolderIsNotRead) {
  const std::string sid = open_turn("agent-11");
  turn_lease::begin(sid, "agent-11", "turn-1");
  // Creates the folder and both files first; the history is then swapped for a link.
  agent_files("agent-11", {}, {});
  const auto sessions =
      store::agent_home_dir(store::load_settings().session_data_mode) / "sessions";
  const auto outside = sessions.parent_path() / "elsewhere.jsonl";
  {
    // The inner block closes the stream, so the line is on disk before the heal could read it.
    std::ofstream out(outside);
    out << R"({"role":"assistant","tool_calls":[{"id":"c1","name":"bash"}]})"
        << "\n";
  }
  const auto history = sessions / "%2Fsome%2Fproject" / "agent-11" / "chat_history.jsonl";
  // A link cannot be created under a name that is taken.
  fs::remove(history);
  fs::create_symlink(outside, history);
  ASSERT_TRUE(heal_after_unclean_exit(sid));
  // The linked file holds an unanswered call, which in a regular file would become the pending
  // tool as in the test above. Its absence shows that the link was not followed.
  EXPECT_FALSE(turn_lease::load(sid)->pending_tool);
}

TEST_F(HealTest, OpenPermissionWithoutALeaseWritesAnInterruptedOne) {
  const std::string sid = open_turn("agent-9");
  // Two requests and one answer leave one permission open. That is enough to heal the session
  // although no lease was ever begun, and a lease is written for it.
  agent_files("agent-9",
              {R"({"type":"permission_requested"})", R"({"type":"permission_resolved"})",
               R"({"type":"permission_requested"})"},
              {});
  ASSERT_TRUE(heal_after_unclean_exit(sid));
  auto lease = turn_lease::load(sid);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->status, turn_lease::Status::Interrupted);
  EXPECT_EQ(lease->phase, "permission_prompt");
  EXPECT_TRUE(lease->permission_pending);
  ASSERT_TRUE(lease->pending_tool);
  // The event names no tool, so a general name stands in and the call id stays empty.
  EXPECT_EQ(lease->pending_tool->tool_name, "tool");
  EXPECT_TRUE(lease->pending_tool->tool_call_id.empty());
}

TEST_F(HealTest, CompletedTurnInTheAgentEventsCountsAsNothingPending) {
  const std::string sid = open_turn("agent-10");
  // The permission was never resolved, but the turn completed after it, which cancels it out. With
  // no lease either, nothing is written and the user's message remains the only row.
  agent_files(
      "agent-10",
      {R"({"type":"permission_requested","tool_name":"bash"})", R"({"type":"turn_completed"})"},
      {});
  EXPECT_FALSE(heal_after_unclean_exit(sid));
  EXPECT_EQ(journal(sid).size(), 1u);
}

TEST(JsonStreamTest, ValuesAreReadUntilTheFirstThatFails) {
  // Values need no separator where their end is clear, as in [1,2]"s", but "12x" is no number and
  // yields nothing. A brace inside a string does not end the object, and a no-break space counts
  // as white space. After "not json" the valid {"b":2} is not reached, and an object cut off at
  // the end is dropped.
  struct Case {
    std::string text;
    std::vector<Json> values;
  };
  const Case cases[] = {
      {"", {}},
      {"  \n", {}},
      {"{\"a\":1}\n{\"b\":2}\n", {Json{{"a", 1}}, Json{{"b", 2}}}},
      {"{\"a\":1} {\"b\":\"}\"}", {Json{{"a", 1}}, Json{{"b", "}"}}}},
      {"{\"a\":1}\nnot json\n{\"b\":2}", {Json{{"a", 1}}}},
      {"1 true\u00a0null", {Json(1), Json(true), Json(nullptr)}},
      {"12x {\"a\":1}", {}},
      {"[1,2]\"s\"", {Json::array({1, 2}), Json("s")}},
      {"{\"a\":1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_stream(c.text), c.values) << c.text;
}

TEST(JsonStreamTest, PendingToolFromAnEvent) {
  // A name that is not a string, or an event that is not an object, gives no tool at all.
  EXPECT_FALSE(pending_tool_from_event(Json{{"tool_name", 3}}));
  EXPECT_FALSE(pending_tool_from_event(Json::array()));
  EXPECT_EQ(
      *pending_tool_from_event(Json{{"tool_name", "bash"}, {"toolCallId", "c2"}, {"title", "Run"}}),
      (turn_lease::PendingTool{"c2", "bash", "Run", ""}));
  // The second spelling of the id is used only when the first is absent. Here the first is present
  // with a number, so the id comes out empty and "c2" is not taken.
  EXPECT_EQ(pending_tool_from_event(
                Json{{"tool_name", "bash"}, {"tool_call_id", 5}, {"toolCallId", "c2"}})
                ->tool_call_id,
            "");
}

}  // namespace
}  // namespace vorrel::turn_interrupt
