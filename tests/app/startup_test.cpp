// The application binary from start to exit: host runtime record, unclean-restart report,
// healing of leased turns, client mode.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "session_manager/registry/lease.hpp"
#include "store/store_fixture.hpp"
#include "support/app_process.hpp"
#include "support/child_stop.hpp"
#include "support/host_log.hpp"

namespace vorrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class StartupTest : public store::testing::DataRootTest {
 protected:
  fs::path record() const { return root() / "logs" / "host_runtime.json"; }

  // The headless shell on this test's data root, whatever display the test has.
  vorrel::testing::AppEnv headless() const {
    return {{"VORREL_APP_HOME", root().string()},
            {"VORREL_SHELL", "headless"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  core::process::Child start(std::vector<std::string> args = {}) {
    auto child = vorrel::testing::spawn_app(std::move(args), headless());
    EXPECT_TRUE(child) << child.error();
    return std::move(child).value();
  }

  // Waits until the running process has written its own record.
  void wait_for_record_of(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      auto text = read_file(record());
      if (auto j = core::json::parse(text); j && (*j).value("pid", 0) == pid) return;
      ::usleep(20'000);
    }
    FAIL() << "no host runtime record for pid " << pid;
  }

  // The record as it reads now; a test whose record is missing or torn fails instead of reading
  // what a failed parse holds.
  core::json::Json record_json() {
    auto parsed = core::json::parse(read_file(record()));
    if (parsed && parsed->is_object()) return *std::move(parsed);
    ADD_FAILURE() << "the host runtime record does not read as an object";
    return core::json::Json{{"shutdown", nullptr}, {"pid", 0}};
  }
};

TEST_F(StartupTest, KilledHostIsReportedAtTheNextStartAndACleanStopIsNot) {
  auto first = start();
  ASSERT_NO_FATAL_FAILURE(wait_for_record_of(first.pid()));
  EXPECT_FALSE(record_json()["shutdown"].get<bool>());
  first.kill_group(SIGKILL);
  first.wait();

  auto second = start();
  ASSERT_NO_FATAL_FAILURE(wait_for_record_of(second.pid()));
  auto unclean = read_file(root() / "logs" / "unclean-restart.log");
  auto line = core::json::parse(unclean);
  ASSERT_TRUE(line) << unclean;
  EXPECT_EQ((*line)["previousPid"], first.pid());
  ::kill(second.pid(), SIGTERM);
  auto [code, sig] = vorrel::testing::end_within(second);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(record_json()["shutdown"].get<bool>());

  const auto logs = vorrel::testing::host_log(root());
  EXPECT_NE(logs.find("previous host process did not shut down cleanly pid=" +
                      std::to_string(first.pid())),
            std::string::npos);
  EXPECT_NE(logs.find("diagnostic file logging enabled"), std::string::npos);

  auto third = start();
  ASSERT_NO_FATAL_FAILURE(wait_for_record_of(third.pid()));
  ::kill(third.pid(), SIGTERM);
  vorrel::testing::end_within(third);
  EXPECT_EQ(read_file(root() / "logs" / "unclean-restart.log"), unclean)
      << "a clean stop adds no line";
}

TEST_F(StartupTest, LeasedTurnsAreHealedAtEveryStart) {
  for (const char* id : {"first-session", "second-session"}) {
    turn_lease::TurnLease lease;
    lease.session_id = id;
    lease.started_at = lease.updated_at = "2024-01-01T00:00:00+00:00";
    lease.phase = "streaming";
    ASSERT_TRUE(turn_lease::save(lease));
  }
  auto app = start();
  ASSERT_NO_FATAL_FAILURE(wait_for_record_of(app.pid()));
  ::kill(app.pid(), SIGTERM);
  vorrel::testing::end_within(app);
  for (const char* id : {"first-session", "second-session"}) {
    auto lease = turn_lease::load(id);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->status, turn_lease::Status::Interrupted) << id;
    auto journal = read_file(root() / "sessions" / id / "messages.json");
    EXPECT_NE(journal.find("turn_cancelled|host_exit"), std::string::npos) << journal;
  }
}

TEST_F(StartupTest, ClientModeTouchesNoRecord) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--sessions"}, 0},
      {{"--prompt", "x", "--sessions", "--session-send", "abc"}, 0},
      {{"--session-send"}, 1},
      {{"--session-send", "abc", "--prompt", "hello"}, 2},  // nothing is running
  };
  for (auto& c : cases) {
    auto out =
        vorrel::testing::run_app(c.args, {{"VORREL_APP_HOME", root().string()}}, {.deadline = 30s});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, c.status) << c.args.front() << " " << out->err;
    EXPECT_FALSE(fs::exists(record())) << "client mode wrote a host record";
  }
}

TEST_F(StartupTest, HelpPrintsTheUsageAndStartsNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"--shell=headless", "--help"}, {"--sessions", "-h"}};
  for (const auto& args : cases) {
    auto out = vorrel::testing::run_app(args, headless(), {.deadline = 20s});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0) << args.back() << " " << out->err;
    EXPECT_NE(out->out.find("Usage: vorrel-app"), std::string::npos) << out->out;
    EXPECT_NE(out->out.find("--session-send"), std::string::npos);
    EXPECT_FALSE(fs::exists(root() / "logs")) << "help started the application";
  }
}

// The command line's mistakes are said on standard error with the usage line, and nothing starts.
TEST_F(StartupTest, AMistakenOptionIsRefusedWithTheUsageLine) {
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--shell=wayland"}, "no shell is named 'wayland'"},
      {{"--shell="}, "no shell is named ''"},
      {{"--shell", "gtk"}, "--shell needs its value after '='"},
      {{"--start-in-tray=yes"}, "--start-in-tray takes no value"},
      {{"vorrel-app://skin/import?id=a", "--bogus"}, "unknown option '--bogus'"},
      {{"--prompt", "hello", "--idempotency-key", "k", "--verbose"}, "unknown option '--verbose'"},
  };
  for (const auto& c : cases) {
    auto out = vorrel::testing::run_app(c.args, headless(), {.deadline = 20s});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 2) << c.args.front() << " " << out->err;
    EXPECT_NE(out->err.find(c.said), std::string::npos) << out->err;
    EXPECT_NE(out->err.find("Usage: vorrel-app"), std::string::npos) << out->err;
    EXPECT_FALSE(fs::exists(root() / "logs")) << c.args.front() << " started the application";
  }
}

// Each of the command line's entries says what is wrong with a mistaken one and starts nothing;
// the desktop's entries point to the usage. The session API's client keeps its own refusal line
// and statuses (1 for a usage error, 2 for an application that is not running), which scripts read.
TEST_F(StartupTest, EveryEntryRefusesItsMistakesWithTheUsageAndStartsNothing) {
  const struct {
    const char* entry;
    std::vector<std::string> args;
    std::optional<std::string> shell_variable;
    int status;
    std::string said;
  } cases[] = {
      {"desktop", {"--bogus"}, "headless", 2, "unknown option '--bogus'"},
      {"desktop", {}, "wayland", 2, "VORREL_SHELL: no shell is named 'wayland'"},
      {"desktop", {"--start-in-tray"}, "wayland", 2, "VORREL_SHELL: no shell is named 'wayland'"},
      {"desktop", {"--shell=wayland"}, "headless", 2, "--shell: no shell is named 'wayland'"},
      {"automations", {"--fire-due-schedules", "--bogus"}, "headless", 2, "unknown option"},
      {"automations", {"--fire-due-schedules"}, "wayland", 2, "VORREL_SHELL: no shell"},
      {"send", {"--session-send"}, "headless", 1, "usage: --session-send <session-id>"},
      {"send", {"--session-send", "--prompt", "x"}, "headless", 1, "usage: --session-send"},
      {"send", {"--session-send", "abc"}, "headless", 1, "provide --prompt <text>"},
      {"send", {"--session-send", "abc", "--prompt", " "}, "headless", 1, "empty prompt"},
  };
  for (const auto& c : cases) {
    auto env = headless();
    env.push_back({"VORREL_SHELL", c.shell_variable});
    auto out = vorrel::testing::run_app(c.args, env, {.deadline = 20s});
    ASSERT_TRUE(out) << out.error();
    const auto what = std::string(c.entry) + " " + c.said;
    EXPECT_EQ(out->exit_code, c.status) << what << ": " << out->err;
    EXPECT_NE(out->err.find(c.said), std::string::npos) << what << ": " << out->err;
    // the client's refusal is its one line, as scripts read it; the desktop's points to --help
    if (c.status == 2) {
      EXPECT_NE(out->err.find("vorrel-app --help"), std::string::npos) << what << ": " << out->err;
    }
    EXPECT_FALSE(fs::exists(root() / "logs")) << what << ": the application started";
  }
}

// A read that finds no application and no data creates none: its answer is the empty list.
TEST_F(StartupTest, ListingWithNothingRunningCreatesNoDataRoot) {
  const auto absent = root() / "not-yet";
  auto out = vorrel::testing::run_app({"--sessions"}, {{"VORREL_APP_HOME", absent.string()}},
                                      {.deadline = 30s});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0) << out->err;
  EXPECT_EQ(out->out, "[]\n");
  EXPECT_FALSE(fs::exists(absent)) << "the listing created the data root";
}

// Every form the desktop, the launcher and a second launch use still starts the application.
TEST_F(StartupTest, TheAcceptedFormsStillStart) {
  const std::vector<std::vector<std::string>> cases = {
      {"--shell=headless"},
      {"--shell=headless", "--start-in-tray"},
      {"vorrel-app://skin/import?id=a", "VORREL://skin/import?id=b"},
      {"--", "-named-like-an-option.vorrelskin"},
      {"--prompt", "hello", "--idempotency-key", "k", "--include-archived"},
      {"--prompt", "--shell=headless"},
  };
  for (const auto& args : cases) {
    auto app = start(args);
    ASSERT_NO_FATAL_FAILURE(wait_for_record_of(app.pid()));
    ::kill(app.pid(), SIGTERM);
    auto [code, sig] = vorrel::testing::end_within(app);
    EXPECT_EQ(code, 0) << args.front();
  }
}

TEST_F(StartupTest, ASecondLaunchHandsOverALinkButNotAMistake) {
  auto first = start();
  ASSERT_NO_FATAL_FAILURE(wait_for_record_of(first.pid()));
  auto link =
      vorrel::testing::run_app({"vorrel-app://skin/import?id=a"}, headless(), {.deadline = 20s});
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->exit_code, 0) << link->err;
  auto mistake = vorrel::testing::run_app({"--bogus"}, headless(), {.deadline = 20s});
  ASSERT_TRUE(mistake) << mistake.error();
  EXPECT_EQ(mistake->exit_code, 2) << mistake->err;
  ::kill(first.pid(), SIGTERM);
  auto [code, sig] = vorrel::testing::end_within(first);
  EXPECT_EQ(code, 0);
}

TEST_F(StartupTest, APromptThatReadsHelpIsNoRequestForHelp) {
  // The value after --prompt is the client's to judge (it refuses an option-like prompt), not a
  // request for the usage text.
  auto out = vorrel::testing::run_app({"--session-send", "abc", "--prompt", "--help"},
                                      {{"VORREL_APP_HOME", root().string()}}, {.deadline = 30s});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 1) << out->err;
  EXPECT_NE(out->err.find("--prompt"), std::string::npos) << out->err;
  EXPECT_EQ(out->out.find("Usage: vorrel-app"), std::string::npos);
}

}  // namespace
}  // namespace vorrel
