// A prompt the user stopped, against the stand-in agent: what the agent still sends for it reaches
// no turn, the next prompt goes out once it is answered, and an agent that never answers it has it
// given up once the bound after the stop has passed (by the process clock, which the tests move).
#include <cstdlib>
#include <future>
#include <map>

#include "acp_client/prompt.hpp"
#include "acp_client/replies.hpp"
#include "acp_client/session_open.hpp"
#include "acp_support.hpp"
#include "core/clock.hpp"

namespace vorrel::acp_client::test {
namespace {

struct StoppedPromptTest : testing::StandinTest {
  void TearDown() override { core::set_clock(nullptr); }
  std::string cwd() { return standin.root().string(); }

  // Starts a call on the runtime.
  template <class T>
  static std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime().executor(), std::move(task), boost::asio::use_future);
  }
  // The call's result once it is over, within `limit`. A call still waiting then fails the test
  // and has its agent killed, which ends every wait of the call, so that the test ends instead of
  // hanging until the suite's time-out.
  template <class T>
  static T within(std::future<T>& call, SpawnedAgent& agent, std::chrono::seconds limit = 20s) {
    if (call.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the call was not over within " << limit.count() << " s";
      run(kill_agent(agent.connection));
      if (call.wait_for(10s) != std::future_status::ready) std::abort();
    }
    return call.get();
  }
  template <class T>
  static T within(boost::asio::awaitable<T> task, SpawnedAgent& agent) {
    auto call = start(std::move(task));
    return within(call, agent);
  }
  // The stand-in agent with its session open.
  struct Opened {
    SpawnedAgent agent;
    std::string session;
  };
  Opened open_agent() {
    Opened o{spawn_standin(cwd()), {}};
    auto opened =
        within(handshake_and_open(o.agent.connection, std::nullopt, false, signed_out()), o.agent);
    if (!opened) throw std::runtime_error(opened.error().message);
    o.session = opened->session_id;
    return o;
  }

  // What the connection told, as text: each chunk's text, "done", tool calls, permission
  // requests and completions.
  static std::vector<std::string> told(const EventReceiver& events) {
    std::vector<std::string> out;
    while (auto e = events.recv_for(500ms)) {
      if (auto* c = e->as<events::MessageChunk>()) out.push_back(c->done ? "done" : c->text);
      if (auto* c = e->as<events::ToolCall>()) out.push_back("tool: " + c->tool_call_id);
      if (e->as<events::PermissionRequest>()) out.push_back("permission");
      if (auto* c = e->as<events::PromptComplete>()) out.push_back("complete: " + c->stop_reason);
    }
    return out;
  }

  // The user's stop as the session layer makes it: the prompts are marked over, then cancelled.
  static void stop(SpawnedAgent& agent, const std::string& session) {
    agent.connection->note_prompts_stopped(session);
    ASSERT_TRUE(within(write_line(agent.connection, session_cancel_message(session)), agent));
  }

  // The prompts as the agent heard and answered them, in the order it did: "asked: <text>" and
  // "answered: <text>".
  std::vector<std::string> prompts_heard() const {
    std::map<std::string, std::string> text_of;  // request id -> prompt text
    std::vector<std::string> out;
    for (const auto& r : standin.transcript()) {
      const auto& m = r.value("message", nlohmann::json());
      if (!m.is_object() || !m.contains("id")) continue;
      const std::string id = m["id"].dump();
      if (r["event"] == "recv" && m.value("method", "") == "session/prompt") {
        text_of[id] = m["params"]["prompt"][0].value("text", "");
        out.push_back("asked: " + text_of[id]);
      } else if (r["event"] == "send" && m.contains("result") && text_of.contains(id)) {
        out.push_back("answered: " + text_of[id]);
      }
    }
    return out;
  }
};

// The agent goes on after the cancel: a chunk, a tool call and a permission request of the stopped
// prompt come before its answer. None reaches the next turn; the request is answered cancelled
// without asking anyone; the next prompt reaches the agent only after the stopped one's answer.
TEST_F(StoppedPromptTest, WhatAStoppedPromptSendsBeforeItsAnswerReachesNoTurn) {
  standin.write_scenario(
      {{"reply", "Fresh reply"},
       {"handlers",
        {{{"method", "session/prompt"},
          {"times", 1},
          {"as", "first"},
          {"noReply", true},
          {"steps",
           {{{"chunk", "Before the stop"}, {"messageId", "m-old"}},
            {{"expect", "session/cancel"}},
            {{"chunk", " and after it"}, {"messageId", "m-old"}},
            {{"toolCall", {{"toolCallId", "late-tool"}, {"status", "in_progress"}}}},
            {{"permission", {{"toolCall", {{"toolCallId", "late-tool"}, {"title", "Write"}}}}},
             {"as", "perm"},
             {"timeout", 3}},
            {{"sleep", 0.2}},
            {{"respond", "first"}, {"result", {{"stopReason", "cancelled"}}}}}}}}}});
  auto [agent, session] = open_agent();
  auto first = start(prompt(agent.connection, session, "stopped"));
  ASSERT_TRUE(wait_event<events::MessageChunk>(agent.events));
  stop(agent, session);
  auto second = within(prompt(agent.connection, session, "again"), agent);
  EXPECT_TRUE(second) << second.error().message;
  EXPECT_TRUE(within(first, agent));
  EXPECT_EQ(told(agent.events),
            (std::vector<std::string>{"Fresh ", "reply", "done", "complete: end_turn"}));
  const auto answers = standin.events("answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["name"], "perm");
  EXPECT_EQ(answers[0]["result"]["outcome"]["outcome"], "cancelled");
  EXPECT_EQ(prompts_heard(), (std::vector<std::string>{"asked: stopped", "answered: stopped",
                                                       "asked: again", "answered: again"}));
  within(kill_agent(agent.connection), agent);
}

// The agent answers the stop at once while its stream runs on a moment, under the stopped reply's
// message id and under none: the next prompt goes out once that stream has gone quiet, and none
// of it reaches the next turn.
TEST_F(StoppedPromptTest, WhatAStoppedPromptSendsAfterItsAnswerReachesNoTurn) {
  standin.write_scenario(
      {{"reply", "Fresh reply"},
       {"handlers",
        {{{"method", "session/prompt"},
          {"times", 1},
          {"as", "first"},
          {"noReply", true},
          {"steps",
           {{{"chunk", "Before the stop"}, {"messageId", "m-old"}},
            {{"expect", "session/cancel"}},
            {{"respond", "first"}, {"result", {{"stopReason", "cancelled"}}}},
            {{"chunk", " streamed on"}, {"messageId", "m-old"}},
            {{"sleep", 0.1}},
            {{"update",
              {{"sessionUpdate", "agent_message_chunk"},
               {"content", {{"type", "text"}, {"text", " and on without an id"}}}}}},
            {{"sleep", 0.1}},
            {{"toolCall", {{"toolCallId", "late-tool"}, {"status", "in_progress"}}}},
            {{"sleep", 0.1}},
            {{"chunk", " to its end"}}}}}}}});
  auto [agent, session] = open_agent();
  auto first = start(prompt(agent.connection, session, "stopped"));
  ASSERT_TRUE(wait_event<events::MessageChunk>(agent.events));
  stop(agent, session);
  EXPECT_TRUE(within(first, agent));
  auto second = within(prompt(agent.connection, session, "again"), agent);
  EXPECT_TRUE(second) << second.error().message;
  EXPECT_EQ(told(agent.events),
            (std::vector<std::string>{"Fresh ", "reply", "done", "complete: end_turn"}));
  // by the agent's record: its whole stream of the stopped prompt came before the next prompt
  std::vector<std::string> order;
  for (const auto& r : standin.transcript()) {
    const auto& m = r.value("message", nlohmann::json());
    if (r["event"] == "recv" && m.value("method", "") == "session/prompt")
      order.push_back("asked: " + m["params"]["prompt"][0].value("text", ""));
    if (r["event"] == "send" && m.dump().find("to its end") != std::string::npos)
      order.push_back("the stream's end");
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"asked: stopped", "the stream's end", "asked: again"}));
  within(kill_agent(agent.connection), agent);
}

// An agent that never answers its stopped prompt holds the next one back only until the bound
// after the stop has passed, and only that one: a later prompt goes out at once. What it sends
// afterwards under the stopped reply's message id, or under no id at all (which may be either
// prompt's), reaches no turn; the next prompts' own replies do.
TEST_F(StoppedPromptTest, AStoppedPromptLeftUnansweredIsGivenUpOnceTheBoundHasPassed) {
  standin.write_scenario(
      {{"reply", "Third reply"},
       {"handlers",
        {{{"method", "session/prompt"},
          {"times", 1},
          {"as", "first"},
          {"noReply", true},
          {"steps",
           {{{"chunk", "Old reply"}, {"messageId", "m-old"}},
            {{"expect", "session/prompt"}, {"as", "second"}, {"noReply", true}},
            {{"chunk", " old tail"}, {"messageId", "m-old"}},
            {{"update",
              {{"sessionUpdate", "agent_message_chunk"},
               {"content", {{"type", "text"}, {"text", " tail without an id"}}}}}},
            {{"chunk", "New reply"}, {"messageId", "m-new"}},
            {{"respond", "second"}, {"result", {{"stopReason", "end_turn"}}}}}}}}}});
  auto [agent, session] = open_agent();
  const auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  const auto bound = agent.connection->timing.stopped_answer_limit;
  auto first = start(prompt(agent.connection, session, "stopped"));
  ASSERT_TRUE(wait_event<events::MessageChunk>(agent.events));
  stop(agent, session);
  auto second = start(prompt(agent.connection, session, "again"));
  clock->advance(bound - 1ms);
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(prompts_heard(), std::vector<std::string>{"asked: stopped"});
  clock->advance(1ms);
  const auto again = within(second, agent);
  EXPECT_TRUE(again) << again.error().message;
  // Given up, the stopped prompt is waited for no more: the send road restarts an agent whose
  // stopped prompt is still waited for past the bound.
  EXPECT_TRUE(within(await_stopped_answer(agent.connection, session), agent));
  // The clock stands still from here: a prompt that waited for the stopped one again would
  // never go out.
  const auto third = within(prompt(agent.connection, session, "third"), agent);
  EXPECT_TRUE(third) << third.error().message;
  EXPECT_EQ(told(agent.events),
            (std::vector<std::string>{"New reply", "done", "complete: end_turn", "Third ", "reply",
                                      "done", "complete: end_turn"}));
  EXPECT_EQ(prompts_heard(),
            (std::vector<std::string>{"asked: stopped", "asked: again", "answered: again",
                                      "asked: third", "answered: third"}));
  within(kill_agent(agent.connection), agent);
  EXPECT_FALSE(within(first, agent));  // the agent stopped without answering it
}

// An agent replays a session's history while it loads it, before its answer. None of the replay
// is told: were it, what still waited in the event queue once the load was answered would be
// taken for the next turn's. What it sends once the load is answered is told again.
TEST_F(StoppedPromptTest, WhatAnAgentReplaysWhileLoadingASessionReachesNoTurn) {
  standin.write_scenario(
      {{"reply", "Fresh reply"},
       {"loadReplay",
        {{{"sessionUpdate", "user_message_chunk"},
          {"content", {{"type", "text"}, {"text", "an old question"}}}},
         {{"sessionUpdate", "agent_message_chunk"},
          {"content", {{"type", "text"}, {"text", "an old answer"}}}},
         {{"sessionUpdate", "agent_message_chunk"},
          {"messageId", "m-old"},
          {"content", {{"type", "text"}, {"text", " with its tail"}}}},
         {{"sessionUpdate", "tool_call"}, {"toolCallId", "old-tool"}, {"status", "completed"}}}}});
  auto agent = spawn_standin(cwd());
  auto opened = within(
      handshake_and_open(agent.connection, std::string("s-earlier"), false, signed_out()), agent);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->resumed);
  auto next = within(prompt(agent.connection, opened->session_id, "again"), agent);
  EXPECT_TRUE(next) << next.error().message;
  EXPECT_EQ(told(agent.events),
            (std::vector<std::string>{"Fresh ", "reply", "done", "complete: end_turn"}));
  within(kill_agent(agent.connection), agent);
}

}  // namespace
}  // namespace vorrel::acp_client::test
