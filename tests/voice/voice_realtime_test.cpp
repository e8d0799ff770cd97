// The live session against the fake realtime endpoint: what the host sends, how the endpoint's
// events reach the page, tool calls answered once, and the ways a session ends.
#include "commands/command_fixture.hpp"
#include "session_manager/turn/send_road.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"
#include "voice/voice_fixture.hpp"
#include "voice/voice_host.hpp"
#include "voice/voice_session.hpp"

namespace vorrel::commands::testing {
namespace {

using vorrel::testing::ChildProcess;
using vorrel::testing::eventually;

// Runs the real host against a scripted Python child process. The child logs what it receives to a
// file, which the tests read for the host's side of the talk, while the recorded events show the
// page's side. start_fake has to come before voice_start, because it sets the address and the CA
// file in the environment.
class VoiceRealtimeTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    voice_testing::isolate_voice_env(env, root());
    secrets::SecretsFile keys;
    keys.official_api_key = "sk-live";
    ASSERT_TRUE(secrets::save_secrets(keys));
    // The cache is dropped after saving so that the next read takes the key from the file.
    secrets::forget_cached_secrets();
    auto s = store::load_settings();
    // A blank voice id counts as not set; the conversation test expects the default "eve" in its
    // place.
    s.voice_id = "  ";
    ASSERT_TRUE(store::save_settings(s));
    voice_testing::register_voice(table, states, host, manager);
  }
  // The session must be over before the child process goes and the environment is restored, since
  // a live session still depends on both. The answer of voice_stop is ignored because many tests
  // have already ended theirs.
  void TearDown() override {
    (void)call("voice_stop");
    EXPECT_TRUE(voice_host::wait_for_live_sessions_to_end(std::chrono::seconds(5)));
    fake.reset();
    secrets::forget_cached_secrets();
    env.restore();
    CommandTest::TearDown();
  }
  // Blocks until the child has printed one JSON line with its port and CA file, so the host can
  // connect as soon as this returns. The port comes from the child and is not fixed here.
  void start_fake(Json script) {
    log_path = root() / "realtime.log";
    fake.emplace(ChildProcess::spawn({vorrel::testing::python_program(),
                                      (vorrel::testing::fakes_dir() / "fake_realtime.py").string(),
                                      "--script", script.dump(), "--log", log_path.string()}));
    auto ready = fake->read_json(std::chrono::seconds(30));
    ASSERT_TRUE(ready) << fake->stderr_text();
    env.set("VORREL_APP_API_HOST", "127.0.0.1:" + std::to_string((*ready)["port"].get<int>()));
    // Lets the host accept the certificate of the local endpoint.
    env.set("VORREL_APP_VOICE_CA_FILE", (*ready)["ca"].get<std::string>());
  }
  // Reads the whole log again on every call, so it can be polled until a frame shows up. Lines
  // without an opcode are not frames and are left out.
  std::vector<Json> client_frames() {
    std::vector<Json> out;
    for (auto& line : vorrel::testing::read_json_lines(log_path))
      if (line.contains("opcode")) out.push_back(line);
    return out;
  }
  std::vector<Json> frames_of(const std::string& type) {
    std::vector<Json> out;
    for (auto& f : client_frames())
      if (f.value("type", "") == type) out.push_back(f);
    return out;
  }
  // Looks at the last state event alone, since earlier ones may show the session inactive or
  // active on its way. The empty check has to come first because back() needs an element.
  bool idle_published() {
    auto states_seen = events_named("voice://state");
    return !states_seen.empty() && states_seen.back().payload["active"] == false;
  }
  std::vector<core::Event> errors() { return events_named("voice://error"); }

  std::shared_ptr<VoiceHost> host = VoiceHost::create();
  vorrel::testing::ScopedEnv env;
  std::optional<ChildProcess> fake;
  std::filesystem::path log_path;
};

// Wraps an event as a script step that makes the endpoint send it to the host as text.
Json text_step(Json event) {
  return {{"text", std::move(event)}};
}

TEST_F(VoiceRealtimeTest, AConversationFromConfigurationToTheEndpointsClose) {
  // The same call, with the same call_id, is announced by three different events in the script.
  // The host must recognise it by then and run it once.
  const Json call = {{"name", "list_sessions"}, {"call_id", "c1"}, {"arguments", "{}"}};
  // The waitFor steps keep both sides in step: the endpoint says nothing before the configuration,
  // goes on after three audio frames, and closes only after the tool's output has led to
  // response.create. A missing frame from the host therefore stalls the script, and the wait for
  // idle fails.
  start_fake({{"bearer", "sk-live"},
              {"steps",
               {{{"waitFor", "session.update"}},
                text_step({{"type", "response.output_audio.delta"}, {"delta", "AAAA"}}),
                {{"waitFor", "input_audio_buffer.append"}, {"count", 3}},
                text_step({{"type", "error"}, {"message", "401 Unauthorized"}}),
                text_step({{"type", "conversation.item.input_audio_transcription.completed"},
                           {"transcript", "list my sessions"}}),
                text_step({{"type", "response.function_call_arguments.done"},
                           {"name", "list_sessions"},
                           {"call_id", "c1"},
                           {"arguments", "{}"}}),
                text_step({{"type", "response.output_item.done"}, {"item", call}}),
                text_step({{"type", "conversation.item.completed"}, {"item", call}}),
                {{"waitFor", "response.create"}},
                {{"close", true}}}}});
  auto started = ok("voice_start", {{"projectName", "Demo"}});
  EXPECT_EQ(started["mode"], "live");
  // The endpoint sends this audio after it has received session.update, so the chunks pushed next
  // cannot come ahead of the configuration.
  ASSERT_TRUE(eventually([&] { return !events_named("voice://audio").empty(); }));
  // Three different chunks, so a lost, merged or reordered one shows in the comparison with the
  // log.
  for (const char* chunk : {"AQID", "BAUG", "BwgJ"})
    EXPECT_EQ(ok("voice_push_pcm", {{"pcmBase64", chunk}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return idle_published(); })) << fake->stderr_text();

  auto frames = client_frames();
  ASSERT_FALSE(frames.empty());
  auto update = Json::parse(frames[0]["text"].get<std::string>());
  EXPECT_EQ(update["type"], "session.update");
  EXPECT_EQ(update["session"]["voice"], "eve");
  // With a name but no path, the project line is followed by an empty line, which is why two line
  // feeds are expected.
  EXPECT_NE(update["session"]["instructions"].get<std::string>().find("\nProject: Demo\n\n"),
            std::string::npos);
  EXPECT_EQ(update["session"]["tools"].size(), 5u);
  std::vector<std::string> appended;
  for (auto& f : frames_of("input_audio_buffer.append"))
    appended.push_back(Json::parse(f["text"].get<std::string>())["audio"]);
  EXPECT_EQ(appended, (std::vector<std::string>{"AQID", "BAUG", "BwgJ"}));

  // One call in three events runs once, and the endpoint gets its output, then a response.
  auto outputs = frames_of("conversation.item.create");
  ASSERT_EQ(outputs.size(), 1u);
  auto item = Json::parse(outputs[0]["text"].get<std::string>())["item"];
  EXPECT_EQ(item["type"], "function_call_output");
  EXPECT_EQ(item["call_id"], "c1");
  // The output is JSON text inside a JSON string, so it has to be parsed a second time.
  EXPECT_TRUE(Json::parse(item["output"].get<std::string>()).contains("sessions"));
  EXPECT_EQ(frames_of("response.create").size(), 1u);
  std::size_t running = 0;
  // Each comparison adds 0 or 1, so this counts the starts of a tool; a second run of the same
  // call would make it 2.
  for (auto& e : events_named("voice://tool")) running += e.payload["status"] == "tool_running";
  EXPECT_EQ(running, 1u);

  auto audio = events_named("voice://audio");
  EXPECT_EQ(audio[0].payload["delta"], "AAAA");
  // The endpoint's error is passed to the page but does not end the session: the transcript and
  // the tool call came after it in the script.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].payload["errorClass"], "auth");
  bool user_row = false;
  for (auto& e : events_named("voice://transcript"))
    user_row |= e.payload["role"] == "user" && e.payload["text"] == "list my sessions";
  EXPECT_TRUE(user_row);
  bool spoke = false;
  // Speaking is a passing state that is false again at the end, so all published states are
  // searched and not just the last.
  for (auto& e : events_named("voice://state")) spoke |= e.payload["speaking"] == true;
  EXPECT_TRUE(spoke);
  auto state = ok("voice_state");
  EXPECT_EQ(state["mode"], "idle");
  EXPECT_EQ(state["active"], false);
  // The credential never reaches an event.
  std::vector<core::Event> all;
  {
    // Events are recorded from other threads, so the list is copied under its mutex and examined
    // after the lock is released.
    std::lock_guard lock(events_mutex);
    all = events;
  }
  for (auto& e : all) EXPECT_EQ(e.payload.dump().find("sk-live"), std::string::npos) << e.name;
}

TEST_F(VoiceRealtimeTest, StopClosesTheLink) {
  // The long sleep keeps the endpoint from closing first, so a close frame in the log must be the
  // host's answer to voice_stop.
  start_fake(
      {{"bearer", "sk-live"}, {"steps", {{{"waitFor", "session.update"}}, {{"sleep", 30}}}}});
  ok("voice_start");
  // Waits until the link is up and configured; a stop before that would test an unfinished
  // handshake instead.
  ASSERT_TRUE(eventually([&] { return !frames_of("session.update").empty(); }));
  auto stopped = ok("voice_stop");
  EXPECT_EQ(stopped["active"], false);
  // The clock starts once voice_stop has returned, so the printed time is what the close still
  // took after that. It is shown for information and no limit is asserted.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !frames_of("close").empty(); }));
  std::fprintf(stderr, "close frame after %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - asked)
                                          .count()));
  EXPECT_TRUE(errors().empty());
}

// A host whose handshake may take little time.
class VoiceRealtimeShortHandshakeTest : public VoiceRealtimeTest {
 protected:
  // The constructor runs before SetUp, so this host replaces the default one before it is
  // registered with the commands. Done later, the commands would keep the old host and its longer
  // limit.
  VoiceRealtimeShortHandshakeTest() {
    host = VoiceHost::create({.handshake = std::chrono::milliseconds(300)});
  }
};

TEST_F(VoiceRealtimeShortHandshakeTest, ARefusedOrStalledHandshakeEndsTheSession) {
  for (const char* mode : {"refuse", "stall"}) {
    SCOPED_TRACE(mode);
    {
      std::lock_guard lock(events_mutex);
      // Without this the error of the first round would satisfy the wait of the second at once.
      events.clear();
    }
    start_fake({{"bearer", "sk-live"}, {"mode", mode}});
    // The start itself succeeds, because connecting goes on after the command has answered; the
    // failure arrives as an error event.
    ok("voice_start");
    ASSERT_TRUE(eventually([&] { return !errors().empty(); }));
    auto message = errors()[0].payload["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("voice websocket connect failed: ")) << message;
    // A refused connection fails by itself, while a stalled one ends only through the 300 ms
    // limit, so the timeout wording is expected for that mode alone.
    if (std::string(mode) == "stall") {
      EXPECT_NE(message.find("timed out after"), std::string::npos);
    }
    // The idle state is published separately from the error, so seeing the error does not mean
    // that it is already there.
    ASSERT_TRUE(eventually([&] { return idle_published(); }));
    auto state = ok("voice_state");
    EXPECT_EQ(state["active"], false);
    EXPECT_EQ(state["listening"], false);
    // The old session must be gone before its endpoint is taken away and the next round sets a new
    // address.
    EXPECT_TRUE(voice_host::wait_for_live_sessions_to_end(std::chrono::seconds(5)));
    fake.reset();
  }
}

// The endpoint expects a different bearer than the stored key, so the handshake is turned down.
// The message shown to the page must not repeat the key that was sent.
TEST_F(VoiceRealtimeTest, AWrongCredentialIsRefusedByTheEndpoint) {
  start_fake({{"bearer", "another"}});
  ok("voice_start");
  ASSERT_TRUE(eventually([&] { return !errors().empty(); }));
  auto message = errors()[0].payload["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("voice websocket connect failed: ")) << message;
  EXPECT_EQ(message.find("sk-live"), std::string::npos);
}

}  // namespace
}  // namespace vorrel::commands::testing
