// The voice host through its commands as the page calls them: the state snapshot, audio
// pushes, the mock session, the tool runner and the end of a session.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/command_fixture.hpp"
#include "session_manager/turn/send_road.hpp"
#include "settings/secrets.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"
#include "voice/voice_fixture.hpp"
#include "voice/voice_host.hpp"
#include "voice/voice_session.hpp"
#include "voice/voice_tools.hpp"

namespace vorrel::commands::testing {
namespace {

// The test compares this with the dumped text, so a reordered, renamed, missing or extra key fails
// just as a changed value does. Unset fields must appear as null rather than be left out, and
// keepAgentsOnEnd starts as true.
constexpr const char* kFresh =
    R"({"active":false,"mode":"idle","projectPath":null,"projectId":null,"projectName":null,)"
    R"("mock":false,"listening":false,"speaking":false,"thinking":false,"activeTool":null,)"
    R"("toolStatus":null,"keepAgentsOnEnd":true,"error":null,"delegatedSessionIds":[]})";

// Tests drive the host in two ways: through the registered commands with ok() and call(), or by
// setting host->state under host->mutex and running a voice_host coroutine directly. Both reach
// the same VoiceHost, so a state planted by hand is what the next command sees.
class VoiceCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // root() belongs to the base fixture, so its set-up has to come first. The environment is
    // isolated before the commands are registered.
    voice_testing::isolate_voice_env(env, root());
    voice_testing::register_voice(table, states, host, manager);
  }
  void TearDown() override {
    // The fixture's own state is undone before the base fixture's, because the isolated
    // environment was built from the base's root().
    secrets::forget_cached_secrets();
    env.restore();
    CommandTest::TearDown();
  }
  // Waits for `count` events of that name; those seen.
  std::vector<core::Event> wait_for(std::string_view name, std::size_t count = 1) {
    (void)vorrel::testing::eventually([&] { return events_named(name).size() >= count; });
    // The outcome of the wait is dropped, so after a timeout this returns fewer events than asked
    // for, and it can also return more. Callers must assert the size before they index.
    return events_named(name);
  }
  // Starts the coroutine on the runtime's executor and blocks the calling thread until it ends; an
  // exception thrown inside comes out of get(). Because it blocks, references and temporaries
  // passed to the task stay alive until the task is done.
  template <class T>
  T run(voice_host::Task<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  std::shared_ptr<VoiceHost> host = VoiceHost::create();
  vorrel::testing::ScopedEnv env;
};

TEST_F(VoiceCommandsTest, FreshStateHasTheFourteenKeysInOrder) {
  EXPECT_EQ(ok("voice_state").dump(), kFresh);
}

// Bad base64 is reported even while no session runs, so decoding must stay ahead of the session
// check. Swapping the two would turn the first error into "voice session not active".
TEST_F(VoiceCommandsTest, PushedAudioIsDecodedBeforeTheSessionCheck) {
  auto bad = call("voice_push_pcm", {{"pcmBase64", "%%"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("pcm base64: ")) << bad.error();
  // This text is valid base64, so it gets past decoding and meets the session check.
  EXPECT_EQ(call("voice_push_pcm", {{"pcmBase64", "AAAA"}}).error(), "voice session not active");
  env.set("VORREL_APP_VOICE", "mock");
  ok("voice_start");
  // Blank audio in a running session is accepted with null, the same answer as a real chunk, and
  // is not an error.
  EXPECT_EQ(ok("voice_push_pcm", {{"pcmBase64", "  "}}), Json(nullptr));
  EXPECT_EQ(ok("voice_push_pcm", {{"pcmBase64", "AAAA"}}), Json(nullptr));
}

// The mock flag outlives the session: after the stop mode is "idle" and active is false, yet mock
// is still true and the project path is kept. Code that wants to know whether a session runs must
// look at active, not at mock.
TEST_F(VoiceCommandsTest, MockSessionGreetsAndStopKeepsProjectAndMockFlag) {
  env.set("VORREL_APP_VOICE", "mock");
  auto started = ok("voice_start", {{"projectPath", "/p"}, {"projectName", "P"}});
  EXPECT_EQ(started["mode"], "mock");
  EXPECT_EQ(started["mock"], true);
  EXPECT_EQ(started["listening"], true);
  // The greeting may come after voice_start has returned, hence the wait instead of a direct read.
  auto transcripts = wait_for("voice://transcript");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0].payload,
            (nlohmann::json{{"role", "assistant"},
                            {"text", "Live voice mock is ready. Ask me to start an agent task."},
                            {"final", true}}));
  auto stopped = ok("voice_stop");
  EXPECT_EQ(stopped["mode"], "idle");
  EXPECT_EQ(stopped["active"], false);
  EXPECT_EQ(stopped["mock"], true);
  EXPECT_EQ(stopped["projectPath"], "/p");
  EXPECT_EQ(stopped["listening"], false);
}

// No voice_start comes first: the tool command works without an active session, and the
// environment variable alone selects the mock answers.
TEST_F(VoiceCommandsTest, MockToolsAnswerFixedObjectsAndReportFailures) {
  env.set("VORREL_APP_VOICE", "mock");
  // The command answers with JSON text inside a string, not with an object, so the comparison is
  // against a string literal.
  EXPECT_EQ(ok("voice_invoke_tool", {{"name", "list_sessions"}}),
            R"({"sessions":[{"id":"mock-1","title":"Mock session","state":"ready"}]})");
  EXPECT_EQ(call("voice_invoke_tool", {{"name", "foo"}}).error(), "unknown tool: foo");
  // Read without waiting, so the event must be published before the failing command returns. The
  // successful list_sessions call before it must not have added an error.
  auto errors = events_named("voice://error");
  ASSERT_EQ(errors.size(), 1u);
  // The event's message carries the prefix "tool foo: ", while the command's own error is the bare
  // text.
  EXPECT_EQ(errors[0].payload, (nlohmann::json{{"message", "tool foo: unknown tool: foo"},
                                               {"errorClass", "tool_failed"}}));
  // An array is valid JSON but holds no prompt, so it gives the same answer as a missing argument
  // and not a parse error.
  EXPECT_EQ(
      call("voice_invoke_tool", {{"name", "create_agent_session"}, {"argsJson", "[]"}}).error(),
      "create_agent_session requires prompt");
  auto tools = events_named("voice://tool");
  ASSERT_FALSE(tools.empty());
  EXPECT_EQ(tools.back().payload["status"], "error");
  // A tool run leaves the state as it found it: nothing running, not thinking.
  auto state = ok("voice_state");
  EXPECT_EQ(state["activeTool"], nullptr);
  EXPECT_EQ(state["thinking"], false);
}

// A numeric limit is used up to 50, and 0 really means no rows. A negative number, a string, a
// fraction or blank arguments fall back to 20, so {"limit":-3} gives 20 rows, not 0.
TEST_F(VoiceCommandsTest, ListSessionsLimitIsANonNegativeIntegerUpToFifty) {
  std::vector<store::SessionMeta> rows;
  // Sixty rows exceed both the cap of 50 and the default of 20, so a result size shows which rule
  // was applied.
  for (int i = 0; i < 60; ++i) rows.push_back(session_row("s" + std::to_string(i)));
  write_sessions(rows);
  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"limit":0})", 0},     {R"({"limit":500})", 50}, {R"({"limit":-3})", 20},
      {R"({"limit":"10"})", 20}, {R"({"limit":2.5})", 20}, {"  ", 20}};
  for (const auto& [args, count] : cases) {
    auto text = ok("voice_invoke_tool", {{"name", "list_sessions"}, {"argsJson", args}});
    auto result = Json::parse(text.get<std::string>());
    EXPECT_EQ(result["sessions"].size(), count) << args;
  }
  auto first = Json::parse(
      ok("voice_invoke_tool", {{"name", "list_sessions"}, {"argsJson", R"({"limit":1})"}})
          .get<std::string>());
  // The time is written with a numeric offset, so a "Z" ending would fail here.
  EXPECT_TRUE(first["sessions"][0]["updatedAt"].get<std::string>().ends_with("+00:00"));
}

// Delegated sessions are stopped in list order when keep_agents_on_end is false, and none when it
// is true. The state is planted by hand, which leaves out starting real agents.
TEST_F(VoiceCommandsTest, EndingWithoutKeepingAgentsStopsDelegatedSessionsInOrder) {
  {
    // The lock lives in its own block so that the mutex is free again before run() blocks this
    // thread and the coroutine works on the host.
    std::lock_guard lock(host->mutex);
    host->state.active = true;
    host->state.keep_agents_on_end = false;
    host->state.delegated_session_ids = {"a", "b"};
  }
  std::vector<std::string> stopped;
  // Stands in for stopping a turn and records the id. It captures a local by reference and is
  // passed by pointer, which holds because run() waits for the coroutine before either goes away.
  voice_host::StopTurn stop = [&](const std::string& id) -> voice_host::Task<void> {
    stopped.push_back(id);
    co_return;
  };
  run(voice_host::stop_session(*host, app, &stop));
  // The second stop names "a" and "b" again: ending a session does not clear the delegated ids,
  // and a host that is already stopped still goes through them.
  run(voice_host::stop_session(*host, app, &stop));
  EXPECT_EQ(stopped, (std::vector<std::string>{"a", "b", "a", "b"}));

  stopped.clear();
  {
    std::lock_guard lock(host->mutex);
    host->state.keep_agents_on_end = true;
  }
  run(voice_host::stop_session(*host, app, &stop));
  EXPECT_TRUE(stopped.empty());
}

// The running tool is planted in the state, so the test does not depend on catching a real one in
// flight. The page must get both a tool event and a tool result, or it would go on showing the
// tool as running.
TEST_F(VoiceCommandsTest, StopDuringAToolReportsItCancelled) {
  {
    std::lock_guard lock(host->mutex);
    host->state.active = true;
    host->state.active_tool = "create_agent_session";
    host->state.tool_status = "tool_running";
  }
  auto stopped = ok("voice_stop");
  EXPECT_EQ(stopped["activeTool"], nullptr);
  EXPECT_EQ(stopped["toolStatus"], nullptr);
  auto tool = events_named("voice://tool");
  ASSERT_EQ(tool.size(), 1u);
  // A cancelled tool is a "soft_fail", which keeps it apart from the "error" status of a tool that
  // failed by itself.
  EXPECT_EQ(tool[0].payload["status"], "soft_fail");
  EXPECT_EQ(tool[0].payload["message"], "voice stopped — in-flight Build tool cancelled");
  auto result = events_named("voice://tool_result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].payload["reason"], "cancelled");
}

// With neither the mock variable nor a credential set, the start takes the live path and fails in
// the command's own answer. A connection that fails later is reported by an event instead.
TEST_F(VoiceCommandsTest, LiveStartWithoutCredentialFailsAndStaysIdle) {
  auto started = call("voice_start");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "No Zentari credentials found. Sign in with Vorrel CLI (`vorrel login`) or add an "
            "official API key in Settings.");
  auto state = ok("voice_state");
  EXPECT_EQ(state["active"], false);
  EXPECT_EQ(state["mode"], "idle");
  // A page that follows events rather than asking for the state must also end up inactive, so the
  // last published state is checked as well.
  EXPECT_EQ(events_named("voice://state").back().payload["active"], false);
}

// Session services that record what the tools asked of them; `send` can be held until the
// test lets it go.
struct RecordingServices {
  // One line per call in the order they came, such as "send live hello" when no id is given. A
  // connect without a path is written with "-".
  std::vector<std::string> calls;
  // Runs after the send is recorded and before it is answered, which lets a test act in the middle
  // of a tool. The default does nothing, so it can be called without a check.
  std::function<void()> during_send = [] {};
  // The lambdas keep a pointer to this recorder, so it must outlive the tool run. As coroutines
  // they also use their closure after a suspension, so the returned ToolServices has to live until
  // the tool ends; the tests get this by passing it inside a blocking run() call.
  voice_host::ToolServices services() {
    voice_host::ToolServices s;
    // The parameters are taken by value so that the coroutine frame owns them; references could
    // dangle after a suspension.
    s.connect = [this](
                    std::string id,
                    std::optional<std::string> path) -> voice_host::Task<voice_host::ToolResult> {
      calls.push_back("connect " + id + " " + path.value_or("-"));
      co_return Json::object();
    };
    s.send = [this](std::optional<std::string> id,
                    std::string text) -> voice_host::Task<voice_host::ToolResult> {
      calls.push_back("send " + id.value_or("live") + " " + text);
      during_send();
      co_return Json::object();
    };
    s.stop = [this](std::optional<std::string> id) -> voice_host::Task<voice_host::ToolResult> {
      calls.push_back("stop " + id.value_or("live"));
      co_return Json{{"sessionId", id.value_or("live")}, {"state", "ready"}};
    };
    // A plain function, not a coroutine, with a fixed answer. The get_agent_status check relies on
    // its awaiting_permission state.
    s.live_state = [] {
      return nlohmann::json{{"sessionId", "live-1"}, {"state", "awaiting_permission"}};
    };
    return s;
  }
};

// The new session must be connected with the host's project path before the prompt is sent, and it
// must be listed as delegated, announced and stored in the index. The prompt arrives trimmed: "
// add a test " is sent as "add a test".
TEST_F(VoiceCommandsTest, CreateAgentSessionPromptsANewDelegatedSession) {
  {
    std::lock_guard lock(host->mutex);
    host->state.active = true;
    host->state.project_path = "/work/shop";
  }
  RecordingServices recorder;
  auto result =
      run(voice_host::run_tool(app, *host, recorder.services(), voice_host::snapshot(*host),
                               "create_agent_session", R"({"prompt":"  add a test "})"));
  ASSERT_TRUE(result) << result.error();
  // The tool makes up the id, so it is read from the result and then used to build the expected
  // calls and events.
  const auto id = (*result)["session_id"].get<std::string>();
  // No title was given in the arguments, so this is the default one.
  EXPECT_EQ((*result)["title"], "Voice task");
  EXPECT_EQ((*result)["accepted_prompt"], "add a test");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connect " + id + " /work/shop",
                                                      "send " + id + " add a test"}));
  EXPECT_EQ(voice_host::snapshot(*host).delegated_session_ids, std::vector<std::string>{id});
  auto changed = events_named("session://index_changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, (nlohmann::json{{"reason", "voice_delegate"}, {"sessionId", id}}));
  // The event alone does not prove that the row was saved, so the index is loaded again and
  // searched.
  bool stored = false;
  for (const auto& row : store::load_sessions_index())
    stored |= row.id == id && row.title == "Voice task";
  EXPECT_TRUE(stored);
}

TEST_F(VoiceCommandsTest, AStopWhileAToolRunsCancelsItsAnswerButNotItsWork) {
  {
    std::lock_guard lock(host->mutex);
    host->state.active = true;
  }
  RecordingServices recorder;
  // Stops the session from inside send, so the tool is certain to be in flight. This blocks the
  // thread that send runs on, so the stop needs another runtime thread to run on.
  recorder.during_send = [&] { run(voice_host::stop_session(*host, app, nullptr)); };
  auto result =
      run(voice_host::run_tool(app, *host, recorder.services(), voice_host::snapshot(*host),
                               "create_agent_session", R"({"prompt":"x"})"));
  // A cancelled tool still gives a value: the object holds ok false and a reason, and the error
  // branch stays unused.
  ASSERT_TRUE(result);
  EXPECT_EQ(
      result->dump(),
      R"({"ok":false,"reason":"cancelled","message":"voice stopped — in-flight Build tool cancelled"})");
  // The prompt had already been sent when the stop came, so the session stays listed as delegated
  // although the answer says cancelled.
  EXPECT_EQ(voice_host::snapshot(*host).delegated_session_ids.size(), 1u);
  // The permission wait of a status check keeps the tool shown as waiting.
  {
    std::lock_guard lock(host->mutex);
    host->state.active = true;
    // A new flag object instead of a store into the old one: whatever still holds the old pointer
    // keeps the value it had.
    host->stop_flag = std::make_shared<std::atomic<bool>>(false);
  }
  // Empty argument text is accepted here, and no id is named, so the state comes from live_state.
  auto status = run(voice_host::run_tool(app, *host, recorder.services(),
                                         voice_host::snapshot(*host), "get_agent_status", ""));
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["awaiting_permission"], true);
  auto state = voice_host::snapshot(*host);
  // Unlike an ordinary tool run, this one leaves its status in place after it has returned,
  // because the user still has a permission to answer.
  EXPECT_EQ(state.tool_status, "permission_pending");
  EXPECT_EQ(events_named("voice://tool").back().payload["status"], "permission_pending");
}

TEST(VoiceInstructions, TwelveLinesWithTheProjectLabel) {
  // Text after the last line feed is not returned but makes the expectation below fail. For
  // "a\nb\n" the lines are "a" and "b", and start ends at 4, the size of the text.
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(start, text.size());  // a line feed after the last line
    return lines;
  };
  auto none = lines_of(voice_host::instructions_text({}));
  ASSERT_EQ(none.size(), 12u);
  EXPECT_EQ(none[3], "Project: the current workspace");
  // The path line stays as an empty line when there is no path, which keeps the count at twelve
  // and the later lines in place.
  EXPECT_EQ(none[4], "");
  auto path = lines_of(voice_host::instructions_text({"/w", std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(path[3], "Project: /w");
  EXPECT_EQ(path[4], "Path: /w");
  // A name that is present but empty is used as it is; the path serves as the label only when the
  // name is absent.
  auto named = lines_of(voice_host::instructions_text({"/w", std::nullopt, "", {}}));
  EXPECT_EQ(named[3], "Project: ");
  auto update = voice_host::session_update_event("eve", "x");
  EXPECT_EQ(update["type"], "session.update");
  EXPECT_EQ(update["session"]["turn_detection"], (Json{{"type", "server_vad"}}));
  ASSERT_EQ(update["session"]["tools"].size(), 5u);
  // The check goes by position, so the tool that requires a prompt must stay second in the list.
  EXPECT_EQ(update["session"]["tools"][1]["parameters"]["required"], Json::array({"prompt"}));
}

// Several texts match more than one idea, so the order of the classifier's tests matters. "CLI not
// found" must not become mic_missing as "device not found" does, "NotAllowedError: denied" is
// about the microphone while "user denied the tool" is not, and "unknown tool: foo" is tool_failed
// rather than unknown.
TEST(VoiceClassifier, FailureTextsMapToReasons) {
  const std::pair<const char*, const char*> cases[] = {
      {"Vorrel Build CLI not found", "cli_missing"},
      {"NotAllowedError: denied", "mic_denied"},
      {"user denied the tool", "permission_denied"},
      {"turn cancelled", "cancelled"},
      {"device not found", "mic_missing"},
      {"timed out after 15s", "timeout"},
      {"voice websocket connect failed: refused", "network"},
      {"401 Unauthorized", "auth"},
      {"speech not_available", "not_available"},
      {"unknown tool: foo", "tool_failed"},
      {"odd", "unknown"},
  };
  for (const auto& [text, reason] : cases)
    EXPECT_EQ(voice_host::classify_error(text), reason) << text;
}

}  // namespace
}  // namespace vorrel::commands::testing
