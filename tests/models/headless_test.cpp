// One-shot runs of the agent stand-in with a layer's model: the argument list, the environment,
// the working folder and the error texts.
#include "models/headless.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "session_manager/agent_fixture.hpp"
#include "settings/file.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::models_aux {
namespace {

class HeadlessTest : public vorrel::testing::StandinTest {
 protected:
  // A run makes its scratch folder under TMPDIR and removes it: here, inside the stand-in root.
  void SetUp() override {
    std::filesystem::create_directories(standin.root() / "tmp");
    standin.set_env("TMPDIR", (standin.root() / "tmp").string());
  }
  // The one-shot runs (finding the CLI runs it for its version first).
  std::vector<nlohmann::json> prompt_runs() {
    std::vector<nlohmann::json> out;
    // Argument 0 is --no-auto-update, so a one-shot run has -p at 1 and its prompt at 2. The size
    // test comes first to keep the look at argv[1] within the list.
    for (auto& s : standin.events("start"))
      if (s["argv"].size() > 2 && s["argv"][1] == "-p") out.push_back(s);
    return out;
  }
};

TEST_F(HeadlessTest, RunsTheCliOnceWithTheLayersModel) {
  // The user's own prompt: the one run that approves every tool call.
  auto out = models_aux_headless_command(
      {.model_id = "  prov  ", .prompt = "  hello  ", .max_turns = 100});
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->find("Stand-in headless reply: hello"), std::string::npos);
  auto starts = prompt_runs();
  ASSERT_EQ(starts.size(), 1u);
  // Comparing the whole list also pins its order; other tests read the prompt at 2 and the model
  // at 4. The padding around both is gone, and 100 turns came down to 24.
  EXPECT_EQ(starts[0]["argv"],
            nlohmann::json({"--no-auto-update", "-p", "hello", "-m", "prov", "--always-approve",
                            "--max-turns", "24", "--effort", "low", "--output-format", "plain"}));
  // Shared session data mode (the default): the CLI's own home.
  EXPECT_EQ(starts[0]["env"]["VORREL_HOME"], (standin.home() / ".vorrel").string());
  const std::filesystem::path cwd = starts[0]["cwd"].get<std::string>();
  EXPECT_NE(cwd, std::filesystem::current_path());
  EXPECT_TRUE(vorrel::testing::lies_under(cwd, standin.root() / "tmp")) << cwd;
  EXPECT_FALSE(std::filesystem::exists(cwd)) << "the scratch folder is removed";
}

// The middle run passes options but sets only a time limit, which shows that giving options does
// not in itself switch approval on.
TEST_F(HeadlessTest, ARunApprovesEveryToolCallOnlyWhenItsCallerSaysSo) {
  ASSERT_TRUE(run_headless("m", "p", 3));
  ASSERT_TRUE(run_headless("m", "p", 3, {.time_limit = std::chrono::seconds(30)}));
  ASSERT_TRUE(run_headless("m", "p", 3, {.approve_all = true}));
  auto starts = prompt_runs();
  ASSERT_EQ(starts.size(), 3u);
  auto approves = [](const nlohmann::json& argv) {
    return std::find(argv.begin(), argv.end(), "--always-approve") != argv.end();
  };
  EXPECT_FALSE(approves(starts[0]["argv"]));
  EXPECT_FALSE(approves(starts[1]["argv"]));
  EXPECT_TRUE(approves(starts[2]["argv"]));
}

// With no empty folder of its own the run does not start: it never falls back to the
// application's working folder.
TEST_F(HeadlessTest, NoRunStartsWithoutAnEmptyFolderOfItsOwn) {
  // A plain file where a folder is expected makes creation fail even for root, which a folder
  // without write permission would not.
  const auto file = standin.write_file("not-a-folder", "x");
  vorrel::testing::ScopedEnv env;
  env.set("TMPDIR", file.string());
  auto out = run_headless("m", "p", 1, {.approve_all = true});
  env.restore();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "aux headless spawn: could not create a working folder: Not a directory");
  EXPECT_TRUE(prompt_runs().empty());
}

TEST_F(HeadlessTest, TurnLimitsAndRefusals) {
  // The range is 1 to 24: 0 rises to 1, 100 drops to 24, and 24 and 7 pass unchanged.
  struct Case {
    std::uint32_t in, out;
  } cases[] = {{0, 1}, {24, 24}, {100, 24}, {7, 7}};
  for (auto c : cases) EXPECT_EQ(clamp_headless_turns(c.in), c.out) << c.in;
  // Blank counts as empty, line breaks included, for the model, the prompt and the query alike.
  EXPECT_EQ(run_headless(" ", "p", 1).error(), "model_id is required");
  EXPECT_EQ(run_headless("m", "\n ", 1).error(), "prompt is empty");
  EXPECT_EQ(web_search("  ").error(), "query is empty");
  // The query is good here, but this test configures no web search model, so the call stops at the
  // model choice.
  EXPECT_EQ(
      web_search("news").error(),
      "no web_search aux model configured — set Model layers → Web search to Amux/Yun/official");
  EXPECT_TRUE(prompt_runs().empty());
}

TEST_F(HeadlessTest, WebSearchFallsBackToACapableProviderWithoutApprovingEverything) {
  const auto config = standin.data_root() / "agent-home" / "config.toml";
  std::filesystem::create_directories(config.parent_path());
  // The padded, upper-case AUTO names no model table, so the choice falls on the one provider
  // configured here.
  std::ofstream(config) << "[models]\nweb_search = \" AUTO \"\n[model.y]\nname = \"Yun\"\n"
                           "base_url = \"https://y.example/v1\"\n";
  auto out = web_search("  weather today ");
  ASSERT_TRUE(out) << out.error();
  auto starts = prompt_runs();
  ASSERT_EQ(starts.size(), 1u);
  const auto argv = starts[0]["argv"];
  // The run gets the table key y, not the display name Yun.
  EXPECT_EQ(argv[4], "y");
  // The trimmed query stands as a paragraph of its own inside a longer prompt, so only that piece
  // is looked for.
  EXPECT_NE(argv[2].get<std::string>().find("\n\nQuery: weather today\n\n"), std::string::npos);
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--always-approve"), argv.end());
}

TEST_F(HeadlessTest, ARunIsKilledAtItsTimeLimit) {
  // The version query must answer at once, because finding the CLI runs it first. With exec the
  // shell itself becomes sleep, so no separate sleep process is left when it is killed.
  const auto cli = standin.write_file(
      "slow/vorrel",
      "#!/bin/sh\ncase \"$1\" in --version) echo 'vorrel 0.2.160'; exit 0;; esac\n"
      "echo started >&2\nexec sleep 30\n");
  std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
  auto settings = store::load_settings();
  settings.manual_cli_path = cli.string();
  ASSERT_TRUE(store::save_settings(settings));
  // Taken before the run, so that children already there are not counted as left over.
  const auto before = session_manager::testing_support::child_processes();
  const auto started = std::chrono::steady_clock::now();
  auto out = run_headless("m", "p", 1, {.time_limit = std::chrono::seconds(1)});
  // Ten seconds leaves a slow machine room above the 1 s limit, yet stays well below the script's
  // 30 s sleep, so a run left to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("aux headless timed out after 1s")) << out.error();
  EXPECT_TRUE(session_manager::testing_support::eventually([&] {
    return session_manager::testing_support::children_beyond(before).empty();
  })) << "the run is killed and reaped";
}

}  // namespace
}  // namespace vorrel::models_aux
