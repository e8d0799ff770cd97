// The memory, workflow, agent file and batch commands as the front end calls them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent_options/command_fixture.hpp"
#include "agent_options/store_commands.hpp"
#include "support/standin_env.hpp"

namespace vorrel::agent_options::store_commands_check {
namespace {

namespace fs = std::filesystem;
using Json = commands::Json;

using MemoryWorkflowCommandsTest = testing_support::CommandFixture<testing::StandinTest>;

// The steps build on each other: the listed path is the one deleted, and the search needs the file
// still in place.
TEST_F(MemoryWorkflowCommandsTest, MemoryCommandsListDeleteAndRefuse) {
  const auto memory = standin.data_root() / "agent-home" / "memory";
  fs::create_directories(memory / "w");
  std::ofstream(memory / "w" / "notes.md") << "note";
  // A blank directory counts as none, so the workspace is listed and the answer has no "cwd" key.
  auto listing = call("memory_list", {{"cwd", "   "}});
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_FALSE(listing->contains("cwd"));
  ASSERT_EQ((*listing)["entries"].size(), 1u);
  const auto path = (*listing)["entries"][0]["path"].get<std::string>();
  // The search ignores letter case, and a limit of 0 is raised to 1, so the hit still comes back.
  auto hits = call("memory_search", {{"query", "NOTE"}, {"limit", 0}});
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ((*hits)["limit"], 1);
  EXPECT_EQ((*hits)["hits"].size(), 1u);
  auto empty = call("memory_delete_file", {{"path", "  "}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "path is required");
  auto deleted = call("memory_delete_file", {{"path", path}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (Json{{"ok", true}, {"path", fs::weakly_canonical(path).string()}}));
}

TEST_F(MemoryWorkflowCommandsTest, MemoryClearRunsTheCliForTheScope) {
  // The scope is trimmed and compared without regard to case. With no directory given, the command
  // runs in the home folder.
  auto global = call("memory_clear", {{"scope", " Global "}});
  ASSERT_TRUE(global) << global.error();
  EXPECT_EQ((*global)["ok"], true);
  EXPECT_EQ((*global)["cwd"], standin.home().string());
  const auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back()["argv"], (Json{"memory", "clear", "-y", "--global"}));
  // The CLI must be pointed at the application's agent home, or it would clear a different store
  // from the one listed.
  EXPECT_EQ(starts.back()["env"]["VORREL_HOME"], (standin.data_root() / "agent-home").string());
  // The workspace scope means nothing without a directory, and an unknown scope is named in the
  // error.
  const std::pair<Json, std::string> refused[] = {
      {{{"scope", "workspace"}}, "workspace_path_missing"},
      {{{"scope", "project"}}, "unknown_memory_scope:project"},
  };
  for (const auto& [args, error] : refused) {
    auto r = call("memory_clear", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), error);
  }
  standin.write_config(
      {{"vorrel", {{"commands", Json::array({{{"words", {"memory"}}, {"exit", 1}}})}}}});
  auto failed = call("memory_clear", {{"scope", "all"}, {"cwd", standin.root().string()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "vorrel memory clear failed: exit exit status: 1");
  standin.write_config(
      {{"vorrel", {{"commands", Json::array({{{"words", {"memory"}}, {"hang", true}}})}}}});
  // Called directly because the deadline is a parameter here. The 300 milliseconds appear in the
  // message as 1 s, not as 0 s.
  auto hung = clear_memory(standin.root().string(), "all", std::chrono::milliseconds(300));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "vorrel memory clear failed: no answer within 1 s");
}

TEST_F(MemoryWorkflowCommandsTest, FileAndRunCommandsAnswerTheirRecords) {
  // The space in the name becomes a hyphen and the capitals stay; the run further down has to use
  // that stored name.
  auto workflow = call("workflows_create", {{"name", "Nightly Build"}});
  ASSERT_TRUE(workflow) << workflow.error();
  auto listed = call("workflows_list", {{"projectPath", ""}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["workflows"][0]["name"], "Nightly-Build");
  // An empty project path means no project, which is answered as null.
  EXPECT_EQ((*listed)["projectDir"], nullptr);
  auto refused = call("workflows_create", {{"name", "x"}, {"scope", "team"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown workflow scope: team");
  auto agent = call("agents_scaffold", {{"name", "Code Reviewer"}, {"description", "Reviews"}});
  ASSERT_TRUE(agent) << agent.error();
  EXPECT_EQ((*agent)["name"], "Code-Reviewer");
  // The mode "start" is answered as "launch", and without a timeout in the call the record shows
  // 180000 ms, which is three minutes.
  auto run = call("workflows_run", {{"name", "Nightly-Build"}, {"mode", "start"}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ((*run)["mode"], "launch");
  EXPECT_EQ((*run)["timeoutMs"], 180000);
  // An empty path is a valid argument, so the answer is a record with a reason and not an error.
  // Leaving the path out is refused, as the next test shows.
  auto batch = call("batch_agents_headless", {{"projectPath", ""}, {"prompt", "x"}});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ((*batch)["reason"], "empty_path");
}

TEST_F(MemoryWorkflowCommandsTest, ArgumentsOfTheWrongTypeAreRefused) {
  // The first three rows hold a value of the wrong type or range, the last two lack a required
  // argument. Both kinds give the same "invalid args" error.
  const std::pair<const char*, Json> cases[] = {
      {"workflows_create", {{"name", "x"}, {"force", "yes"}}},
      {"workflows_run", {{"name", "x"}, {"timeoutMs", -1}}},
      {"memory_search", {{"query", "x"}, {"limit", 1.5}}},
      {"agents_scaffold", Json::object()},
      {"batch_agents_headless", {{"prompt", "x"}}},
  };
  for (const auto& [name, args] : cases) {
    auto answer = call(name, args);
    ASSERT_FALSE(answer) << name << args;
    EXPECT_NE(answer.error().find("invalid args"), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace vorrel::agent_options::store_commands_check
