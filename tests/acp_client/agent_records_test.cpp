// The agent's session updates are read once into the case of their kind: every kind the cases
// declare reaches its case, each key under each of its spellings reaches its member, an update
// that is not its kind's record is kept whole with the place it failed, and a chunk read from the
// line's tree is the case the chunk reader gives without it.
#include "acp_client/protocol/agent_records.hpp"

#include <gtest/gtest.h>

#include "acp_client/protocol/message.hpp"

namespace vorrel::acp_client::protocol {
namespace {

// Puts small JSON texts through read_session_update and checks which alternative of the update
// variant comes back, with the kind and marks read beside it. A member of the wrong type does not
// throw: the update arrives as OtherUpdate with the failing place in unreadable, while an unknown
// kind arrives there with unreadable empty. The last test sets the result against the chunk
// decode_line gives. Text that is not JSON throws in the parse, before the reader is reached.
SessionUpdate read(std::string_view text) {
  Json params = Json::parse(text);
  return read_session_update(params);
}

// The pointer only lets the compiler deduce the variant's alternatives and is never followed, so
// null will do. The fold runs the lambda once per alternative from left to right, which keeps
// index equal to what std::variant's index() returns.
template <class... C>
void each_declared_kind(std::variant<C...>*, auto&& visit) {
  std::size_t index = 0;
  (
      [&] {
        // Words of one case share its index, and a case without words still moves it on, so the
        // count stays in step with the variant.
        for (const auto word : UpdateKinds<C>::words) visit(word, index);
        ++index;
      }(),
      ...);
}

TEST(AgentRecords, EveryDeclaredKindReadsIntoItsCaseUnderEitherKey) {
  std::size_t kinds = 0;
  each_declared_kind(static_cast<UpdateCase*>(nullptr), [&](std::string_view word,
                                                            std::size_t index) {
    ++kinds;
    for (const char* key : {"sessionUpdate", "session_update"}) {
      const auto u = read(Json{{"sessionId", "s"}, {"update", {{key, word}}}}.dump());
      EXPECT_EQ(u.update.index(), index) << key << " " << word;
      EXPECT_EQ(u.kind, word);
      EXPECT_EQ(u.marks.session_id, "s");
      const bool content = std::ranges::find(kTurnContentKinds, word) != kTurnContentKinds.end();
      EXPECT_EQ(u.turn_content(), content) << word;
    }
  });
  // A word added to a case but to neither list, or to a list but to no case, makes the two sides
  // differ.
  EXPECT_EQ(kinds, kTurnContentKinds.size() + kStateKinds.size());
  // Past the declared kinds: the goal family, and anything else kept as it came.
  const auto goal = read(R"({"update":{"sessionUpdate":"goal_progress","goalId":"g"}})");
  ASSERT_TRUE(std::holds_alternative<GoalUpdate>(goal.update));
  EXPECT_TRUE(std::get<GoalUpdate>(goal.update).family);
  const auto other = read(R"({"update":{"sessionUpdate":"novel","x":1}})");
  ASSERT_TRUE(std::holds_alternative<OtherUpdate>(other.update));
  EXPECT_EQ(std::get<OtherUpdate>(other.update).update, Json::parse(R"({"sessionUpdate":"novel",
    "x":1})"));
  // Being empty tells an unknown kind from a known kind whose record could not be read.
  EXPECT_FALSE(std::get<OtherUpdate>(other.update).unreadable);
}

TEST(AgentRecords, EachSpellingOfAKeyReachesItsMember) {
  // The newer shape and the older one (the update's members beside the session's id).
  for (const char* shape : {R"({"%S":"s","update":{%U}})", R"({"%S":"s",%U})"}) {
    for (const char* session_key : {"sessionId", "session_id"}) {
      // Fills in the template: the older shape with session_id and the plan members gives
      // {"session_id":"s","sessionUpdate":"plan","plan_content":"p"}. A shape lacking either mark
      // would make replace throw.
      const auto line = [&](std::string update) {
        std::string out = shape;
        out.replace(out.find("%S"), 2, session_key);
        out.replace(out.find("%U"), 2, update);
        return out;
      };
      // The content object is there but empty, so the text has to come from the member beside it;
      // thought follows from the kind.
      const auto chunk = read(line(
          R"("session_update":"agent_thought_chunk","message_id":"m","content":{},"text":"t")"));
      ASSERT_TRUE(std::holds_alternative<StreamChunk>(chunk.update)) << line("");
      const auto& c = std::get<StreamChunk>(chunk.update);
      EXPECT_EQ(c.session_id, "s");
      EXPECT_EQ(c.text, "t");
      EXPECT_EQ(c.message_id, "m");
      EXPECT_TRUE(c.thought);
      EXPECT_EQ(chunk.marks.message_id, "m");

      const auto retry = read(line(R"("sessionUpdate":"retry_state","maxRetries":4,"status":"x")"));
      ASSERT_TRUE(std::holds_alternative<RetryStateUpdate>(retry.update));
      EXPECT_EQ(std::get<RetryStateUpdate>(retry.update).max_retries, 4u);
      EXPECT_EQ(std::get<RetryStateUpdate>(retry.update).status, "x");

      const auto plan = read(line(R"("sessionUpdate":"plan","plan_content":"p")"));
      ASSERT_TRUE(std::holds_alternative<PlanUpdate>(plan.update));
      EXPECT_EQ(std::get<PlanUpdate>(plan.update).plan_content, "p");
      // No entries were sent, and the member reads as an empty array, not null.
      EXPECT_EQ(std::get<PlanUpdate>(plan.update).entries, Json::array());

      const auto task = read(line(R"("sessionUpdate":"task_completed","taskSnapshot":{"taskId":"k"},
                       "toolCallId":"t")"));
      ASSERT_TRUE(std::holds_alternative<TaskSettledUpdate>(task.update));
      EXPECT_EQ(std::get<TaskSettledUpdate>(task.update).task_id, "k");
      EXPECT_EQ(task.marks.tool_call_id, "t");

      // One failed run out of two is enough to make ok false, "reason" supplies the message, and
      // an empty toolName counts as none.
      const auto hook = read(line(
          R"("sessionUpdate":"hook_execution","hookEventName":"Stop","toolName":"",
             "reason":"why","runs":[{"status":"ok"},{"status":"Failed: x"}])"));
      ASSERT_TRUE(std::holds_alternative<HookUpdate>(hook.update));
      const auto& h = std::get<HookUpdate>(hook.update);
      EXPECT_EQ(h.event_name, "Stop");
      EXPECT_EQ(h.message, "why");
      EXPECT_FALSE(h.tool_name);
      EXPECT_EQ(h.ok, false);
    }
  }
  // The context's size the params' `_meta` reports, under either key.
  for (const char* params : {R"({"_meta":{"totalTokens":12},"update":{"sessionUpdate":"novel"}})",
                             R"({"_meta":{"total_tokens":12},"sessionUpdate":"novel"})"})
    EXPECT_EQ(read(params).meta_total_tokens, Json(12)) << params;
  // A tool call's marks: its id beside the members or in `toolCall`; the update is its raw value.
  const auto call = read(
      R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t","title":"Run",
          "kind":"execute","status":"pending","rawInput":{"command":"ls"}}})");
  ASSERT_TRUE(std::holds_alternative<ToolCallUpdate>(call.update));
  const auto& t = std::get<ToolCallUpdate>(call.update);
  EXPECT_EQ(t.tool_call_id, "t");
  EXPECT_EQ(t.title, "Run");
  EXPECT_EQ(t.kind, "execute");
  EXPECT_EQ(t.status, "pending");
  EXPECT_EQ(t.update["rawInput"]["command"], "ls");
  EXPECT_EQ(call.marks.tool_call_id, "t");
  // Both places hold an id here, and the one inside toolCall wins: "in", not "beside".
  const auto marks = read_turn_marks(Json::parse(
      R"({"session_id":"s","messageId":"m","toolCallId":"beside","toolCall":{"toolCallId":"in"}})"));
  EXPECT_EQ(marks.session_id, "s");
  EXPECT_EQ(marks.message_id, "m");
  EXPECT_EQ(marks.tool_call_id, "in");
}

TEST(AgentRecords, AnUpdateNotOfItsKindsRecordIsKeptWithWhereItFailed) {
  // The second text is the path from the params down to the failing member, then the reason: a
  // title of 5 yields "update.title: expected a string".
  const struct {
    const char* params;
    const char* unreadable;
  } cases[] = {
      {R"({"update":{"sessionUpdate":"tool_call","toolCallId":"t","title":5}})",
       "update.title: expected a string"},
      {R"({"update":{"sessionUpdate":"agent_message_chunk","content":{"text":[]}}})",
       "update.content.text: expected a string"},
      {R"({"update":{"sessionUpdate":"retry_state","attempt":-2}})",
       "update.attempt: number out of range"},
      {R"({"update":{"sessionUpdate":"plan","content":{"text":"p"}}})",
       "update.content: expected a string"},
      {R"({"update":{"sessionUpdate":"agent_message_chunk","messageId":7}})",
       "update.messageId: expected a string"},
  };
  // A key is held to the type its own kind wants: content may be an object in a chunk but must be
  // a string in a plan. An attempt of -2 is a number, so it fails by range and not by type.
  for (const auto& c : cases) {
    const auto u = read(c.params);
    ASSERT_TRUE(std::holds_alternative<OtherUpdate>(u.update)) << c.params;
    const auto& other = std::get<OtherUpdate>(u.update);
    EXPECT_EQ(other.unreadable, c.unreadable) << c.params;
    // The whole update is compared, so the readable members beside the bad one must survive as
    // well.
    EXPECT_EQ(other.update, Json::parse(c.params)["update"]) << c.params;
  }
}

TEST(AgentRecords, AChunkReadFromItsTreeIsTheCaseTheChunkReaderGives) {
  for (
      const char* line : {
          R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","messageId":"m1","content":{"type":"text","text":"hello \u00e9"}}}})",
          R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"pondering"}}}})",
          R"({"method":"session/update","jsonrpc":"2.0","params":{"update":{"content":{"text":"x","type":"text"},"sessionUpdate":"agent_message_chunk"},"sessionId":"s2"}})",
      }) {
    // This chunk is the reference. The three lines cover both kinds, a message id present and
    // absent, an escaped character and a changed member order.
    const auto fast = decode_line(line);
    ASSERT_TRUE(fast && fast->chunk) << line;
    auto tree = decode_tree_line(line);
    // No chunk may be set here, which shows that the line went through the tree and not through
    // the chunk reader again.
    ASSERT_TRUE(tree && !tree->chunk) << line;
    const auto u = read_session_update(tree->message["params"]);
    ASSERT_TRUE(std::holds_alternative<StreamChunk>(u.update)) << line;
    const auto& c = std::get<StreamChunk>(u.update);
    EXPECT_EQ(c.session_id, fast->chunk->session_id) << line;
    EXPECT_EQ(c.text, fast->chunk->text) << line;
    // A missing message id must be missing on both sides, as in the second and third lines.
    EXPECT_EQ(c.message_id, fast->chunk->message_id) << line;
    EXPECT_EQ(c.thought, fast->chunk->thought) << line;
  }
}

}  // namespace
}  // namespace vorrel::acp_client::protocol
