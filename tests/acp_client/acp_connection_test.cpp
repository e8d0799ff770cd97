// The client against the stand-in agent over pipes: framing, ids, the agent's requests, the
// end of the process, a wedged agent, session open chains and a prompt turn.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "acp_client/handshake.hpp"
#include "acp_client/prompt.hpp"
#include "acp_client/protocol/requests.hpp"
#include "acp_client/replies.hpp"
#include "acp_client/session_open.hpp"
#include "acp_support.hpp"
#include "core/clock.hpp"

namespace vorrel::acp_client::test {
namespace {

// Helpers that read the agent's own record of what reached it, so the tests check the bytes on the
// pipe and not what the client believes it sent.
struct AcpConnectionTest : testing::StandinTest {
  std::string cwd() { return standin.root().string(); }
  // Each entry has the raw text under "line" and its parsed form under "message".
  std::vector<Json> recv_lines() {
    std::vector<Json> out;
    for (auto& r : standin.events("recv")) out.push_back(r);
    return out;
  }
  // Without a window the connection keeps its default timing.
  std::vector<std::string> told_over_two_prompts(
      std::optional<std::chrono::milliseconds> fallback_window = std::nullopt);
  // Replies have no method and are left out, so the result is the sequence of requests and
  // notifications in the order they arrived.
  std::vector<std::string> methods_received() {
    std::vector<std::string> out;
    for (auto& m : standin.received_messages())
      if (m.contains("method")) out.push_back(m["method"]);
    return out;
  }
};

TEST_F(AcpConnectionTest, InitializeLineIsExactAndIdsCountFromOne) {
  standin.write_scenario(Json::object());
  auto agent = spawn_standin(cwd());
  AccountHooks signed_in;
  // Having a token is what makes the handshake send authenticate. The tests that use signed_out()
  // go from initialize straight to opening the session.
  signed_in.read_cli_profile = [] { return CliProfile{"tok", std::nullopt}; };
  auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_in));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_FALSE(opened->resumed);
  auto lines = recv_lines();
  ASSERT_GE(lines.size(), 3u);
  // The raw line is compared as text, so a change in member order or spacing fails here as well as
  // a changed value.
  EXPECT_EQ(
      lines[0]["line"],
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"meta":{"zentari/bashOutputNoColor":true,"zentari/incrementalBashOutput":true}},"clientInfo":{"name":"vorrel-app","version":"0.1.0"},"protocolVersion":1}})");
  EXPECT_EQ(
      lines[1]["line"],
      R"({"id":2,"jsonrpc":"2.0","method":"authenticate","params":{"methodId":"cached_token"}})");
  // All requests draw from one counter, whatever their method: initialize took 1 and authenticate
  // 2.
  EXPECT_EQ(lines[2]["message"]["id"], 3);
  EXPECT_EQ(lines[2]["message"]["method"], "session/new");
  // The connection must know the session by the time the open returns; the event below tells the
  // same id to listeners.
  EXPECT_EQ(agent.connection->current_session_id(), opened->session_id);
  auto info = wait_event<events::SessionInfo>(agent.events);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->as<events::SessionInfo>()->agent_session_id, opened->session_id);
  run(kill_agent(agent.connection));
}

TEST_F(AcpConnectionTest, AgentRequestsAreAnsweredUnderTheIdTheyCameWith) {
  // After initialize the agent sends five requests of its own, with numeric and string ids, and
  // then an error response to id 999, which the client never used.
  standin.write_scenario(
      {{"steps",
        {{{"expect", "initialize"}},
         {{"request", "x/unknown"}, {"id", "abc-7"}, {"as", "unknown"}},
         {{"request", "x/decimal"}, {"id", "string"}, {"as", "decimal"}},
         {{"askUser", {{"questions", Json::array()}}}, {"id", 41}, {"as", "ask"}},
         {{"askUser", {{"questions", Json::array()}}},
          {"method", "zentari/ask_user_question"},
          {"id", "q-9"},
          {"as", "ask2"}},
         {{"permission", Json::object()}, {"id", "perm-1"}, {"as", "perm"}},
         {{"send",
           {{"jsonrpc", "2.0"},
            {"id", 999},
            {"error", {{"code", -32000}, {"message", "late"}}}}}}}}});
  auto agent = spawn_standin(cwd());
  auto init = run(initialize_agent(agent.connection, signed_out()));
  ASSERT_TRUE(init) << init.error().message;
  auto perm = wait_event<events::PermissionRequest>(agent.events);
  ASSERT_TRUE(perm);
  EXPECT_EQ(perm->as<events::PermissionRequest>()->rpc_id, "perm-1");
  // A permission request is not answered by the connection itself. It waits for this call, which
  // needs the id exactly as the event carried it.
  auto replied = run(reply_permission(agent.connection,
                                      perm->as<events::PermissionRequest>()->rpc_id, "allow_once"));
  ASSERT_TRUE(replied) << replied.error();
  auto late = wait_event<events::Error>(agent.events);
  ASSERT_TRUE(late);
  // A response that matches no waiting request is not dropped when it holds an error; it comes out
  // as an Error event.
  EXPECT_EQ(late->as<events::Error>()->error.message, "late (code -32000)");

  std::map<std::string, std::string> lines;
  // An entry with an id but no method is a reply. The key is the dumped id, which keeps the quotes
  // of a string, so the number 41 and the string "41" would be two different entries.
  for (auto& r : standin.events("recv"))
    if (r["message"].is_object() && r["message"].contains("id") && !r["message"].contains("method"))
      lines[r["message"]["id"].dump()] = r["line"];
  EXPECT_EQ(
      lines["\"abc-7\""],
      R"({"error":{"code":-32601,"message":"Method not found: x/unknown"},"id":"abc-7","jsonrpc":"2.0"})");
  ASSERT_EQ(lines.size(), 5u);
  // Apart from the permission answer, the only error a reply may carry is "method not found".
  for (auto& [id, line] : lines) {
    if (id != "\"abc-7\"" && id != "\"perm-1\"" && Json::parse(line).contains("error")) {
      EXPECT_EQ(Json::parse(line)["error"]["code"], -32601) << line;
    }
  }
  // Both spellings of the question request get the same cancelled outcome, each under its own id.
  EXPECT_EQ(lines["41"], R"({"id":41,"jsonrpc":"2.0","result":{"outcome":"cancelled"}})");
  EXPECT_EQ(lines["\"q-9\""], R"({"id":"q-9","jsonrpc":"2.0","result":{"outcome":"cancelled"}})");
  EXPECT_EQ(
      lines["\"perm-1\""],
      R"({"id":"perm-1","jsonrpc":"2.0","result":{"outcome":{"optionId":"allow_once","outcome":"selected"}}})");
  // The decimal string id is echoed as the string it came as.
  bool decimal_string_echoed = false;
  // The id is found by elimination: it is a string, was answered with an error, and is not the
  // other unknown request.
  for (auto& [id, line] : lines)
    if (Json::parse(id).is_string() && Json::parse(line).contains("error") && id != "\"abc-7\"")
      decimal_string_echoed = true;
  EXPECT_TRUE(decimal_string_echoed);
  run(kill_agent(agent.connection));
}

TEST_F(AcpConnectionTest, ProcessEndFailsWaitersWithTheStderrTailAndReportsStatus) {
  Json lines = Json::array();
  for (int i = 1; i <= 41; ++i) lines.push_back("line " + std::to_string(i));
  lines.push_back("    ");
  // The request is never answered, so only the end of the process can finish it. The pause before
  // the exit gives the client time to read stderr first.
  standin.write_scenario({{"steps",
                           {{{"expect", "session/new"}, {"noReply", true}},
                            {{"stderr", lines}},
                            {{"sleep", 0.5}},
                            {{"exit", 3}}}}});
  auto agent = spawn_standin(cwd());
  // The 30-second limit is far longer than the scenario, so the failure has to come from the
  // closed stream and not from the timer.
  auto reply = run(request_with_timeout(agent.connection, "session/new", Json::object(), 30));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Agent stream closed (EOF); stderr: line 2 | line 3 | "))
      << reply.error();
  EXPECT_TRUE(reply.error().ends_with(" | line 41")) << reply.error();
  std::vector<AgentEvent> seen;
  // The events passed over while waiting are collected in seen, so the count below covers only
  // stderr lines told before the exit event.
  auto exited = wait_event<events::ProcessExited>(agent.events, &seen);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->as<events::ProcessExited>()->code, 3);
  EXPECT_FALSE(exited->session_id);
  int stderr_events = 0;
  for (auto& e : seen) stderr_events += e.as<events::Stderr>() != nullptr;
  EXPECT_EQ(stderr_events, 41);
  // A request made after the end fails with a different text, which says that it found the stream
  // already closed, and still carries the tail.
  auto dead = run(request_with_timeout(agent.connection, "session/new", Json::object(), 5));
  ASSERT_FALSE(dead);
  EXPECT_TRUE(
      dead.error().starts_with("agent stdout closed before session/new; process dead; stderr: "))
      << dead.error();
}

TEST_F(AcpConnectionTest, AnInitializeFailureNamesTheAgentsStderrOnce) {
  // Every case writes this same line to stderr, then pauses so that it has been read before the
  // exit or the error answer.
  const Json said = {{"stderr", "fatal: config.toml is broken at line 3"}};
  const Json settle = {{"sleep", 0.5}};
  struct Case {
    Json steps;
    std::string message;
  } cases[] = {
      // It dies before it answers: the failed request already names what it wrote.
      {{{{"expect", "initialize"}, {"noReply", true}}, said, settle, {{"exit", 3}}},
       "initialize: Agent stream closed (EOF); stderr: fatal: config.toml is broken at line 3"},
      // Dead before the request is sent.
      {{said, settle, {{"exit", 3}}},
       "initialize: agent stdout closed before initialize; process dead; stderr: fatal: "
       "config.toml is broken at line 3"},
      // It answers with an error of its own: the tail is added to it.
      {{{{"expect", "initialize"},
         {"steps", {said, settle}},
         {"error", {{"code", -32000}, {"message", "cannot start"}}}}},
       "initialize: cannot start (code -32000); stderr: fatal: config.toml is broken at line 3"},
  };
  for (const auto& c : cases) {
    standin.write_scenario({{"steps", c.steps}});
    auto agent = spawn_standin(cwd());
    // A scenario with no expect step runs as soon as the agent starts. Waiting for its exit makes
    // sure the request finds a dead process and does not race with it.
    if (!c.steps[0].contains("expect")) {
      ASSERT_TRUE(wait_event<events::ProcessExited>(agent.events)) << c.message;
    }
    auto init = run(initialize_agent(agent.connection, signed_out()));
    ASSERT_FALSE(init) << c.message;
    EXPECT_EQ(init.error().code, SessionErrorCode::AGENT_CRASHED) << c.message;
    // Full equality is what proves "once": a tail added by both the request and the handshake
    // would make the message longer.
    EXPECT_EQ(init.error().message, c.message);
    run(kill_agent(agent.connection));
  }
}

TEST_F(AcpConnectionTest, WedgedAgentTimesOutTheWriteAndIsKilledAndReaped) {
  // The agent answers initialize properly and only then stops reading, so the connection is
  // healthy until the prompt fills the pipe.
  standin.write_scenario(
      {{"steps", {{{"expect", "initialize"}}, {{"stopReading", true}}, {{"hang", true}}}}});
  auto agent = spawn_standin(cwd());
  ASSERT_TRUE(run(initialize_agent(agent.connection, signed_out())));
  auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  // The pid comes from the agent's own start record. It is taken while the process still runs,
  // because the checks below need it after the connection has let go of it.
  pid_t pid = starts.back()["pid"];
  // The default is checked before it is shortened, so the test stays quick without losing sight of
  // the real limit.
  EXPECT_EQ(Timing{}.write_limit, std::chrono::seconds(8));
  agent.connection->timing.write_limit = std::chrono::seconds(1);
  // Four MiB is far more than a pipe buffers, so the write has to block once the agent no longer
  // reads.
  auto turn = run(prompt(agent.connection, "s1", std::string(4 << 20, 'x')));
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().message,
            "write session/prompt failed: stdin write timeout after 1s (agent may be wedged)");
  EXPECT_FALSE(agent.connection->alive());
  // Signal 0 sends nothing and only asks whether the pid exists. A killed child that nobody waited
  // for would still be found, so ESRCH shows that it was reaped as well. errno is read next,
  // before another call can change it.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  auto exited = wait_event<events::ProcessExited>(agent.events);
  ASSERT_TRUE(exited);
  // A process ended by a signal has no exit code, so the field stays empty.
  EXPECT_FALSE(exited->as<events::ProcessExited>()->code);
}

TEST_F(AcpConnectionTest, OpenChainsFallBackToANewSession) {
  Json refuse = {{"code", -32000}, {"message", "nope"}};
  // methods is the full sequence expected on the pipe, so both a skipped attempt and an extra one
  // fail the case. Methods with no handler are left to the agent's default behaviour, which is how
  // the vendor fork succeeds in the second case.
  struct Case {
    std::string name;
    Json handlers;
    std::optional<std::string> resume;
    bool fork;
    std::vector<std::string> methods;
    bool resumed;
  } cases[] = {
      {"fork falls back twice",
       {{{"method", "session/fork"}, {"error", refuse}},
        {{"method", "_zentari/session/fork"}, {"error", refuse}}},
       "src-1",
       true,
       {"initialize", "session/fork", "_zentari/session/fork", "session/new"},
       false},
      {"fork answering the source id tries the vendor fork",
       {{{"method", "session/fork"}, {"result", {{"sessionId", "src-1"}}}}},
       "src-1",
       true,
       {"initialize", "session/fork", "_zentari/session/fork"},
       true},
      {"load falls back",
       {{{"method", "session/load"}, {"error", refuse}}},
       "old-1",
       false,
       {"initialize", "session/load", "session/new"},
       false},
      {"blank resume id opens fresh",
       Json::array(),
       "   ",
       false,
       {"initialize", "session/new"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record would otherwise still hold the previous case's messages, and methods_received()
    // would return both sequences.
    standin.clear_transcript();
    standin.write_scenario({{"handlers", c.handlers}});
    auto agent = spawn_standin(cwd());
    auto opened = run(handshake_and_open(agent.connection, c.resume, c.fork, signed_out()));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->resumed, c.resumed);
    // A fork that answers with the source's id has made no copy, so the client must not accept it;
    // otherwise two chats would write to one session.
    EXPECT_NE(opened->session_id, "src-1");
    EXPECT_EQ(methods_received(), c.methods);
    run(kill_agent(agent.connection));
  }
}

TEST_F(AcpConnectionTest, OpenFailuresCarryTheirTexts) {
  // The code -32000 alone does not decide the error kind: "login required" becomes AUTH_FAILED,
  // while "cannot start" in the initialize test stays AGENT_CRASHED. A result that is not an
  // object gives keys=None, and an object lists its keys sorted, so b and a are shown as a, b.
  struct Case {
    Json handler;
    SessionErrorCode code;
    std::string message;
  } cases[] = {
      {{{"method", "session/new"}, {"error", {{"code", -32000}, {"message", "login required"}}}},
       SessionErrorCode::AUTH_FAILED,
       "session/new: login required (code -32000)"},
      {{{"method", "session/new"}, {"result", Json::array()}},
       SessionErrorCode::AGENT_CRASHED,
       "session/new missing sessionId; keys=None"},
      {{{"method", "session/new"}, {"result", {{"b", 1}, {"a", 2}}}},
       SessionErrorCode::AGENT_CRASHED,
       R"(session/new missing sessionId; keys=Some(["a", "b"]))"},
  };
  for (const auto& c : cases) {
    standin.write_scenario({{"handlers", Json::array({c.handler})}});
    auto agent = spawn_standin(cwd());
    auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_out()));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, c.code);
    EXPECT_EQ(opened.error().message, c.message);
    run(kill_agent(agent.connection));
  }
  auto agent = spawn_standin(cwd());
  // The handshake is skipped on purpose: the folder is refused even on a connection that was never
  // initialized.
  auto bad = run(open_session(agent.connection, std::nullopt, "/no/such/dir", false));
  run(kill_agent(agent.connection));  // the process is this test's to end
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "project cwd is not a directory: /no/such/dir");
}

TEST_F(AcpConnectionTest, PromptStreamsChunksThenDoneChunkAndCompletion) {
  standin.write_scenario(Json::object());
  auto agent = spawn_standin(cwd());
  auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_out()));
  ASSERT_TRUE(opened);
  auto turn = run(prompt(agent.connection, opened->session_id, "hi"));
  ASSERT_TRUE(turn) << turn.error().message;
  std::vector<AgentEvent> seen;
  std::string text;
  int completes = 0;
  // Everything the reply brings (a late second completion included) arrives within the wait.
  while (auto e = agent.events.recv_for(500ms)) {
    seen.push_back(*e);
    // The done chunk is kept out of the text here because its own text is checked separately
    // below.
    if (auto* c = e->as<events::MessageChunk>(); c && !c->done) text += c->text;
    if (e->as<events::PromptComplete>()) ++completes;
  }
  EXPECT_EQ(text, "This is the vorrel stand-in. You said: hi");
  // One reply, one completion: the prompt's own, right after its done chunk, which follows every
  // streamed chunk.
  EXPECT_EQ(completes, 1);
  // The vector's size means "not found", and the assertion after the loop rejects it. The same
  // assertion makes sure that an event follows the done chunk, so reading done_at + 1 stays in
  // range.
  std::size_t done_at = seen.size();
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (auto* c = seen[i].as<events::MessageChunk>(); c && c->done) done_at = i;
  ASSERT_LT(done_at + 1, seen.size());
  EXPECT_EQ(seen[done_at].as<events::MessageChunk>()->text, "");
  EXPECT_TRUE(seen[done_at + 1].as<events::PromptComplete>());
  // Once the done chunk is out, no more text may follow, or a listener that has closed the message
  // would have to open it again.
  for (std::size_t i = done_at + 1; i < seen.size(); ++i)
    EXPECT_FALSE(seen[i].as<events::MessageChunk>() && !seen[i].as<events::MessageChunk>()->done);
  auto* last = seen.back().as<events::PromptComplete>();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->stop_reason, "end_turn");
  // This flag marks the completion that the prompt call itself reports, as opposed to one that
  // merely passes on the agent's notification.
  EXPECT_TRUE(last->from_response);
  EXPECT_EQ(seen.back().session_id, opened->session_id);
  run(kill_agent(agent.connection));
}

// The stand-in's held-prompt scenario played out: a first prompt left running, a second sent,
// both answered; what the connection told of text, done chunks and completions, in order.
std::vector<std::string> AcpConnectionTest::told_over_two_prompts(
    std::optional<std::chrono::milliseconds> fallback_window) {
  auto agent = spawn_standin(cwd());
  // The window has to be set before the first prompt starts, since the prompt depends on it.
  if (fallback_window) agent.connection->timing.fallback_window = *fallback_window;
  std::vector<std::string> told;
  auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_out()));
  // ASSERT macros return without a value and cannot be used in a function that returns one, so
  // this is an EXPECT and the branch below guards the use of opened.
  EXPECT_TRUE(opened);
  if (opened) {
    // The first prompt runs on the runtime's executor while this thread goes on. Running it with
    // run() would wait for an answer that the agent holds back until the second prompt.
    auto first = boost::asio::co_spawn(runtime().executor(),
                                       prompt(agent.connection, opened->session_id, "stopped"),
                                       boost::asio::use_future);
    // Without this wait the second prompt could reach the pipe first, and the roles of the two
    // would be swapped.
    standin.wait_for_events("recv", 3, 10s);  // initialize, session/new and the first prompt
    auto second = run(prompt(agent.connection, opened->session_id, "again"));
    EXPECT_TRUE(second) << second.error().message;
    // The older prompt still returns normally to its caller; it is only kept from announcing the
    // end of a turn.
    EXPECT_TRUE(first.get());
    while (auto e = agent.events.recv_for(500ms)) {
      // The suffix " (answer)" keeps a completion from the prompt's own reply apart from a
      // forwarded notice with the same stop reason.
      if (auto* c = e->as<events::MessageChunk>())
        told.push_back(c->done ? "done" : "text: " + c->text);
      if (auto* c = e->as<events::PromptComplete>())
        told.push_back("complete: " + c->stop_reason + (c->from_response ? " (answer)" : ""));
    }
  }
  run(kill_agent(agent.connection));
  return told;
}

// A prompt answered only after the next prompt of its session went out (the user stopped it and
// prompted again) ends no turn: the one completion told is the newer prompt's, behind its text.
TEST_F(AcpConnectionTest, APromptAnsweredAfterANewerOneEndsNoTurn) {
  // Both answers are scripted after the second prompt, with the stopped one first, so a completion
  // for "cancelled" would show up ahead of the newer text.
  standin.write_scenario(testing::held_prompt_scenario(
      {{{"respond", "first"}, {"result", {{"stopReason", "cancelled"}}}},
       {{"chunk", "The newer reply."}},
       {{"respond", "second"}, {"result", {{"stopReason", "end_turn"}}}}}));
  EXPECT_EQ(told_over_two_prompts(), (std::vector<std::string>{"text: The newer reply.", "done",
                                                               "complete: end_turn (answer)"}));
}

// The user stops a streaming turn and the agent answers the stopped prompt before the next
// prompt goes out (the next turn may have begun meanwhile): the answer ends no turn.
TEST_F(AcpConnectionTest, APromptTheUserStoppedEndsNoTurnWhenItsAnswerComesFirst) {
  // The interval spreads the reply out, which leaves time to stop the turn while text is still to
  // come.
  standin.write_scenario({{"reply", "one two three four five six"}, {"chunkInterval", 0.3}});
  auto agent = spawn_standin(cwd());
  auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_out()));
  ASSERT_TRUE(opened);
  const std::string session = opened->session_id;
  auto stopped = boost::asio::co_spawn(
      runtime().executor(), prompt(agent.connection, session, "stopped"), boost::asio::use_future);
  std::vector<std::string> told;
  auto tell = [&](const AgentEvent& e) {
    if (auto* c = e.as<events::MessageChunk>()) told.push_back(c->done ? "done" : "text");
    if (auto* c = e.as<events::PromptComplete>()) told.push_back("complete: " + c->stop_reason);
  };
  // The stop must hit a turn that is already streaming, so this waits for the first chunk. If none
  // comes within five seconds the loop ends, and the assertion fails instead of the test hanging.
  while (told.empty())
    if (auto e = agent.events.recv_for(5s))
      tell(*e);
    else
      break;
  ASSERT_EQ(told, std::vector<std::string>{"text"});
  // The stop is noted before the cancel line is written. In the other order the agent's answer
  // could arrive while the prompt still counts as running, and would end the turn.
  agent.connection->note_prompts_stopped(session);
  ASSERT_TRUE(run(write_line(agent.connection, session_cancel_message(session))));
  EXPECT_TRUE(stopped.get());
  while (auto e = agent.events.recv_for(500ms)) tell(*e);
  EXPECT_EQ(told, std::vector<std::string>{"text"});
  // A prompt sent after the stop is the session's own again: its answer ends its turn.
  told.clear();
  ASSERT_TRUE(run(prompt(agent.connection, session, "again")));
  while (auto e = agent.events.recv_for(500ms)) tell(*e);
  ASSERT_GE(told.size(), 2u);
  // The count rules out a second completion, and the two checks below fix the order at the end:
  // done chunk first, then completion.
  EXPECT_EQ(std::count(told.begin(), told.end(), "complete: end_turn"), 1);
  EXPECT_EQ(told.back(), "complete: end_turn");
  EXPECT_EQ(told[told.size() - 2], "done");
  run(kill_agent(agent.connection));
}

// The agent's early completion notice of the stopped prompt comes after the next prompt went out,
// and the newer turn then goes quiet for longer than the fallback's window: the notice completes
// the stopped prompt alone, and the newer one ends with its own answer, behind its text.
TEST_F(AcpConnectionTest, ACompletionNoticeOfAStoppedPromptLeavesTheNewerOneToItsAnswer) {
  // The silence of 0.4 s is eight times the 50 ms window passed below. If the notice were credited
  // to the newer prompt, the fallback would finish that prompt during the pause, before its text.
  standin.write_scenario(testing::held_prompt_scenario(
      {{{"promptComplete", "cancelled"}},
       {{"respond", "first"}, {"result", {{"stopReason", "cancelled"}}}},
       {{"sleep", 0.4}},
       {{"chunk", "The newer reply."}},
       {{"respond", "second"}, {"result", {{"stopReason", "end_turn"}}}}}));
  // The notice itself is told as the agent sent it; no answer but the newer prompt's own.
  EXPECT_EQ(told_over_two_prompts(50ms),
            (std::vector<std::string>{"complete: cancelled", "text: The newer reply.", "done",
                                      "complete: end_turn (answer)"}));
}

TEST_F(AcpConnectionTest, SilentAgentHitsTheIdleLimitOnTheInjectedClock) {
  standin.write_scenario({{"handlers", {{{"method", "session/prompt"}, {"noReply", true}}}}});
  auto agent = spawn_standin(cwd());
  auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_out()));
  ASSERT_TRUE(opened);
  // The idle limit is measured on this clock, so half an hour passes without waiting. The clock is
  // global, hence the previous one is kept and put back before the first assertion that can leave
  // the test early.
  auto clock = std::make_shared<core::ManualClock>();
  auto previous = core::set_clock(clock);
  // Moving the manual clock wakes nobody. The prompt sees the new time only at its next tick, so
  // the tick is made short in real time.
  agent.connection->timing.prompt_tick = 20ms;
  auto future = boost::asio::co_spawn(runtime().executor(),
                                      prompt(agent.connection, opened->session_id, "wait"),
                                      boost::asio::use_future);
  standin.wait_for_events("recv", 3, 10s);
  std::this_thread::sleep_for(200ms);                           // let the prompt take its send time
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);  // 1799 s idle is not enough
  clock->advance(std::chrono::seconds(1799));
  // About five ticks pass here, so the prompt has looked at the clock and decided to go on
  // waiting.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  // The total is now 1799 + 2 = 1801 s, which crosses the limit and is the figure both parts of
  // the message report.
  clock->advance(std::chrono::seconds(2));
  auto turn = future.get();
  core::set_clock(previous);
  ASSERT_FALSE(turn);
  // The id is 3 because initialize and session/new took 1 and 2; with signed_out() there is no
  // authenticate request.
  EXPECT_EQ(turn.error().message,
            "rpc timeout on session/prompt (id=3) after 1801s idle (wall 1801s)");
  EXPECT_EQ(turn.error().code, SessionErrorCode::NETWORK_PROVIDER);
  // The request that timed out must also leave the table of waiting requests, or a late answer
  // would still find it.
  EXPECT_TRUE(agent.connection->rpc().idle());
  // The stand-in is reaped here, so that no later test finds a child it did not start.
  run(kill_agent(agent.connection));
}

}  // namespace
}  // namespace vorrel::acp_client::test

namespace vorrel::acp_client::test {
namespace {

TEST_F(AcpConnectionTest, PromptCompleteNotificationCompletesAPromptLeftUnanswered) {
  // The agent sends only its completion notice and never answers the request, so the turn can end
  // only through the fallback.
  standin.write_scenario({{"handlers",
                           {{{"method", "session/prompt"},
                             {"noReply", true},
                             {"steps", {{{"promptComplete", "max_tokens"}}}}}}}});
  auto agent = spawn_standin(cwd());
  // The fallback waits this long after the notice for a real answer, so a short window keeps the
  // test quick.
  agent.connection->timing.fallback_window = 50ms;
  auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_out()));
  ASSERT_TRUE(opened);
  auto turn = run(prompt(agent.connection, opened->session_id, "finish early"));
  ASSERT_TRUE(turn) << turn.error().message;
  std::vector<AgentEvent> seen;
  while (auto e = agent.events.recv_for(300ms)) seen.push_back(*e);
  std::vector<std::pair<std::string, bool>> completes;
  for (auto& e : seen)
    if (auto* c = e.as<events::PromptComplete>())
      completes.emplace_back(c->stop_reason, c->from_response);
  // Two completions are expected. The first is the notice, passed on as it came; the second is the
  // prompt's own, told once the window has run out, and it takes over the stop reason from the
  // notice.
  EXPECT_EQ(completes, (std::vector<std::pair<std::string, bool>>{{"max_tokens", false},
                                                                  {"max_tokens", true}}));
  run(kill_agent(agent.connection));
}

}  // namespace
}  // namespace vorrel::acp_client::test
