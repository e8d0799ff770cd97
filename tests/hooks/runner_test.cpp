// Trying a hook by hand: the refusals, the run, the time-out and what is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "hooks/hooks_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::hooks {
namespace {

using testing_support::HooksCommandTest;
using testing_support::Json;
using testing_support::process_alive;
namespace fs = std::filesystem;

using HooksTryRunTest = HooksCommandTest;

// Sends scripts and requests to hooks_try_run and checks the JSON that comes back: refusals, the
// clamped time limit, finished runs, cut output and killed processes. Hooks are real shell files
// written through the fixture, so these tests start processes and depend on their timing. Two of
// the scripts write a pid into a file; pid_in polls that file until it holds a positive number,
// and process_alive is then asked about it. When nothing readable turns up it returns 0, so a
// caller has to rule that out before trusting the answer.
pid_t pid_in(const fs::path& file) {
  pid_t pid = 0;
  (void)vorrel::testing::eventually([&] {
    // Opened anew on each try: the file may be missing or still empty, and a stream that has
    // failed once stays failed.
    std::ifstream in(file);
    return in >> pid && pid > 0;
  });
  return pid;
}

TEST_F(HooksTryRunTest, RequestsThatBreakARuleAreRefusedWithTheirReason) {
  const auto outside = script(standin.root() / "tmp" / "x.sh", "echo no");
  fs::create_directories(user_hooks());
  // The link lies inside the hooks folder but its target does not, so the refusal has to come from
  // the resolved path.
  fs::create_symlink(outside, user_hooks() / "out.sh");
  // Its target is never created, so this one ends as not_found instead of path_outside_hooks.
  fs::create_symlink(standin.root() / "nothing", user_hooks() / "dangling.sh");
  const auto project_hook = script(project_ / ".vorrel/hooks/p.sh", "true");
  const auto user_hook = script(user_hooks() / "u.sh", "true");
  const fs::path untrusted = standin.root() / "untrusted";
  fs::create_directories(untrusted);
  struct Case {
    Json args;
    std::string reason;
    // Empty means the message is not compared, for cases where just the reason matters.
    std::string message;
  };
  // Apart from the rule under test the requests are valid: 32769 blanks are one byte over the
  // limit, on a path that would run. The project hook is refused because no projectPath comes with
  // it; the run test below names the project and is let in.
  const Case cases[] = {
      {{{"path", "hooks/pre.sh"}},
       "path_not_absolute",
       "hook try-run requires an absolute path under a hooks folder"},
      {{{"path", user_hook.string()}, {"stdinJson", std::string(32769, ' ')}},
       "stdin_too_large",
       "stdin exceeds 32768 byte limit (got 32769)"},
      {{{"path", user_hook.string()}, {"stdinJson", "{} word"}}, "invalid_json", ""},
      {{{"path", "  "}}, "empty_path", "path is required"},
      {{{"path", user_hooks().string()}}, "not_a_file", "path is a directory, not a script"},
      {{{"path", (user_hooks() / "out.sh").string()}},
       "path_outside_hooks",
       "refused: path is outside user/project hooks directories"},
      {{{"path", (user_hooks() / "dangling.sh").string()}}, "not_found", ""},
      {{{"path", project_hook.string()}}, "path_outside_hooks", ""},
      {{{"path", user_hook.string()}, {"projectPath", untrusted.string()}},
       "untrusted_project",
       "refused: project is not a trusted project"},
  };
  for (const auto& c : cases) {
    const auto r = ok("hooks_try_run", c.args);
    EXPECT_EQ(r["refused"], true) << c.args;
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["reason"], c.reason) << c.args;
    if (!c.message.empty()) {
      EXPECT_EQ(r["message"], c.message) << c.args;
    }
    // Nothing was started, so there is no time, no scope and no exit code to report.
    EXPECT_EQ(r["durationMs"], 0);
    EXPECT_EQ(r["scope"], "");
    EXPECT_FALSE(r.contains("exitCode"));
  }
  // A refused path comes back as it was sent, while a run reports the canonical one.
  EXPECT_EQ(ok("hooks_try_run", {{"path", "hooks/pre.sh"}})["path"], "hooks/pre.sh");
}

TEST_F(HooksTryRunTest, TheTimeOutDefaultsToFiveAndStaysBetweenOneAndSixty) {
  // Null stands for leaving the field out. Zero is raised to 1 and 600 is lowered to 60.
  const std::pair<Json, int> cases[] = {{nullptr, 5}, {0, 1}, {600, 60}, {7, 7}};
  for (const auto& [requested, want] : cases) {
    // The relative path is refused at once, yet the refusal already carries the clamped limit, so
    // no script has to run.
    Json args{{"path", "rel"}};
    if (!requested.is_null()) args["timeoutSecs"] = requested;
    EXPECT_EQ(ok("hooks_try_run", args)["timeoutSecs"], want) << requested;
  }
  // A negative number is not raised to 1; the call itself fails.
  EXPECT_FALSE(call("hooks_try_run", {{"path", "rel"}, {"timeoutSecs", -1}}));
}

TEST_F(HooksTryRunTest, RunsTheHookWithItsInputAndMasksWhatItPrints) {
  // Not executable: run by /bin/sh, in its folder, reading the input byte for byte.
  const auto hook = script(
      project_ / ".vorrel/hooks/pre.sh",
      "cat > got.txt\necho \"API_KEY=abc\"\necho \"in $(pwd)\"\necho err >&2\nexit 3\n", false);
  // The blanks around the path are trimmed, but the two blanks and the newline that end the input
  // must reach the script.
  const auto r = ok("hooks_try_run", {{"path", " " + hook.string() + " "},
                                      {"projectPath", project_.string()},
                                      {"stdinJson", "{\"a\": 1}  \n"}});
  EXPECT_EQ(r["refused"], false);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["exitCode"], 3);
  EXPECT_EQ(r["reason"], "exit_nonzero");
  EXPECT_EQ(r["message"], "exit 3");
  EXPECT_EQ(r["scope"], "project");
  EXPECT_EQ(r["path"], fs::canonical(hook).string());
  EXPECT_EQ(r["stdout"],
            "API_KEY= [REDACTED]\nin " + fs::canonical(hook.parent_path()).string() + "\n");
  EXPECT_EQ(r["stderr"], "err\n");
  std::ifstream got(hook.parent_path() / "got.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "{\"a\": 1}  \n");

  // Executable, through a link from outside that leads in, ending well.
  const auto good = script(user_hooks() / "ok.sh", "#!/bin/sh\nprintf 'Bearer abcdefghij'\n");
  // The reverse of out.sh above: the link lies outside, its target inside, and that is accepted.
  fs::create_symlink(good, standin.root() / "ok-link");
  const auto fine = ok("hooks_try_run", {{"path", (standin.root() / "ok-link").string()}});
  EXPECT_EQ(fine["ok"], true);
  EXPECT_EQ(fine["exitCode"], 0);
  EXPECT_EQ(fine["scope"], "user");
  EXPECT_EQ(fine["stdout"], "Bearer [REDACTED]");
  EXPECT_FALSE(fine.contains("reason"));
  EXPECT_FALSE(fine.contains("message"));

  // A script that dies by a signal has no exit code, so the field is left out and the message says
  // unknown.
  const auto killed = script(user_hooks() / "self.sh", "#!/bin/sh\nkill -9 $$\n");
  const auto gone = ok("hooks_try_run", {{"path", killed.string()}});
  EXPECT_FALSE(gone.contains("exitCode"));
  EXPECT_EQ(gone["message"], "exit unknown");
}

TEST_F(HooksTryRunTest, LongOutputComesBackCut) {
  const auto hook =
      script(user_hooks() / "big.sh", "#!/bin/sh\nhead -c 20000 /dev/zero | tr '\\0' x\n");
  const auto r = ok("hooks_try_run", {{"path", hook.string()}});
  const auto out = r["stdout"].get<std::string>();
  // Of 20000 characters 16383 remain, and the ellipsis makes 16384. The limit counts characters:
  // the ellipsis alone is three bytes in UTF-8.
  EXPECT_EQ(out, std::string(16383, 'x') + "…");
}

TEST_F(HooksTryRunTest, ASleeperIsKilledWithItsGroupAtTheTimeOut) {
  const auto pidfile = standin.root() / "sleeper.pid";
  // Because of exec, sleep takes over the shell's process, so the pid written before it is the
  // sleeper's own.
  const auto hook = script(user_hooks() / "sleep.sh",
                           "#!/bin/sh\necho $$ > " + pidfile.string() + "\nexec sleep 30\n");
  // No limit is sent, so the default of five seconds applies and this test takes at least that
  // long.
  const auto r = ok("hooks_try_run", {{"path", hook.string()}});
  EXPECT_EQ(r["timedOut"], true);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["reason"], "timeout");
  EXPECT_EQ(r["message"], "timed out after 5s");
  EXPECT_FALSE(r.contains("exitCode"));
  EXPECT_GE(r["durationMs"].get<std::uint64_t>(), 5000u);
  const pid_t pid = pid_in(pidfile);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_alive(pid));
}

TEST_F(HooksTryRunTest, WhatTheHookLeftRunningIsKilledSoonAfterItsEnd) {
  const auto pidfile = standin.root() / "bg.pid";
  // The background sleep inherits the script's stdout, so a reader that waited for end of file
  // would sit there for a minute.
  const auto hook = script(user_hooks() / "bg.sh", "#!/bin/sh\nsleep 60 &\necho $! > " +
                                                       pidfile.string() + "\necho started\n");
  const auto start = std::chrono::steady_clock::now();
  // With a limit of 30 seconds, an answer within two cannot have come from the time-out.
  const auto r = ok("hooks_try_run", {{"path", hook.string()}, {"timeoutSecs", 30}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["stdout"], "started\n");
  const pid_t pid = pid_in(pidfile);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_alive(pid));
}

}  // namespace
}  // namespace vorrel::hooks
