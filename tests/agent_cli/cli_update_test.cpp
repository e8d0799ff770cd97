/*
 * Checks how `vorrel update` is run and how its answers are read, with shell scripts placed as the
 * CLI under a temporary HOME. The first test parses text alone and needs no environment. The
 * others share a fixture whose script writes down the arguments of each `update` run, so a test
 * can tell what was run and also that nothing was. Two of them add a local HTTP server: a release
 * feed that makes the application look behind, and a mirror the installer downloads from. Requests
 * that are not about that feed set `acknowledge_app_behind`, so the release check does not stop
 * them.
 */
#include "agent_cli/cli_update.hpp"

#include <gtest/gtest.h>

#include "agent_cli/app_update.hpp"
#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_test_env.hpp"
#include "agent_cli/fake_http.hpp"

namespace vorrel::cli_update {
namespace {

namespace fs = std::filesystem;

TEST(UpdateCheckOutput, FindsAndReadsTheJson) {
  // An empty `error` marks a row that must parse; only then are the other fields compared. An
  // explicit update flag wins over the versions: equal versions with `updateAvailable: true` give
  // true, and 1.0.0 against 1.0.1 with `update_available: false` gives false. Without a flag the
  // versions decide, and a leading `v` makes no difference.
  struct Case {
    std::string output;
    std::optional<std::string> current, latest;
    bool available = false;
    std::string error = "";
  } cases[] = {
      {"checking...\n{\"currentVersion\":\"0.2.150\",\"latestVersion\":\"0.2.151\"}", "0.2.150",
       "0.2.151", true},
      {"note: x\nstuff {\"current\":\"0.2.150\",\"latest\":\"v0.2.150\"} end", "0.2.150",
       "v0.2.150", false},
      {R"({"current_version":"0.2.150","latest_version":"0.2.150","updateAvailable":true})",
       "0.2.150", "0.2.150", true},
      {R"({"version":3,"latest":3.5})", "3", "3", false},
      {R"({"currentVersion":"null","version":"1.0.0","latest":"1.0.1","update_available":false})",
       "1.0.0", "1.0.1", false},
      {"  ", {}, {}, false, "empty update --check output"},
      {"no json here", {}, {}, false, "update --check output is not JSON"},
      {"{\"a\":", {}, {}, false, "update --check parse: "},
      {R"({"error":"offline"})", {}, {}, false, "offline"},
      {R"({"x":1})", {}, {}, false, "missing currentVersion/latestVersion in update --check JSON"},
  };
  for (const auto& c : cases) {
    auto r = parse_check_output(c.output);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.output;
      // Only the start is compared: the row with the cut-off JSON lists just the fixed part of its
      // message.
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->current_version, c.current);
    EXPECT_EQ(r->latest_version, c.latest);
    EXPECT_EQ(r->update_available, c.available) << c.output;
  }
  // The channel is trimmed and put in lower case. An unknown one, as `beta` below, is left empty
  // without failing the parse.
  auto ch = parse_check_output(R"({"version":"1.0.0","channel":" Alpha ","autoUpdate":true})");
  EXPECT_EQ(ch->channel, "alpha");
  EXPECT_EQ(ch->auto_update, true);
  EXPECT_FALSE(parse_check_output(R"({"version":"1.0.0","channel":"beta"})")->channel);
  EXPECT_EQ(strip_brand_prefix(" Vorrel Build 0.2.151 (abc) "), "0.2.151 (abc)");
  EXPECT_EQ(version_token_from_output("Updated to 0.2.151.\n"), "0.2.151.");
}

struct UpdateTest : cli_test::CliEnv {
  // The tests pass no path to the installer or the check, so the script must lie where the CLI is
  // looked up under HOME.
  fs::path cli() { return home / ".vorrel" / "bin" / "vorrel"; }
  fs::path args_file() { return root / "args"; }
  // A CLI that records the arguments of `update` and answers with `rest`.
  void cli_script(const std::string& version_line, const std::string& rest) {
    // `--version` is answered before this line is reached, so version probes leave no trace in the
    // file. Appending makes a second `update` run show as a second line.
    version_script(cli(), version_line, "echo \"$@\" >> " + args_file().string() + "\n" + rest);
  }
};

TEST_F(UpdateTest, DeadlineRunnerReadsFailuresAndKillsAHangingRun) {
  cli_script("vorrel 0.2.150", "echo '{\"version\":\"1.0.0\"}'; exit 1");
  // JSON on stdout counts as the answer although the script exits with 1. The fallback `x` turns
  // an error into a plain mismatch.
  EXPECT_EQ(run_cli_deadline(cli(), {"update", "--check", "--json"}, 5).value_or("x"),
            "{\"version\":\"1.0.0\"}\n");
  cli_script("vorrel 0.2.150", "echo 'boom' >&2; exit 1");
  EXPECT_EQ(run_cli_deadline(cli(), {"update"}, 5).error(), "boom");
  cli_script("vorrel 0.2.150", "exit 4");
  EXPECT_EQ(run_cli_deadline(cli(), {"update"}, 5).error(),
            "vorrel update exited with exit status: 4");
  const auto pid_file = root / "pid";
  // `exec` keeps the shell's process id, so the number written is that of the sleeping process
  // itself.
  cli_script("vorrel 0.2.150", "echo $$ > " + pid_file.string() + "; exec sleep 60");
  EXPECT_EQ(run_cli_deadline(cli(), {"update", "--check", "--json"}, 1).error(),
            "vorrel update --check --json timed out after 1s");
  // Looked at without waiting: the hanging process must already be gone when the runner returns,
  // not some time later.
  EXPECT_FALSE(cli_test::process_alive(std::stoi(cli_test::read_file(pid_file))));
}

TEST_F(UpdateTest, InstallBuildsTheCommandLineAndRefusesUnsafeArguments) {
  cli_script("vorrel 0.2.151 (abc)", "exit 0");
  struct Case {
    UpdateArgs args;
    std::string expected;  // the recorded arguments, or the error text
    bool ok;
  } cases[] = {
      {{.channel = " STABLE ", .acknowledge_app_behind = true}, "update --stable", true},
      {{.version = "0.2.150", .acknowledge_app_behind = true}, "update --version 0.2.150", true},
      {{.force = true, .acknowledge_app_behind = true}, "update --force-reinstall", true},
      {{.channel = "beta", .acknowledge_app_behind = true},
       "unknown CLI channel `beta` — only stable and alpha are supported",
       false},
      {{.channel = "alpha", .version = "1.0.0", .acknowledge_app_behind = true},
       "channel switch and version pin are mutually exclusive",
       false},
      {{.version = "-rf", .acknowledge_app_behind = true}, "invalid CLI version pin: -rf", false},
      {{.version = "1.0/../x", .acknowledge_app_behind = true},
       "invalid CLI version pin: 1.0/../x",
       false},
      {{.version = "1.0 --x", .acknowledge_app_behind = true},
       "invalid CLI version pin: 1.0 --x",
       false},
      {{.version = "latest", .acknowledge_app_behind = true},
       "invalid CLI version pin: latest",
       false},
      {{.version = std::string(65, '1'), .acknowledge_app_behind = true},
       "invalid CLI version pin: " + std::string(65, '1'),
       false},
  };
  for (const auto& c : cases) {
    // The script appends, so the arguments of the row before would otherwise still be there, and a
    // refused row could not show that nothing ran.
    fs::remove(args_file());
    auto r = cli_update_install(c.args, {});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      // The whole file is compared, which also proves that `update` ran exactly once.
      EXPECT_EQ(cli_test::read_file(args_file()), c.expected + "\n");
      EXPECT_EQ(r->mirror_used, "vorrel-update");
      // Taken from the script's version line `vorrel 0.2.151 (abc)`, without the name and the part
      // in brackets.
      EXPECT_EQ(r->version, "0.2.151");
      EXPECT_FALSE(r->sha256);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected);
      EXPECT_FALSE(fs::exists(args_file()));
    }
  }
}

// A check that fails may still answer in JSON; an update that fails is no update, whatever it
// printed.
TEST_F(UpdateTest, AFailedUpdateThatPrintedJsonIsAFailure) {
  cli_script("vorrel 0.2.150",
             "echo '{\"error\":\"network unreachable\",\"currentVersion\":\"0.2.150\"}'; exit 1");
  // With a channel given the failure is handed back; the plain request in the last test goes on to
  // the installer instead.
  auto r = cli_update_install({.channel = "stable", .acknowledge_app_behind = true}, {});
  ASSERT_FALSE(r) << r->message;
  EXPECT_EQ(r.error(),
            "vorrel update --stable failed: "
            "{\"error\":\"network unreachable\",\"currentVersion\":\"0.2.150\"}");
  // The same output is a successful check: it carries a version beside its error, so the error
  // becomes a field of the result.
  auto check = check_cli_update();
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->error, "network unreachable");
}

TEST_F(UpdateTest, ABehindApplicationIsStoppedBeforeAnyRun) {
  cli_script("vorrel 0.2.151", "exit 0");
  cli_test::FakeHttp feed(
      nlohmann::json::array({{{"path", "/latest"}, {"json", {{"tag_name", "v0.9.0"}}}}}), false,
      {});
  // Must be set before the install call, which reads the newest release from this feed: tag
  // `v0.9.0`, shown in the message without its `v`.
  env.set("VORREL_APP_RELEASES_URL", feed.base_url() + "/latest");
  auto r = cli_update_install({}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      std::string("APP_BEHIND:App ") + VORREL_APP_VERSION +
          " → 0.9.0 available (min 0.2.20). Update the App before upgrading CLI, or acknowledge to "
          "continue.");
  EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(UpdateTest, MissingCliWithAChannelFailsAndAFailedUpdateFallsBackToTheInstaller) {
  // No script has been placed yet, so there is no CLI to switch to another channel.
  auto r = cli_update_install({.channel = "stable", .acknowledge_app_behind = true}, {});
  EXPECT_EQ(r.error(), "Vorrel Build CLI not found — install or set the path under Runtime");

  const auto mirror = root / "mirror";
  cli_test::build_mirror(mirror, "0.2.160", cli_install::platform_word(), {"SHA256SUMS"});
  cli_test::FakeHttp server(
      nlohmann::json::array({{{"pathPrefix", "/cli"}, {"dir", mirror.string()}}}), true,
      root / "ca");
  auto config = cli_install::default_config();
  config.mirrors = {server.base_url() + "/cli", server.base_url() + "/cli2"};
  // The server is reached over TLS with a certificate of its own authority, which the installer
  // has to be told about.
  config.ca_file = server.ca();
  cli_script("vorrel 0.2.150", "echo 'update failed' >&2; exit 1");
  auto installed = cli_update_install({.acknowledge_app_behind = true}, {}, config);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->checksum_verified, true);
  const auto stored = nlohmann::json::parse(cli_test::read_file(data_root / "settings.json"));
  EXPECT_EQ(stored["lastCliChecksumVerified"], true);
  // The version line is now the mirror's, so the failing 0.2.150 script is no longer the CLI that
  // gets resolved.
  EXPECT_EQ(cli_probe::resolve_cli(std::nullopt).version, "vorrel 0.2.160 (mirror)");
}

}  // namespace
}  // namespace vorrel::cli_update
