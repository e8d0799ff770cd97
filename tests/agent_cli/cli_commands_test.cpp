/*
 * Probes for the CLI and installs it through the command table with JSON payloads, so that
 * argument decoding, stored settings and emitted events are covered along with the work itself.
 * The fixture registers the commands and `call` waits for each answer. The steps of the test build
 * on one another: nothing is found at first, a local mirror then supplies a build, and the last
 * probe finds it.
 */
#include <gtest/gtest.h>

#include "agent_cli/cli_install.hpp"
#include "agent_cli/cli_test_env.hpp"
#include "agent_cli/fake_http.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {
void register_cli_commands(CommandTable& table);

namespace {

struct CliCommandsTest : cli_test::CliEnv {
  // Members are built in the order they are declared and destroyed in reverse. `app` is
  // constructed from the runtime, the registry and the emitter, so these must stay above it.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;
  void SetUp() override {
    CliEnv::SetUp();
    register_cli_commands(table);
  }
  Result call(std::string name, Json payload = Json::object()) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
};

TEST_F(CliCommandsTest, ProbeAndInstallThroughTheTable) {
  write_settings(R"({"useLeader": true})");
  // A null path is accepted like an absent one. Finding no CLI is a normal answer with `found`
  // false, not an error.
  auto missing = call("probe_cli", {{"manualPath", nullptr}});
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["found"], false);
  EXPECT_EQ((*missing)["source"], "not_found");

  const auto mirror = root / "mirror";
  cli_test::build_mirror(mirror, "0.2.170", cli_install::platform_word(), {"checksums.txt"});
  cli_test::FakeHttp server(Json::array({{{"pathPrefix", "/cli"}, {"dir", mirror.string()}}}), true,
                            root / "ca");
  env.set("VORREL_CLI_ARTIFACT_BUCKET_BASE", server.base_url() + "/cli");
  env.set("VORREL_CLI_DOWNLOAD_SITE_BASE", server.base_url() + "/cli");
  env.set("VORREL_CLI_CA_FILE", server.ca());
  std::vector<core::Event> events;
  std::mutex m;
  auto token = emitter.subscribe([&](const core::Event& e) {
    // Events may arrive on a thread other than the test's, so the list is guarded while the
    // handler is subscribed.
    std::lock_guard lock(m);
    events.push_back(e);
  });
  auto installed = call("cli_install_latest");
  // The handler refers to local variables, and the list is read below without the lock, so the
  // subscription ends first.
  emitter.unsubscribe(token);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["checksumVerified"], true);
  // The outcome is stored beside the user's other settings, which it leaves as they were.
  const auto stored = Json::parse(cli_test::read_file(data_root / "settings.json"));
  EXPECT_EQ(stored["lastCliChecksumVerified"], true);
  EXPECT_EQ(stored["useLeader"], true);
  EXPECT_EQ((*installed)["message"], "Vorrel Build installed");
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e.name, "setup://cli-install-progress");
  EXPECT_EQ(events.back().payload["phase"], "done");

  // A null allowance is no allowance: the setting decides, and the checksum is verified again.
  write_settings(R"({"useLeader": true, "allowUnverifiedCliInstall": true})");
  auto again = call("cli_install_latest", {{"allowUnverified", nullptr}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["checksumVerified"], true);
  // A string is not accepted in place of a boolean; the call fails before it can count as an
  // allowance.
  EXPECT_FALSE(call("cli_install_latest", {{"allowUnverified", "yes"}}));

  auto found = call("probe_cli");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["version"], "vorrel 0.2.170 (mirror)");
  EXPECT_EQ((*found)["source"], "common_path");

  // A blank address is reported inside the answer, while a missing `addr` fails the call itself.
  auto refused = call("serve_tcp_probe", {{"addr", " "}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"], "empty address");
  EXPECT_FALSE(call("serve_tcp_probe", Json::object()));
}

}  // namespace
}  // namespace vorrel::commands
