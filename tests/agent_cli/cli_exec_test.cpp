/*
 * Runs small shell scripts in place of the real CLI to check how it is found and how its output,
 * exit status, time limit and environment are handled. The scripts sit either in the bin folder
 * under the test's home or at a path named in the settings, and the code under test has to pick
 * the right one. A program that ran and failed is still a result, while an error stands for a CLI
 * that is missing or ran out of time.
 */
#include "agent_cli/cli_exec.hpp"

#include <gtest/gtest.h>

#include "agent_cli/cli_test_env.hpp"

namespace vorrel::cli_exec {
namespace {

struct ExecTest : cli_test::CliEnv {
  std::filesystem::path cli() { return home / ".vorrel" / "bin" / "vorrel"; }
};

// Output loses its outer white space, and a byte that is not valid UTF-8, here octal 377, becomes
// U+FFFD, the bytes EF BF BD. The expected literal is split before `b` because a hex escape would
// otherwise take that letter in as another digit. An exit code of 3 or death by a signal only
// clears `success`.
TEST_F(ExecTest, OutputIsTrimmedDecodedAndStatusReported) {
  struct Case {
    std::string rest;
    std::string out, err;
    bool success;
  } cases[] = {
      {"printf '  {\"a\":1}\\n\\n\\n'", "{\"a\":1}", "", true},
      {"echo out; echo err >&2; exit 3", "out", "err", false},
      {"printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b",
       "", true},
      {"kill -9 $$", "", "", false},
      {"echo \"$#\"", "0", "", true},  // an empty argument list passes no arguments
  };
  for (const auto& c : cases) {
    version_script(cli(), "vorrel 0.2.150", c.rest);
    auto r = run_cli_with_timeout({}, 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, c.out) << c.rest;
    EXPECT_EQ(r->stderr_text, c.err) << c.rest;
    EXPECT_EQ(r->success, c.success) << c.rest;
  }
}

TEST_F(ExecTest, MissingCliAndManualPathFromSettings) {
  auto missing = run_cli_with_timeout({"inspect"}, 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Vorrel Build CLI not found");

  // The leading `~` in the stored path must be expanded to the test's home for this script to be
  // found.
  version_script(home / "elsewhere" / "vorrel", "vorrel 0.2.150", "echo manual \"$@\"");
  write_settings(R"({"manualCliPath": "~/elsewhere/vorrel"})");
  auto r = run_plugin_list_json();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "manual plugin list --json");
}

TEST_F(ExecTest, AStoredPathThatIsNotTheAgentIsPassedOverAndKept) {
  // The stored file is the agent at first, then replaced by another program.
  const auto stored = home / "elsewhere" / "vorrel";
  version_script(cli(), "vorrel 0.2.150", "echo installed \"$@\"");
  write_settings(R"({"manualCliPath": "~/elsewhere/vorrel"})");
  const auto settings_before = cli_test::read_file(data_root / "settings.json");
  // The program's version answer decides, not its file name: with `Python 3.11.2` at the stored
  // path, the installed CLI runs instead.
  struct Case {
    std::string answer;
    std::string ran;
  } cases[] = {
      {"vorrel 0.2.151", "stored plugin list --json"},
      {"Python 3.11.2", "installed plugin list --json"},
      {"ls (GNU coreutils) 9.1", "installed plugin list --json"},
  };
  for (const auto& c : cases) {
    version_script(stored, c.answer, "echo stored \"$@\"");
    auto r = run_plugin_list_json();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, c.ran) << c.answer;
  }
  // Passing over the stored path must not clear or rewrite the setting.
  EXPECT_EQ(cli_test::read_file(data_root / "settings.json"), settings_before);
}

TEST_F(ExecTest, ARunPastItsLimitIsKilledWithItsGroupBeforeTheAnswer) {
  const auto pid_file = root / "child.pid";
  // The CLI and a grandchild of it both hang.
  version_script(cli(), "vorrel 0.2.150",
                 "sleep 60 & echo $$ $! > " + pid_file.string() + "\nwait");
  auto r = run_cli_with_timeout({"doctor"}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "vorrel command timed out after 1s");
  // The script wrote its own pid first (`$$`), then that of the background sleep (`$!`).
  std::istringstream pids(cli_test::read_file(pid_file));
  pid_t cli_pid = 0, grandchild = 0;
  pids >> cli_pid >> grandchild;
  EXPECT_FALSE(cli_test::process_alive(cli_pid)) << "the CLI itself is reaped before the answer";
  // The kill reached the grandchild before the answer; it dies well before its own 60 s.
  EXPECT_TRUE(cli_test::gone_within(grandchild, std::chrono::seconds(5)));
}

TEST_F(ExecTest, RunnerRowsSetTheirEnvironment) {
  const auto tool =
      script(path_dir / "envtool", "echo \"HOME=$HOME VH=$VORREL_HOME NP=$NODE_USE_ENV_PROXY\"");
  // With HOME unset, the home can come only from USERPROFILE. The plain run, which has just the
  // path step, leaves HOME empty, while the row with a home fills it in and sets VORREL_HOME as
  // well.
  env.set("HOME", std::nullopt);
  env.set("USERPROFILE", home.string());
  auto plain =
      run_spec_with_timeout(RunSpec{.program = tool.string(), .steps = {EnvStep::Path}}, 5);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->stdout_text, "HOME= VH= NP=");
  auto with_home = run_spec_with_timeout(cli_with_home_spec(tool.string(), {}, "/vh"), 5);
  ASSERT_TRUE(with_home);
  EXPECT_EQ(with_home->stdout_text, "HOME=" + home.string() + " VH=/vh NP=");
  // `node` found through the augmented path only (the user's bin folder is on it).
  script(home / ".local" / "bin" / "node", "echo node \"$@\" NP=$NODE_USE_ENV_PROXY");
  env.set("PATH", "/nonexistent");
  auto node = run_spec_with_timeout(node_script_spec("s.js", {"a"}), 5);
  ASSERT_TRUE(node) << node.error();
  // Of the rows run here, only the one for node sets NODE_USE_ENV_PROXY.
  EXPECT_EQ(node->stdout_text, "node s.js a NP=1");
}

}  // namespace
}  // namespace vorrel::cli_exec
