#include "git/pr_hub.hpp"

#include <signal.h>

#include "core/text.hpp"
#include "git/git_fixture.hpp"
#include "git/runner.hpp"

namespace vorrel::git::pr_hub {
namespace {

namespace fs = std::filesystem;
using vorrel::git::testing::GitRepoTest;

class PrHubTest : public GitRepoTest {
 protected:
  void gh_rules(nlohmann::json rules) { standin.write_config({{"gh", {{"commands", rules}}}}); }
  std::vector<nlohmann::json> gh_starts() {
    std::vector<nlohmann::json> out;
    for (auto& s : standin.events("start", "gh"))
      if (s["argv"] != nlohmann::json::array({"--version"})) out.push_back(s);
    return out;
  }
};

TEST_F(PrHubTest, ListReadsRecordsAndPassesTheClampedArguments) {
  gh_rules({{{"prefix", {"pr", "list"}},
             {"stdoutJson",
              {{{"number", 7},
                {"title", ""},
                {"Title", "Fix login"},
                {"author", {{"login", " "}, {"name", "Ana"}}},
                {"url", "https://github.com/o/r/pull/7"},
                {"isDraft", "yes"},
                {"draft", true},
                {"statusCheckRollup", {{{"conclusion", "SUCCESS"}}, {{"status", "IN_PROGRESS"}}}}},
               {{"number", 0}, {"title", "no number"}},
               {{"number", " +8 "},
                {"title", "string number"},
                {"statusCheckRollup", nullptr},
                {"checks", nlohmann::json::array()}}}}}});
  auto r = vorrel::git::testing::answer_json(
      git_pr_list_command({.project_path = repo.string(), .limit = 500, .state = " Closed "}));
  ASSERT_TRUE(r.has_value());
  const Json& j = *r;
  EXPECT_EQ(j["available"], true) << j.dump();
  EXPECT_FALSE(j.contains("reason"));
  ASSERT_EQ(j["prs"].size(), 2u);
  const Json& first = j["prs"][0];
  EXPECT_EQ(first["title"], "Fix login");
  EXPECT_EQ(first["author"], "Ana");
  EXPECT_EQ(first["authorLogin"], "Ana");
  EXPECT_EQ(first["isDraft"], true);
  EXPECT_EQ(first["checks"]["pass"], 1);
  EXPECT_EQ(first["checks"]["pending"], 1);
  EXPECT_EQ(first["checks"]["overall"], "pending");
  EXPECT_EQ(j["prs"][1]["number"], 8);
  EXPECT_FALSE(j["prs"][1].contains("checks"));
  const auto starts = gh_starts();
  ASSERT_EQ(starts.size(), 1u);
  const auto argv = starts[0]["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 6),
            (std::vector<std::string>{"pr", "list", "--state", "closed", "--limit", "100"}));
  EXPECT_EQ(starts[0]["env"]["GH_PROMPT_DISABLED"], "1");
  EXPECT_EQ(starts[0]["env"]["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(fs::canonical(starts[0]["cwd"].get<std::string>()), fs::canonical(repo));
}

TEST_F(PrHubTest, PrerequisitesAndFailingRuns) {
  auto plain = base / "plain";
  fs::create_directories(plain);
  auto no_repo =
      vorrel::git::testing::answer_json(git_pr_list_command({.project_path = plain.string()}));
  EXPECT_EQ((*no_repo)["reason"], "not a git repository");
  EXPECT_EQ((*no_repo)["gitFound"], true);
  EXPECT_EQ((*no_repo)["ghFound"], false);
  gh_rules({{{"prefix", {"pr", "list"}},
             {"stdoutJson", nlohmann::json::array()},
             {"stderr", "  HTTP 401: Bad credentials  "},
             {"exit", 1}}});
  auto failed =
      vorrel::git::testing::answer_json(git_pr_list_command({.project_path = repo.string()}));
  EXPECT_EQ((*failed)["available"], false);
  EXPECT_EQ((*failed)["reason"], "HTTP 401: Bad credentials");
  EXPECT_EQ(vorrel::git::testing::answer_json(
                git_pr_view_command({.project_path = repo.string(), .number = 0}))
                ->at("reason"),
            "invalid PR number");
  EXPECT_TRUE(gh_starts().size() == 1u);
}

TEST_F(PrHubTest, AHangingGhIsKilledAtItsLimit) {
  run_limits().gh = std::chrono::milliseconds(1500);
  gh_rules({{{"prefix", {"pr", "view"}}, {"hang", true}}});
  auto r = vorrel::git::testing::answer_json(
      git_pr_view_command({.project_path = repo.string(), .number = 3}));
  run_limits() = RunLimits{};
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["reason"], "gh timed out after 1s");
  EXPECT_EQ((*r)["ghFound"], true);
  const auto starts = gh_starts();
  ASSERT_EQ(starts.size(), 1u);
  const pid_t pid = starts[0]["pid"].get<pid_t>();
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(PrHubTest, ViewAndConversation) {
  gh_rules({{{"prefix", {"pr", "view", "5", "--json", "number,url,comments,reviews"}},
             {"stdoutJson",
              {{"number", 5},
               {"url", "https://github.com/o/r/pull/5"},
               {"comments",
                {{{"id", "c1"},
                  {"author", {{"login", "ana"}}},
                  {"body", "Looks\r\n  good   now"},
                  {"createdAt", "2026-01-02T00:00:00Z"}},
                 {{"id", "same"},
                  {"author", "bo"},
                  {"body", "comment wins"},
                  {"createdAt", "2026-01-01T00:00:00Z"}},
                 {{"author", "cy"}, {"body", "no time"}}}},
               {"reviews",
                {{{"id", "same"},
                  {"author", "bo"},
                  {"state", "APPROVED"},
                  {"submittedAt", "2026-01-05T00:00:00Z"}},
                 {{"id", "r2"},
                  {"author", "dee"},
                  {"state", "APPROVED"},
                  {"submittedAt", "2026-01-03T00:00:00Z"}},
                 {{"id", "r3"}, {"author", "eve"}, {"state", "PENDING"}}}}}}},
            {{"prefix", {"pr", "view", "5"}},
             {"stdout", {"notice: something", R"([{"number": 5, "title": "T", "body": "B"}])"}}}});
  auto view = vorrel::git::testing::answer_json(
      git_pr_view_command({.project_path = repo.string(), .number = 5}));
  EXPECT_EQ((*view)["available"], true) << view->dump();
  EXPECT_EQ((*view)["pr"]["body"], "B");
  auto talk = vorrel::git::testing::answer_json(
      git_pr_comments_command({.project_path = repo.string(), .number = 5}));
  const Json& j = *talk;
  EXPECT_EQ(j["url"], "https://github.com/o/r/pull/5");
  std::vector<std::string> ids;
  for (const auto& c : j["comments"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"r2", "c1", "same", "comment:cy:"}));
  EXPECT_EQ(j["comments"][0]["excerpt"], "APPROVED");
  EXPECT_EQ(j["comments"][0]["body"], "");
  EXPECT_EQ(j["comments"][1]["excerpt"], "Looks good now");
  EXPECT_EQ(j["comments"][2]["body"], "comment wins");
}

TEST_F(PrHubTest, ChecksAreReadEvenWhenGhFails) {
  gh_rules({{{"prefix", {"pr", "checks", "9"}},
             {"stdoutJson",
              {{{"name", "build"}, {"bucket", "pass"}, {"state", "SUCCESS"}},
               {{"name", ""}, {"context", "lint"}, {"conclusion", "FAILURE"}},
               {{"name", "slow"}},
               {{"state", "SUCCESS"}}}},
             {"exit", 8}},
            {{"prefix", {"pr", "checks", "10"}}, {"stderr", "no checks reported"}, {"exit", 1}}});
  auto r = vorrel::git::testing::answer_json(
      git_pr_checks_command({.project_path = repo.string(), .number = 9}));
  const Json& j = *r;
  EXPECT_EQ(j["available"], true) << j.dump();
  ASSERT_EQ(j["checks"].size(), 3u);
  EXPECT_EQ(j["checks"][1]["name"], "lint");
  EXPECT_EQ(j["checks"][1]["bucket"], "fail");
  EXPECT_EQ(j["checks"][1]["state"], "FAILURE");
  EXPECT_EQ(j["checks"][2]["state"], "pending");
  EXPECT_EQ(j["summary"]["overall"], "fail");
  EXPECT_EQ(j["summary"]["total"], 3);
  EXPECT_EQ(j["prNumber"], 9);
  auto none = vorrel::git::testing::answer_json(
      git_pr_checks_command({.project_path = repo.string(), .number = 10}));
  EXPECT_EQ((*none)["available"], false);
  EXPECT_EQ((*none)["reason"], "no checks reported");
}

TEST(PrHubText, ClassificationSummariesAndJson) {
  struct Case {
    const char *bucket, *state, *conclusion, *status, *word;
  };
  const Case cases[] = {{"Fail", "", "", "", "fail"},
                        {"", "", "timed_out", "", "fail"},
                        {"", "SUCCESS", "", "", "pass"},
                        {"", "EXPECTED", "", "", "unknown"},
                        {"", "", "", "", "pending"},
                        {"", "", "weird", "odd", "unknown"},
                        {"", "", "SUCCESS", "IN_PROGRESS", "pass"},
                        {"", "EXPECTED", "", "WAITING", "pending"}};
  for (const auto& c : cases)
    EXPECT_EQ(classify_check(c.bucket, c.state, c.conclusion, c.status), c.word) << c.word;
  EXPECT_EQ(summarize_buckets({"skipping", "skipping"}).overall, "mixed");
  EXPECT_EQ(summarize_buckets({"pass", "skipping"}).overall, "pass");
  EXPECT_EQ(summarize_buckets({}).overall, "none");
  EXPECT_EQ(parse_gh_json("   ").error(), "empty JSON");
  EXPECT_EQ(parse_gh_json("no json here").error(), "no JSON object/array");
  EXPECT_EQ(parse_gh_json("{} trailing").error().rfind("invalid JSON: ", 0), 0u);
  EXPECT_EQ(parse_gh_json("note\n[1]")->size(), 1u);
  std::string long_body(500, 'w');
  long_body[100] = ' ';
  const std::string ex = excerpt_of(long_body);
  EXPECT_EQ(core::text::char_count(ex), 200u);
  EXPECT_TRUE(ex.ends_with("\u2026"));
}

}  // namespace
}  // namespace vorrel::git::pr_hub
