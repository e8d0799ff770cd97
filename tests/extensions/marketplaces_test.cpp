// The marketplace commands against the agent stand-in with a real git repository as the
// marketplace's source: adding clones it, updating pulls the new commits into the cache.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "extensions/marketplaces.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;
using vorrel::testing::run_command;

class MarketplaceCommandsTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    register_plugin_commands(table);
    // Naming the branch keeps the repository independent of the machine's git settings. The
    // repository must exist before publish can commit to it.
    git({"init", "--quiet", "-b", "main", source.string()});
    publish("demo");
  }

  // The command goes through the table as the main web view's call would, and the answer is
  // complete on return.
  Result call(std::string name, Json payload = Json::object()) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload),
                           {"main", Caller::Via::WebView});
  }

  // The identity is passed with each run, so commits work on a machine with no git user set.
  // ASSERT needs a void function and leaves only this helper, not the test that called it.
  void git(std::vector<std::string> args) {
    std::vector<std::string> argv{"git", "-c", "user.name=Test", "-c",
                                  "user.email=t@example.invalid"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto ran = run_command(argv);
    ASSERT_EQ(ran.status.code, 0) << ran.err;
  }

  // Commits one more plugin to the marketplace's source repository.
  void publish(const std::string& plugin) {
    standin.write_file(fs::path("source/market/plugins") / plugin / ".vorrel-plugin/plugin.json",
                       Json{{"name", plugin}, {"description", "The " + plugin + " plugin"}}.dump());
    git({"-C", source.string(), "add", "."});
    git({"-C", source.string(), "commit", "--quiet", "-m", "add " + plugin});
  }

  // A function that returns a value cannot use ASSERT, so a failed command is recorded by EXPECT
  // and gives an empty list.
  std::vector<std::string> offered() {
    std::vector<std::string> names;
    auto answer = call("marketplace_available");
    EXPECT_TRUE(answer) << answer.error();
    if (answer)
      for (const auto& p : (*answer)["plugins"]) names.push_back(p["name"]);
    return names;
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;
  // The last directory name matters: the tests address this marketplace as "market".
  fs::path source = standin.root() / "source" / "market";
};

TEST_F(MarketplaceCommandsTest, UpdatingOneOrAllPullsTheSourcesNewPlugins) {
  auto added = call("marketplace_add", {{"source", source.string()}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(offered(), (std::vector<std::string>{"demo"}));

  // The commit is made after the marketplace was added, so "tools" can reach the offered list only
  // through the update below.
  publish("tools");
  auto one = call("marketplace_update", {{"name", " market "}});
  ASSERT_TRUE(one) << one.error();
  // The answer holds the trimmed name, not the padded one that was sent.
  EXPECT_EQ(*one, Json::parse(R"({"ok": true, "name": "market", "message": "Updated market."})"));
  EXPECT_EQ(offered(), (std::vector<std::string>{"demo", "tools"}));

  // No name, a null name and a blank one all update every marketplace.
  const std::vector<std::pair<Json, std::string>> everything = {
      {Json::object(), "lint"}, {{{"name", nullptr}}, "notes"}, {{{"name", ""}}, "shell"}};
  // Each round publishes a plugin of its own, so finding it proves that this very payload caused a
  // pull and not an earlier round.
  for (const auto& [payload, plugin] : everything) {
    publish(plugin);
    auto all = call("marketplace_update", payload);
    ASSERT_TRUE(all) << payload.dump() << ": " << all.error();
    EXPECT_EQ(*all, Json::parse(R"({"ok": true, "name": "",
                                    "message": "Updated all marketplaces."})"))
        << payload.dump();
    const auto names = offered();
    // The list grows by one each round, so only the new name is looked for.
    EXPECT_NE(std::ranges::find(names, plugin), names.end()) << payload.dump();
  }
}

TEST_F(MarketplaceCommandsTest, AFailedChangeAnswersTheCliTextAlone) {
  ASSERT_TRUE(call("marketplace_add", {{"source", source.string()}}));
  EXPECT_EQ(call("marketplace_update", {{"name", "x"}}).error(), "error: no marketplace x");
  EXPECT_EQ(call("marketplace_remove", {{"nameOrUrl", "nowhere"}}).error(),
            "error: no marketplace nowhere");
  const std::string long_name(20000, 'm');
  // The answer is cut at 400 characters: the words before the name take 22, which leaves room for
  // 378 of the 20000 letters.
  EXPECT_EQ(call("marketplace_update", {{"name", long_name}}).error(),
            "error: no marketplace " + long_name.substr(0, 400 - 22));

  // A source that cannot be pulled any more fails the update of all of them.
  fs::remove_all(source);
  const auto failed = call("marketplace_update");
  // Only the start of the message is fixed; the rest is the reason given for the failed pull.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("error: cannot update marketplace market: "))
      << failed.error();
  // This refusal lacks the "error: " that starts the CLI's texts above. A leading dash would read
  // as an option on a command line.
  EXPECT_EQ(call("marketplace_update", {{"name", "-x"}}).error(),
            "marketplace source must not start with '-'");
}

TEST(MarketplaceChangeFailure, StandardErrorElseOutputElseTheFallback) {
  using extensions::marketplaces::marketplace_change_failure;
  const std::string fallback = "failed to update marketplace source(s): all";
  const std::string long_err(1000, 'e');
  // Standard error wins even when there is output, output stands in when it is empty, and the
  // fallback is used when both are. The last case cuts 1000 letters to 400.
  const struct {
    std::string out, err, answer;
  } cases[] = {
      {"Updating…", "error: offline", "error: offline"},
      {"error: no such source", "", "error: no such source"},
      {"", "", fallback},
      {"", long_err, long_err.substr(0, 400)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(marketplace_change_failure({.stdout_text = c.out, .stderr_text = c.err}, fallback),
              c.answer)
        << c.out << " / " << c.err;
}

}  // namespace
}  // namespace vorrel::commands
