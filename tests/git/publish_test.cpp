#include "git/publish.hpp"

#include "git/git_fixture.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

class PublishTest : public GitRepoTest {
 protected:
  void SetUp() override {
    GitRepoTest::SetUp();
    write("a.txt", "a\n");
    commit_all();
  }
  std::vector<nlohmann::json> gh_runs(std::string_view first_word) {
    std::vector<nlohmann::json> out;
    for (auto& s : standin.events("start", "gh"))
      if (!s["argv"].empty() && s["argv"][0] == first_word) out.push_back(s);
    return out;
  }
};

TEST_F(PublishTest, PushSetsTheUpstreamOnTheBareOrigin) {
  const fs::path origin = base / "origin.git";
  vorrel::testing::run_command({"git", "init", "-q", "--bare", origin.string()});
  git({"remote", "add", "origin", origin.string()});
  auto r =
      vorrel::git::testing::answer_json(git_push_branch_command({.project_path = repo.string()}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["available"], true);
  EXPECT_EQ((*r)["ok"], true) << r->dump();
  EXPECT_EQ((*r)["branch"], "main");
  EXPECT_EQ((*r)["remote"], origin.string());
  EXPECT_EQ((*r)["reason"], nullptr);
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "@{u}"}), "origin/main\n");
}

TEST_F(PublishTest, PushToAnOriginThatWantsCredentialsFailsAtOnce) {
  nlohmann::json routes = {{"routes", nlohmann::json::array()},
                           {"fallback",
                            {{"status", 401},
                             {"headers", {{"WWW-Authenticate", "Basic realm=\"git\""}}},
                             {"body", "no\n"}}}};
  vorrel::testing::FakeServer server({.routes = routes});
  git({"remote", "add", "origin", server.base_url() + "/o/r.git"});
  auto r =
      vorrel::git::testing::answer_json(git_push_branch_command({.project_path = repo.string()}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["available"], true);
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_FALSE((*r)["stderr"].get<std::string>().empty());
  EXPECT_EQ((*r)["reason"], (*r)["stderr"]);
}

TEST_F(PublishTest, PushWithoutOriginAndCredentialsInTheAddress) {
  auto r =
      vorrel::git::testing::answer_json(git_push_branch_command({.project_path = repo.string()}));
  EXPECT_EQ((*r)["reason"], "no origin remote");
  EXPECT_EQ((*r)["branch"], "main");
  EXPECT_EQ(mask_url_credentials("https://user:ghp_secret@example.com/o/r.git"),
            "https://user:[REDACTED]@example.com/o/r.git");
  EXPECT_EQ(mask_url_credentials("https://ghp_token@example.com/o/r"),
            "https://[REDACTED]@example.com/o/r");
  EXPECT_EQ(mask_url_credentials("git@example.com:o/r.git"), "git@example.com:o/r.git");
}

TEST_F(PublishTest, CreateFromAForkPassesExactlyTheArguments) {
  git({"checkout", "-q", "-b", "topic"});
  git({"remote", "add", "origin", "https://github.com/F/repo.git"});
  git({"remote", "add", "upstream", "git@github.com:M/repo.git"});
  standin.write_config({{"gh", {{"prUrl", "https://github.com/M/repo/pull/12."}}}});
  auto r = vorrel::git::testing::answer_json(
      gh_pr_create_command({.project_path = repo.string(),
                            .title = "  Fix\n the   login ",
                            .body = std::string("line\r\nnext")}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["ok"], true) << r->dump();
  EXPECT_EQ((*r)["url"], "https://github.com/M/repo/pull/12");
  EXPECT_EQ((*r)["repo"], "M/repo");
  EXPECT_EQ((*r)["head"], "F:topic");
  const auto runs = gh_runs("pr");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(
      runs[0]["argv"].get<std::vector<std::string>>(),
      (std::vector<std::string>{"pr", "create", "--title", "Fix the login", "--body", "line\nnext",
                                "--repo", "M/repo", "--base", "main", "--head", "F:topic"}));
  EXPECT_EQ(runs[0]["env"]["GH_PROMPT_DISABLED"], "1");
}

TEST_F(PublishTest, CreateRefusesBadValuesAndAMissingAddress) {
  auto bad_repo = vorrel::git::testing::answer_json(gh_pr_create_command(
      {.project_path = repo.string(), .title = "T", .repo = std::string("-evil/x")}));
  EXPECT_EQ(bad_repo.error(), "repo must not start with '-'");
  auto no_title = vorrel::git::testing::answer_json(
      gh_pr_create_command({.project_path = repo.string(), .title = " \n "}));
  EXPECT_EQ(no_title.error(), "PR title is required");
  EXPECT_TRUE(gh_runs("pr").empty());
  standin.write_config(
      {{"gh", {{"commands", {{{"prefix", {"pr", "create"}}, {"stdout", "created"}}}}}}});
  auto missing = vorrel::git::testing::answer_json(
      gh_pr_create_command({.project_path = repo.string(), .title = "T", .draft = true}));
  EXPECT_EQ((*missing)["ok"], false);
  EXPECT_EQ((*missing)["reason"], "gh pr create succeeded but PR URL missing");
  EXPECT_EQ(gh_runs("pr").at(0)["argv"].back(), "--draft");
}

TEST(PublishText, SlugsBranchesAndAddresses) {
  EXPECT_EQ(repo_slug_from_remote("https://github.com/o/n.git/"), "o/n");
  EXPECT_EQ(repo_slug_from_remote("git@github.com:o/n.git"), "o/n");
  EXPECT_EQ(repo_slug_from_remote("https://user@host/n"), std::nullopt);
  EXPECT_EQ(validate_repo(std::string("a/b/c")).error(), "repo must be owner/name");
  EXPECT_EQ(validate_repo(std::string("a b/c")).error(), "repo must be owner/name");
  EXPECT_EQ(validate_repo(std::string(201, 'a')).error(), "repo too long");
  EXPECT_EQ(validate_branch(std::string("HEAD"))->value_or("main"), "main");
  EXPECT_EQ(validate_branch(std::string("a b")).error(), "branch contains invalid characters");
  EXPECT_EQ(*validate_branch(std::string("feat/x")), "feat/x");
  EXPECT_EQ(head_for_branch("t", std::string("Me/r"), std::string("me/r")), "Me:t");
  EXPECT_EQ(head_for_branch("t", std::string("me/r"), std::string("me/r")), "t");
  EXPECT_EQ(normalize_pr_title(std::string(257, 'x')).error(), "PR title too long (max 256)");
  EXPECT_EQ(find_pr_url("see https://github.com/o/r/issues/1 and https://github.com/o/r/pull/3)"),
            "https://github.com/o/r/pull/3");
  EXPECT_EQ(find_pr_url("nothing"), std::nullopt);
  EXPECT_EQ(clean_tool_output(std::string(5000, 'x')).size(), 4000u + 3u);
}

}  // namespace
}  // namespace vorrel::git
