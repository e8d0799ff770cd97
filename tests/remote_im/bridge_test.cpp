// The remote files, the bridge's start, stop, status and recovery, and the instance commands.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "remote_im/bridge_fixture.hpp"
#include "remote_im/channels/builtin.hpp"
#include "remote_im/channels/matrix.hpp"
#include "store/atomic.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& path) {
  // Zeroed first, so a failed stat yields mode 0, which cannot pass for 0600.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Builds the request of the save command, with the secrets beside the instance and not inside it.
// Connecting after the save is off unless a test asks for it.
im_commands::Json save_body(const ChannelInstanceDto& dto, Json secrets, bool connect = false) {
  im_commands::Json body = im_commands::Json::object();
  body["instance"] = dto.serialize();
  body["secrets"] = im_commands::Json(secrets);
  body["connectAfterSave"] = connect;
  return body;
}

TEST_F(BridgeTest, FilesAreWrittenOwnerOnlyInTheirExactForm) {
  ASSERT_TRUE(save_channels_file({}).has_value());
  EXPECT_EQ(read(channels_path()), "{\n  \"instances\": []\n}");
  auto dto = instance("bot", "generic", "me");
  // The keys are given as b then a. This JSON type sorts object keys, so the file is expected to
  // show a before b.
  dto.options = Json::parse(R"({"b":1,"a":2})");
  ASSERT_TRUE(save_channels_file({dto}).has_value());
  ASSERT_TRUE(save_channel_secrets({{"bot", {{"token", "s3cret-value"}}}}).has_value());
  EXPECT_EQ(mode_of(channels_path()), 0600u);
  EXPECT_EQ(mode_of(secrets_path()), 0600u);
  const auto text = read(channels_path());
  EXPECT_LT(text.find("\"a\": 2"), text.find("\"b\": 1"));

  // The record itself keeps its declared field order, unlike the options inside it, and an unset
  // lastError stays in the record as null.
  const auto record = dto.serialize();
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "channel", "name", "enabled", "hasCredentials",
                                            "options", "acl", "projectScope", "presenter", "status",
                                            "lastError"}));
  EXPECT_TRUE(record["lastError"].is_null());
}

TEST_F(BridgeTest, ADamagedSecretsFileIsSetAsideAndReported) {
  (void)store::take_quarantine_notice();
  // This is valid JSON, but a secret must be text, so the number 5 makes the whole file count as
  // damaged. Any earlier notice was taken first, so the one read below belongs to this load.
  std::ofstream(secrets_path()) << R"({"bot": {"token": 5}})";
  EXPECT_TRUE(load_channel_secrets().empty());
  auto notice = store::take_quarantine_notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_NE(notice->find("channel-secrets.corrupt-"), std::string::npos);
  EXPECT_FALSE(fs::exists(secrets_path()));
  // The notice is the path of the set-aside copy, which still holds the original bytes.
  EXPECT_EQ(read(*notice), R"({"bot": {"token": 5}})");
}

// Setting a status reads the list, changes it and writes it back. If a failed read passed for an
// empty list, the write would wipe the stored instances. A folder makes the read fail even for a
// user whom permission bits do not stop.
TEST_F(BridgeTest, AnUnreadableFileFailsTheSaveInsteadOfEmptyingIt) {
  fs::create_directories(channels_path());  // a folder where the file should be
  auto saved = set_instance_status("bot", std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("write channels: cannot read the current file: "))
      << saved.error();
  EXPECT_TRUE(fs::is_directory(channels_path()));
}

// Both sides read, change and rewrite the same file. Without one lock around the whole step, a
// save could put back an old status, or a status update could drop an instance just added.
TEST_F(BridgeTest, ASaveRacingAStatusUpdateKeepsBoth) {
  store({instance("first", "generic", "me")}, {});
  std::thread statuses([] {
    for (int i = 0; i < 30; ++i) (void)set_instance_status("first", "boom " + std::to_string(i));
  });
  for (int i = 0; i < 30; ++i) {
    auto saved = im_commands::save_instance_command(
        {save_body(instance("n" + std::to_string(i), "generic", "me"), Json::object()), state_});
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  statuses.join();
  const auto list = load_channels_file();
  // The first instance plus the 30 saved ones. The statuses come from one thread in order, so the
  // last to land is "boom 29", and new instances are added behind the first.
  ASSERT_EQ(list.size(), 31u);
  EXPECT_EQ(list[0].last_error, "boom 29");
}

TEST_F(BridgeTest, SaveRefusesIdsThatLeaveTheirText) {
  // "." and ".." are made of permitted characters yet are refused as well, with the same message
  // as the rest.
  for (const char* id : {"../x", ".", "..", "", "a b", "a/b"}) {
    auto saved = im_commands::save_instance_command(
        {save_body(instance(id, "generic", "me"), Json::object()), state_});
    ASSERT_FALSE(saved.has_value()) << id;
    EXPECT_EQ(saved.error(), "instance id must be 1 to 128 characters of A-Z a-z 0-9 . _ -");
  }
  // Passes when no secrets file was created; if one exists, it must not hold a refused id.
  EXPECT_FALSE(fs::exists(secrets_path()) && read(secrets_path()).find("..") != std::string::npos);
  // 128 characters is the longest id accepted; 129 is one too many.
  EXPECT_TRUE(check_instance_id(std::string(128, 'a')).has_value());
  EXPECT_FALSE(check_instance_id(std::string(129, 'a')).has_value());
}

TEST_F(BridgeTest, SaveMergesTrimmedSecretsAndNeverAnswersThem) {
  // The instance is sent as unconfigured and without credentials, so the "configured" and true in
  // the answer are worked out from the secret that came with it.
  auto first = im_commands::save_instance_command(
      {save_body(instance("bot", "generic", "me", false), Json{{"token", "  abc123  "}}), state_});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, "configured");
  EXPECT_EQ(first->has_credentials, true);
  // The whole answer is searched as text, so the secret would be found under whatever field it
  // appeared.
  EXPECT_EQ(core::records::to_json(*first).dump().find("abc123"), std::string::npos);
  // A blank secret means "keep what is stored": the token trims to nothing and abc123 stays, while
  // k is added beside it.
  auto second = im_commands::save_instance_command(
      {save_body(instance("bot", "generic", "me", false), Json{{"token", "  "}, {"k", "v"}}),
       state_});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(secrets_for_instance("bot"), (SecretMap{{"k", "v"}, {"token", "abc123"}}));
  auto listed = im_commands::list_instances_command({});
  EXPECT_EQ(core::records::to_json(*listed).dump().find("abc123"), std::string::npos);
}

TEST_F(BridgeTest, StartWithoutAUsableInstanceIsAConfigError) {
  // The token is stored, so what rules this instance out is that it is not enabled.
  store({instance("off", "generic", "me", false)}, {{"off", {{"token", "t"}}}});
  auto answer = im_commands::bridge_start_command({state_});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no enabled channel with credentials");
  const auto s = status();
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["errorKind"], "config");
  // The wish to run is kept even though the start failed; stopping is what clears it.
  EXPECT_EQ(s["enabled"], true);
}

TEST_F(BridgeTest, AnInstanceWithoutAnAllowListIsRefused) {
  // An allow list of nothing but spaces counts as empty.
  store({instance("bot", "generic", "  ")}, {{"bot", {{"token", "t"}}}});
  auto answer = im_commands::bridge_start_command({state_});
  ASSERT_FALSE(answer.has_value());
  // The refusal is also written to the stored instance, so the reason can be read there and not
  // just in the command's answer.
  const auto stored = load_channels_file();
  EXPECT_EQ(stored[0].status, "error");
  EXPECT_EQ(stored[0].last_error,
            "allow_from is empty: add your user id (or * for any) in Settings → Remote IM before "
            "enabling this channel");
}

// Either setting is accepted alone; the start is refused when both hold. The third argument of the
// config command is the auto-approval switch.
TEST_F(BridgeTest, AnyoneCombinedWithAutoApprovalIsRefused) {
  store({instance("bot", "generic", "*")}, {{"bot", {{"token", "t"}}}});
  auto yolo = im_commands::bridge_set_config_command({std::nullopt, std::nullopt, true, state_});
  ASSERT_TRUE(yolo.has_value());
  ASSERT_FALSE(im_commands::bridge_start_command({state_}).has_value());
  EXPECT_EQ(load_channels_file()[0].last_error,
            "allow_from * cannot be combined with remote auto-approval: list the sender ids, or "
            "turn auto-approval off");
  ASSERT_TRUE(im_commands::bridge_set_config_command({std::nullopt, std::nullopt, false, state_})
                  .has_value());
  // The error stored by the refusal does not bar the instance: with auto-approval off, the same
  // entry starts.
  auto started = im_commands::bridge_start_command({state_});
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->state, "listening");
  EXPECT_EQ(started->connected_channels.at(0).instance_id, "bot");
}

TEST_F(BridgeTest, StopDisablesAndPersists) {
  store({instance("bot", "generic", "me")}, {{"bot", {{"token", "t"}}}});
  ASSERT_TRUE(im_commands::bridge_start_command({state_}).has_value());
  auto stopped = im_commands::bridge_stop_command({state_});
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_EQ(stopped->enabled, false);
  EXPECT_EQ(
      read(bridge_config_path()),
      "{\n  \"enabled\": false,\n  \"lifecycle\": \"attached\",\n  \"allowRemoteYolo\": false\n}");
  // A new state takes its settings from disk, so this shows that the stop was saved and not just
  // held in memory.
  EXPECT_FALSE(RemoteImState::create()->inner().enabled);
}

TEST_F(BridgeTest, AStoppedBridgeStaysStoppedWhenTheHostStartsAgain) {
  store({instance("bot", "generic", "me")}, {{"bot", {{"token", "t"}}}});
  ASSERT_TRUE(im_commands::bridge_start_command({state_}).has_value());
  ASSERT_TRUE(im_commands::bridge_stop_command({state_}).has_value());
  // The next launch: a new state from the same data root, then the autostart rule.
  auto relaunched = RemoteImState::create();
  // The stored instance is still enabled and has its token, so the saved stop is what holds the
  // autostart back.
  bridge::autostart_if_ready(*relaunched);
  {
    auto held = relaunched->lock();
    EXPECT_FALSE(relaunched->inner().running);
    EXPECT_FALSE(relaunched->inner().enabled);
    EXPECT_EQ(bridge::build_status(relaunched->inner()).state, "stopped");
  }
  EXPECT_EQ(live_.load(), 0);
}

// Unlike the test above, no earlier stop is on disk here, so a usable instance is enough for the
// autostart to turn the bridge on.
TEST_F(BridgeTest, ANeverStartedBridgeStartsForAUsableInstance) {
  store({instance("bot", "testkind", "me")}, {{"bot", {{"token", "t"}}}});
  auto launched = RemoteImState::create();
  bridge::autostart_if_ready(*launched);
  auto held = launched->lock();
  EXPECT_TRUE(launched->inner().running);
  EXPECT_TRUE(launched->inner().enabled);
  // TearDown stops the fixture's own state_, not this second one, so the test has to end it here,
  // with the lock still held.
  bridge::stop_bridge(launched->inner(), false);
}

TEST_F(BridgeTest, TheStatusShowsEachChannelsLastConnectionResult) {
  // Uses the real sync connector, aimed at a loopback port where no server is expected, so that a
  // genuine connection error comes back.
  channels::register_connector("matrix", channels::matrix::run_sync);
  store({instance("mx", "matrix", "me"), instance("bot", "testkind", "me")},
        {{"mx", {{"homeserver", "http://127.0.0.1:9"}, {"access_token", "t0ken-secret"}}},
         {"bot", {{"token", "t"}}}});
  ASSERT_TRUE(im_commands::bridge_start_command({state_}).has_value());
  core::json::OrderedJson mx;
  // The connector fails some time after the start has returned, hence the polling. The entry is
  // copied to mx because the status it came from ends with each try.
  ASSERT_TRUE(eventually([&] {
    const auto now = status();
    for (const auto& c : now["connectedChannels"])
      if (c["instanceId"] == "mx" && c["link"] == "failed") mx = c;
    return !mx.is_null();
  }));
  const std::string error = mx["linkError"];
  EXPECT_TRUE(error.starts_with("matrix sync: ")) << error;
  // Leaves out the first letter so that "Connect" and "connect" both match.
  EXPECT_NE(error.find("onnect"), std::string::npos) << error;
  EXPECT_EQ(error.find("t0ken-secret"), std::string::npos) << error;
  const auto later = status();
  for (const auto& c : later["connectedChannels"])
    if (c["instanceId"] == "bot") {
      EXPECT_EQ(c["link"], "connecting");  // nothing reported yet
    }
  ASSERT_TRUE(im_commands::bridge_stop_command({state_}).has_value());
  EXPECT_TRUE(status()["connectedChannels"].empty());
}

// A connector that gives up (here for want of a credential) is reported failed, not left
// "connecting"; a bridge none of whose channels connects says it is not connected, while one
// channel still on its way keeps it listening.
TEST_F(BridgeTest, ABridgeWhoseChannelsAllFailSaysItIsNotConnected) {
  // The real connectors are needed here, since the exact text of their own errors is compared
  // below.
  channels::register_poll_and_webhook_channels();
  struct Case {
    bool with_waiting_channel;
    const char* state;
  };
  for (const Case c : {Case{false, "disconnected"}, Case{true, "listening"}}) {
    SCOPED_TRACE(c.state);
    std::vector<ChannelInstanceDto> list = {instance("ln", "line", "me"),
                                            instance("wb", "weibo", "me")};
    if (c.with_waiting_channel) list.push_back(instance("bot", "testkind", "me"));
    // Each failing channel gets one credential, enough to be taken as usable at the start, but not
    // the access token its connector asks for. The bot's token is stored in both cases and matters
    // only when the bot is listed.
    store(list, {{"ln", {{"channel_secret", "s3cret-line"}}},
                 {"wb", {{"ws_url", "wss://127.0.0.1:9/chat"}}},
                 {"bot", {{"token", "t"}}}});
    ASSERT_TRUE(im_commands::bridge_start_command({state_}).has_value());
    // Both failures must be in before the state is judged; until then a channel still connecting
    // would keep the bridge listening.
    ASSERT_TRUE(eventually([&] {
      int failed = 0;
      const auto now = status();
      // The comparison adds 1 for a failed link and 0 for any other.
      for (const auto& ch : now["connectedChannels"]) failed += ch["link"] == "failed";
      return failed == 2;
    })) << status().dump();
    const auto now = status();
    // Two failed out of two gives "disconnected"; two failed out of three, with the bot still
    // connecting, gives "listening".
    EXPECT_EQ(now["state"], c.state) << now.dump();
    const std::map<std::string, std::string> want = {{"ln", "line: missing channel_access_token"},
                                                     {"wb", "weibo: missing access_token"}};
    for (const auto& ch : now["connectedChannels"]) {
      const std::string id = ch["instanceId"];
      if (id == "bot") {
        EXPECT_EQ(ch["link"], "connecting");
      } else {
        EXPECT_EQ(ch["linkError"], want.at(id));
      }
    }
    ASSERT_TRUE(im_commands::bridge_stop_command({state_}).has_value());
  }
}

TEST_F(BridgeTest, TheWatchdogBacksOffTwoFourEightUpToSixty) {
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  // Enabled with credentials in channels.json, but no secrets stored: every start fails.
  store({instance("bot", "generic", "me")}, {});
  {
    auto held = state_->lock();
    // Set directly, because the watchdog acts on a bridge that is meant to run, and no start
    // command is given here.
    state_->inner().enabled = true;
  }
  std::vector<std::uint64_t> waits;
  for (int attempt = 0; attempt < 7; ++attempt) {
    // A pass that is due tries a start, fails, and stores the next retry as seconds on the manual
    // clock; the wait is that time less the present one.
    bridge::watchdog_pass(*state_);
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count());
    waits.push_back(next_retry_at() - now);
    EXPECT_EQ(status()["recoveryPhase"], "backing_off");
    clock->advance(std::chrono::seconds(1));
    bridge::watchdog_pass(*state_);  // still waiting: no attempt
    // One second into the wait, the second pass must leave the count alone. After the first round
    // it is 1, not 2.
    EXPECT_EQ(restart_attempt(), static_cast<std::uint32_t>(attempt + 1));
    // Added to the second already passed, this lands one second beyond the retry time, so the next
    // round's pass is due: a wait of 2 moves the clock by 3 in all.
    clock->advance(std::chrono::seconds(waits.back()));
  }
  // The wait doubles with each failure. The sixth would be 64, so it is cut to 60, and the seventh
  // stays there.
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(status()["state"], "degraded");
}

TEST_F(BridgeTest, AKilledPumpIsReportedAndReplacedByOneSetOfConnectors) {
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  store({instance("bot", "testkind", "me")}, {{"bot", {{"token", "t"}}}});
  ASSERT_TRUE(im_commands::bridge_start_command({state_}).has_value());
  ASSERT_TRUE(eventually([&] { return live_ == 1; }));
  // Ends the pump without a stop, so the state still takes the bridge to be running until a
  // watchdog pass looks.
  bridge::testing_end_pump();
  // A back-off still running keeps the pass from restarting at once, so the finding shows.
  next_retry_at() = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count() +
      5);
  // The manual clock stands still during these passes, so the retry time five seconds ahead is not
  // reached, however often the loop runs.
  ASSERT_TRUE(eventually([&] {
    bridge::watchdog_pass(*state_);
    return status()["state"] == "degraded";
  }));
  const auto s = status();
  EXPECT_EQ(s["lastError"], "bridge connectors exited unexpectedly");
  EXPECT_EQ(s["errorKind"], "crash");
  // The old connector must be gone before a new one is started, or two would serve the same chat.
  EXPECT_TRUE(eventually([&] { return live_ == 0; }));
  // Six seconds take the clock past the five-second hold, so this pass may restart the bridge.
  clock->advance(std::chrono::seconds(6));
  bridge::watchdog_pass(*state_);
  EXPECT_EQ(status()["state"], "listening");
  // started_ at 2 shows that a second connector took over; live_ alone would read 1 for the old
  // one too.
  EXPECT_TRUE(eventually([&] { return live_ == 1 && started_ == 2; }));
  // Real time, not the manual clock: it gives a surplus connector the chance to show up before the
  // count is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(live_, 1);
}

TEST_F(BridgeTest, AChatMessageRunsTheAgentInTheBoundProjectAndTheReplyComesBack) {
  const auto project = standin.root() / "alpha";
  fs::create_directories(project);
  standin.write_file(
      standin.data_root().lexically_relative(standin.root()) / "projects.json",
      Json::array(
          {Json{{"id", "p1"}, {"name", "Alpha"}, {"path", project.string()}, {"trusted", true}}})
          .dump());
  store({instance("bot", "testkind", "u1")}, {{"bot", {{"token", "t"}}}});
  ASSERT_TRUE(im_commands::bridge_start_command({state_}).has_value());
  // The sender u1 is the one on the instance's allow list.
  push(ImChannel::message("hello there", "u1", "c1", "bot", "testkind"));
  ASSERT_TRUE(eventually([&] {
    for (const auto& t : channel_.texts())
      if (t.find("Stand-in headless reply: hello there") != std::string::npos) return true;
    return false;
  })) << ::testing::PrintToString(channel_.texts());
  const auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  // The chat was not tied to a project beforehand; it runs in the one trusted project there is.
  EXPECT_EQ(fs::path(starts.back()["cwd"].get<std::string>()), project);
  EXPECT_EQ(starts.back()["argv"][0], "-p");
  // The message reaches the CLI on its standard input, where no option can be read from it.
  EXPECT_EQ(starts.back()["argv"][1], "-");
  EXPECT_EQ(starts.back()["env"]["VORREL_HOME"].get<std::string>().empty(), false);
}

TEST_F(BridgeTest, TheDoctorReportsTheConstants) {
  // No secrets are stored, yet one instance is counted as enabled with credentials below: the
  // report goes by the flags in the channels file.
  store({instance("a", "generic", "me"), instance("b", "generic", "me", false)}, {});
  const auto report = core::records::to_json(bridge::doctor_report());
  EXPECT_EQ(report["instances"], 2);
  EXPECT_EQ(report["enabledWithCreds"], 1);
  EXPECT_EQ(report["backend"], status()["backend"]);
  EXPECT_EQ(report["channelProtocols"].size(), 15u);
  EXPECT_EQ(report["channelProtocols"]["lark"]["protocol"], "feishu-ws-long-connection");
  EXPECT_EQ(report["scanSupported"], Json::parse(R"(["feishu","lark","weixin"])"));
  // The zero retry time and restart count hold because SetUp resets both; the other values are
  // fixed limits.
  EXPECT_EQ(report["resilience"],
            Json::parse(R"({"backoffCapSecs":60,"nextRetrySecs":0,"rateGlobal":40,
                            "ratePerChat":8,"rateWindowSecs":60,"restartAttempt":0})"));
  EXPECT_EQ(report["inProcess"], true);
  EXPECT_EQ(report["nodeRemoteBridge"], false);
  EXPECT_EQ(report["externalAgentConnect"], false);
}

// A fault discards the whole file, not just the bad field. In the third case enabled is true both
// times, but the repeated key alone brings back the defaults. The lifecycle is not checked against
// known words, so "x" is kept.
TEST_F(BridgeTest, BridgeConfigReaderFallsBackToDefaultsOnAnyFault) {
  struct Case {
    const char* text;
    bool enabled;
    const char* lifecycle;
  };
  for (const auto& c : {Case{R"({"enabled": true, "lifecycle": "x"})", true, "x"},
                        Case{R"({"enabled": "yes"})", false, "attached"},
                        Case{R"({"enabled": true, "enabled": true})", false, "attached"},
                        Case{R"({})", false, "attached"}}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(bridge_config_path()) << c.text;
    auto read_back = load_bridge_config();
    ASSERT_TRUE(read_back.has_value()) << c.text;
    EXPECT_EQ(read_back->enabled, c.enabled) << c.text;
    EXPECT_EQ(read_back->lifecycle, c.lifecycle) << c.text;
  }
  // A missing file gives no value at all, which keeps it apart from a damaged one that reads as
  // defaults.
  fs::remove(bridge_config_path());
  EXPECT_FALSE(load_bridge_config().has_value());
}

}  // namespace
}  // namespace vorrel::remote_im::testing
