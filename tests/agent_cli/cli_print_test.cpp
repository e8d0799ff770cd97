// The print-mode JSON runner against the CLI stand-in.
#include "agent_cli/cli_print.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "agent_cli/search_path.hpp"
#include "support/standin_env.hpp"

namespace vorrel::cli_print {
namespace {

using nlohmann::json;

class PrintRun : public vorrel::testing::StandinTest {
 protected:
  std::filesystem::path cli() const { return vorrel::testing::standins_dir() / "vorrel"; }
  // The config holds a single command rule, so a test that needs another outcome calls this again
  // before its next run. json::array keeps that one rule inside a list.
  void rule(json r, std::string version = "vorrel 0.2.117 (t)") {
    standin.write_config({{"vorrel", {{"version", version}, {"commands", json::array({r})}}}});
  }
  // Walks the start events from newest to oldest and skips starts whose arguments do not begin
  // with -p, so another kind of CLI run in between does not hide the prompt run. Without a match
  // it gives null, which makes the comparison in the test fail.
  json last_argv() {
    const auto starts = standin.events("start");
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
      if ((*it)["argv"].size() > 1 && (*it)["argv"][0] == "-p") return (*it)["argv"];
    return nullptr;
  }
};

// The seconds are clamped to 1 through 3600: 0 becomes "1" and 9000 becomes "3600". The flags need
// 0.2.117 or later, so 0.2.116 and an unknown version get no arguments.
TEST(BackgroundWaitArgs, FollowThePolicyForNewEnoughClis) {
  settings::AppSettings s;
  struct Case {
    std::string policy;
    std::uint32_t secs;
    std::optional<std::string> version;
    std::vector<std::string> args;
  } cases[] = {
      {"wait", 10, "vorrel 0.2.117", {}},
      {"no-wait", 10, "vorrel 0.2.117", {"--no-wait-for-background"}},
      {"no-wait", 10, "vorrel 0.2.116", {}},
      {"no-wait", 10, std::nullopt, {}},
      {"timeout", 0, "vorrel 0.2.200", {"--background-wait-timeout", "1"}},
      {"timeout", 9000, "vorrel 1.0.0", {"--background-wait-timeout", "3600"}},
  };
  for (const auto& c : cases) {
    s.background_wait_policy = c.policy;
    s.background_wait_timeout_sec = c.secs;
    EXPECT_EQ(background_wait_args(s, c.version), c.args)
        << c.policy << " " << c.version.value_or("-");
  }
}

TEST_F(PrintRun, PassesTheExactArgumentsAndAnswersTheOutput) {
  rule({{"prefix", {"-p"}}, {"stdout", R"({"structuredOutput":{"items":[]}})"}});
  auto out = run_agent_cli_json(cli(), "find posts", R"({"type":"object"})", 14, 30, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  // The configured stdout has no line ending but the expected answer does, so the output must come
  // back untrimmed.
  EXPECT_EQ(*out, "{\"structuredOutput\":{\"items\":[]}}\n");
  EXPECT_EQ(last_argv(),
            json({"-p", "find posts", "--always-approve", "--max-turns", "14", "--effort", "low",
                  "--json-schema", R"({"type":"object"})", "--output-format", "json"}));
  // A run over other people's posts gets no standing approval.
  ASSERT_TRUE(run_agent_cli_json(cli(), "q", "{}", 14, 30, std::nullopt, false));
  EXPECT_EQ(last_argv(), json({"-p", "q", "--max-turns", "14", "--effort", "low", "--json-schema",
                               "{}", "--output-format", "json"}));
}

// 300 KiB on each stream is more than a default Linux pipe holds. A runner that waited for the
// exit before reading, or drained only one stream, would leave the CLI blocked in a write until
// the 60 s limit.
TEST_F(PrintRun, LargeOutputIsReadWhileTheCliRuns) {
  rule({{"prefix", {"-p"}},
        {"stdoutRaw", std::string(300 * 1024, 'x')},
        {"stderr", std::string(300 * 1024, 'e')}});
  auto out = run_agent_cli_json(cli(), "q", "{}", 1, 60, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size(), 300u * 1024);
}

TEST_F(PrintRun, FailuresHaveTheirCodes) {
  rule({{"prefix", {"-p"}}, {"stderr", "bad"}, {"exit", 3}});
  EXPECT_EQ(run_agent_cli_json(cli(), "q", "{}", 1, 30, std::nullopt).error(), "search_failed");
  // Exit status 0 with text on stderr alone counts as an empty answer, not as a failed search.
  rule({{"prefix", {"-p"}}, {"stderr", "nothing"}});
  EXPECT_EQ(run_agent_cli_json(cli(), "q", "{}", 1, 30, std::nullopt).error(), "empty");
  rule({{"prefix", {"-p"}}, {"hang", true}});
  EXPECT_EQ(run_agent_cli_json(cli(), "q", "{}", 1, 1, std::nullopt).error(), "timeout");
  const auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that nobody
  // waited for would still exist as a zombie.
  EXPECT_NE(::kill(starts.back()["pid"].get<pid_t>(), 0), 0);  // killed and reaped
  EXPECT_TRUE(run_agent_cli_json("/nonexistent/vorrel", "q", "{}", 1, 5, std::nullopt)
                  .error()
                  .starts_with("cli spawn: "));
}

}  // namespace
}  // namespace vorrel::cli_print
