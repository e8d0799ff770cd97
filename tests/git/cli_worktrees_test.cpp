#include "git/cli_worktrees.hpp"

#include <signal.h>

#include "git/git_fixture.hpp"
#include "git/runner.hpp"
#include "support/standin_env.hpp"

namespace vorrel::git::cli_worktrees {
namespace {

namespace fs = std::filesystem;
using vorrel::git::testing::answer_json;

class CliWorktreesTest : public vorrel::testing::StandinTest {
 protected:
  void rules(nlohmann::json list) { standin.write_config({{"vorrel", {{"commands", list}}}}); }
  // `run_limits()` hands out an object that outlives the test, so a limit shortened in one test
  // would still hold in the next without this.
  void TearDown() override { run_limits() = RunLimits{}; }
};

TEST_F(CliWorktreesTest, AnOldCliSaysItLacksTheDatabase) {
  // Two words are enough to match here: this one rule also answers the `path` and `rebuild` calls
  // below.
  rules({{{"words", {"worktree", "db"}},
          {"stderr", "error: unrecognized subcommand 'db'"},
          {"exit", 2}}});
  auto stats = answer_json(cli_worktree_db_stats_command({}));
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ((*stats)["available"], false);
  EXPECT_EQ((*stats)["unsupported"], true);
  EXPECT_EQ((*stats)["reason"], "CLI worktree DB requires Vorrel Build CLI 0.2.117+");
  EXPECT_EQ((*answer_json(cli_worktree_db_path_command({})))["unsupported"], true);
  EXPECT_EQ((*answer_json(cli_worktree_db_rebuild_command({})))["unsupported"], true);
}

TEST_F(CliWorktreesTest, AHangingCliIsKilledAtTheLimit) {
  // Long enough for the stand-in to start and say so on a busy machine.
  run_limits().cli_db = std::chrono::seconds(3);
  rules({{{"words", {"worktree", "db", "path"}}, {"hang", true}}});
  auto r = answer_json(cli_worktree_db_path_command({}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["reason"], "vorrel command timed out after 3s");
  EXPECT_EQ((*r)["cliFound"], true);
  std::optional<pid_t> pid;
  for (const auto& s : standin.events("start"))
    if (s["argv"] == nlohmann::json::array({"worktree", "db", "path"})) pid = s["pid"].get<pid_t>();
  ASSERT_TRUE(pid);
  // Signal 0 sends nothing and only asks whether the process exists. On Linux a killed child that
  // nobody has waited for still exists, so ESRCH shows that it was reaped as well as killed.
  EXPECT_EQ(::kill(*pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(CliWorktreesTest, StatsAndRebuildReadTheirCounts) {
  rules({{{"words", {"worktree", "db", "stats"}},
          {"stdoutJson",
           {{"stats", {{"total", 12}, {"alive", 10}, {"dead", 2}, {"db_size", "1.5 MB"}}}}}},
         {{"words", {"worktree", "db", "rebuild"}},
          {"stdout", {"Discovered: 5", "- registered: 3", "Already_tracked: 2"}}},
         {{"words", {"worktree", "db", "path"}}, {"stdout", "path: ~/.vorrel/wt.db"}}});
  auto stats = answer_json(cli_worktree_db_stats_command({}));
  EXPECT_EQ((*stats)["source"], "json");
  // The unit counts in powers of 1024: 1.5 * 1024 * 1024 = 1572864.
  EXPECT_EQ((*stats)["stats"]["dbSizeBytes"], 1572864);
  EXPECT_EQ((*stats)["summary"], "12 total \u00b7 10 alive \u00b7 2 dead \u00b7 1.5 MB");
  auto rebuild = answer_json(cli_worktree_db_rebuild_command({}));
  EXPECT_EQ((*rebuild)["ok"], true);
  EXPECT_EQ((*rebuild)["discovered"], 5);
  EXPECT_EQ((*rebuild)["registered"], 3);
  EXPECT_EQ((*rebuild)["alreadyTracked"], 2);
  auto path = answer_json(cli_worktree_db_path_command({}));
  EXPECT_EQ((*path)["path"], (standin.home() / ".vorrel/wt.db").string());
  // Nothing here creates `wt.db`; the list test below makes its folder first and gets true.
  EXPECT_EQ((*path)["pathOk"], false);
}

TEST_F(CliWorktreesTest, ListFallsBackToTheTableWithoutJson) {
  const fs::path wt = standin.home() / ".vorrel/worktrees/a1b2";
  fs::create_directories(wt);
  rules({{{"contains", {"--json"}},
          {"stderr", "error: unexpected argument '--json' found"},
          {"exit", 2}},
         {{"words", {"worktree", "list"}},
          {"stdout",
           {"ID  TYPE  BRANCH  AGE  PATH", "a1b2 subagent feature/x 5m ago " + wt.string(),
            "1 subagent worktrees"}}}});
  auto r = answer_json(cli_worktrees_list_command({}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["source"], "text") << r->dump();
  // The header and the closing count are no entries, though "1 subagent worktrees" starts like a
  // row with an id and a type.
  ASSERT_EQ((*r)["worktrees"].size(), 1u);
  const Json& e = (*r)["worktrees"][0];
  EXPECT_EQ(e["id"], "a1b2");
  EXPECT_EQ(e["kind"], "subagent");
  EXPECT_EQ(e["branch"], "feature/x");
  EXPECT_EQ(e["pathOk"], true);
  EXPECT_EQ(answer_json(cli_worktrees_list_command({
                            .repo = std::string(" -x"),
                        }))
                ->at("reason"),
            "invalid repo filter");
}

TEST_F(CliWorktreesTest, ListReadsJsonEntries) {
  rules({{{"words", {"worktree", "list"}},
          {"stdout",
           {"log line", R"([{"id": " ", "path": "~/w/x/", "head_commit": "0123456789abcdef"},)"
                        R"( {"id": ")" +
                            std::string(60, 'i') + R"("}])"}}}});
  auto r = answer_json(cli_worktrees_list_command({}));
  EXPECT_EQ((*r)["source"], "json");
  const Json& first = (*r)["worktrees"][0];
  // A blank id gives way to the path, with `~` expanded and the last slash dropped. The name is
  // the last part of that path, and the 16-digit commit is cut to 12.
  EXPECT_EQ(first["id"], (standin.home() / "w/x").string());
  EXPECT_EQ(first["name"], "x");
  EXPECT_EQ(first["head"], "0123456789ab");
  // This entry has no path, so its name comes from the id: 60 letters are cut to 40 and an
  // ellipsis.
  EXPECT_EQ((*r)["worktrees"][1]["name"], std::string(40, 'i') + "\u2026");
}

TEST(CliWorktreeText, RecognisersAndNumbers) {
  EXPECT_TRUE(is_unsupported_subcommand("error: unrecognized subcommand 'db'", ""));
  EXPECT_TRUE(is_unsupported_subcommand("The subcommand 'worktree' wasn't recognized", ""));
  EXPECT_FALSE(is_unsupported_subcommand("error: unknown subcommand 'list'", ""));
  EXPECT_FALSE(is_unsupported_subcommand("Unrecognized subcommand `worktree`", ""));
  EXPECT_TRUE(is_option_error("unknown option --json", ""));
  EXPECT_TRUE(is_option_error("--json: command not found", ""));
  EXPECT_EQ(first_unsigned_integer("abc 12 de 34"), 12u);
  EXPECT_EQ(first_unsigned_integer("-5"), 5u);
  // Twenty nines exceed the largest 64-bit value, about 1.8e19; overflow gives no number rather
  // than a wrapped one.
  EXPECT_EQ(first_unsigned_integer(std::string(20, '9')), std::nullopt);
  struct Size {
    const char* in;
    std::optional<std::uint64_t> bytes;
  };
  // A fraction is rounded to whole bytes: 3.2 * 1024 = 3276.8 becomes 3277. A comma groups digits,
  // a bare number is bytes, and an unknown unit or leading text gives nothing.
  const Size sizes[] = {
      {"1.5 MB", 1572864},   {"12,345 bytes", 12345}, {"3.2 KiB", 3277},           {"2048", 2048},
      {"n/a", std::nullopt}, {"5 TB", std::nullopt},  {"about 5 MB", std::nullopt}};
  for (const auto& s : sizes) EXPECT_EQ(parse_size_bytes(s.in), s.bytes) << s.in;
  EXPECT_EQ(parse_key_value_line("- Total_Count : 12")->first, "total count");
  EXPECT_EQ(parse_key_value_line(": 5"), std::nullopt);
  EXPECT_EQ(normalize_cli_path("C:\\x\\y\\", "/Users/me"), "C:/x/y");
  EXPECT_EQ(normalize_cli_path("~", "/Users/me"), "/Users/me");
  EXPECT_FALSE(looks_like_path("C:"));
  EXPECT_TRUE(looks_like_path("D:\\w"));
}

}  // namespace
}  // namespace vorrel::git::cli_worktrees
