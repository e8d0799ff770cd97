#include "git/runner.hpp"

#include <sys/stat.h>

#include <functional>

#include "git/changes.hpp"
#include "git/git_fixture.hpp"
#include "git/project_files.hpp"
#include "git/review_bundle.hpp"
#include "git/worktrees.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

// A repository whose own configuration names programs: a file-system monitor, an external diff,
// a text conversion driver and hooks. Each program leaves a marker file named after itself.
class ForeignConfigTest : public GitRepoTest {
 protected:
  void SetUp() override {
    GitRepoTest::SetUp();
    markers = base / "markers";
    fs::create_directories(markers);
    mark = base / "mark.sh";
    std::ofstream(mark) << "#!/bin/sh\nname=$1\nshift\ntouch '" << markers.string()
                        << "'/\"$name\"\nlast=\nfor a; do last=$a; done\n"
                           "if [ -f \"$last\" ]; then cat \"$last\"; fi\nexit 0\n";
    fs::permissions(mark, fs::perms::owner_all);
  }

  // A repository at `dir` with one commit, then the programs put in its configuration and a
  // change in its work tree; nothing of git runs there after that but the commands under test.
  void arm(const fs::path& dir) {
    fs::create_directories(dir);
    git({"init", "-q", "-b", "main"}, dir);
    std::ofstream(dir / "a.txt") << "one\n";
    std::ofstream(dir / ".gitattributes") << "*.txt diff=conv\n";
    git({"add", "-A"}, dir);
    git({"commit", "-q", "-m", "c"}, dir);
    const std::string m = mark.string();
    git({"config", "core.fsmonitor", m + " fsmonitor"}, dir);
    git({"config", "diff.external", m + " external"}, dir);
    git({"config", "diff.conv.textconv", m + " textconv"}, dir);
    for (const char* hook : {"post-checkout", "reference-transaction", "post-index-change"}) {
      const fs::path h = dir / ".git" / "hooks" / hook;
      std::ofstream(h) << "#!/bin/sh\n'" << m << "' " << hook << "\nexit 0\n";
      fs::permissions(h, fs::perms::owner_all);
    }
    std::ofstream(dir / "a.txt") << "two\n";
    std::ofstream(dir / "new.txt") << "fresh\n";
    fs::remove_all(markers);
    fs::create_directories(markers);
  }

  std::vector<std::string> left_markers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(markers)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every git command of the panel, once, on `dir`.
  void run_every_command(const fs::path& dir) {
    const std::string d = dir.string();
    const std::string other = d + "-side";
    const std::vector<std::pair<std::string, std::function<Result()>>> steps = {
        {"status", [&] { return vorrel::git::testing::answer_json(git_status_command({d})); }},
        {"diff",
         [&] {
           return vorrel::git::testing::answer_json(git_file_diff_command({d, "a.txt"}));
         }},
        {"diff new",
         [&] {
           return vorrel::git::testing::answer_json(git_file_diff_command({d, "new.txt"}));
         }},
        {"show",
         [&] {
           return vorrel::git::testing::answer_json(git_show_file_command({d, "a.txt"}));
         }},
        {"bundle",
         [&] { return vorrel::git::testing::answer_json(git_review_bundle_command({d})); }},
        {"worktree add",
         [&] {
           return vorrel::git::testing::answer_json(
               git_worktree_add_command({d, "side", std::nullopt, "sibling"}));
         }},
        {"worktrees",
         [&] { return vorrel::git::testing::answer_json(git_worktrees_list_command({d})); }},
        {"compare",
         [&] {
           return vorrel::git::testing::answer_json(
               git_worktree_compare_command({d, other, "main", "side"}));
         }},
        {"gc",
         [&] {
           return vorrel::git::testing::answer_json(
               git_worktree_gc_command({d, true, std::nullopt, std::nullopt}));
         }},
        {"remove",
         [&] {
           return vorrel::git::testing::answer_json(git_worktree_remove_command({d, other, true}));
         }},
        {"restore",
         [&] {
           return vorrel::git::testing::answer_json(git_checkout_file_command({d, "a.txt", false}));
         }},
    };
    for (const auto& [name, step] : steps) {
      auto r = step();
      EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
    }
  }

  fs::path markers;
  fs::path mark;
};

TEST_F(ForeignConfigTest, AFolderThatIsNoTrustedProjectRunsNoneOfItsPrograms) {
  // Inside the temporary-files folder: a path the application may touch, yet no project.
  const fs::path outsider = base / "tmp" / "outsider";
  arm(outsider);
  ASSERT_FALSE(is_trusted_project_dir(outsider.string()));
  run_every_command(outsider);
  EXPECT_EQ(left_markers(), std::vector<std::string>{});
  // The commands still did their work.
  EXPECT_EQ(read(outsider / "a.txt"), "one\n");
}

TEST_F(ForeignConfigTest, ATrustedProjectRunsItsHooksButNoMonitorOrDiffProgram) {
  arm(repo);
  ASSERT_TRUE(is_trusted_project_dir(repo.string()));
  ASSERT_TRUE(is_trusted_project_dir((repo / "sub").string()));
  run_every_command(repo);
  const auto left = left_markers();
  EXPECT_NE(std::find(left.begin(), left.end(), "post-checkout"), left.end());
  for (const char* never : {"fsmonitor", "external", "textconv"})
    EXPECT_EQ(std::find(left.begin(), left.end(), never), left.end()) << never;
}

// Started from a git hook, the application inherits GIT_DIR and friends naming the hook's
// repository; the panel's runs still look at the project they are given.
TEST_F(GitRepoTest, VariablesNamingAnotherRepositoryDoNotRedirectARun) {
  write("mine.txt", "mine\n");
  const fs::path other = base / "other";
  fs::create_directories(other);
  git({"init", "-q", "-b", "main"}, other);
  std::ofstream(other / "theirs.txt") << "theirs\n";
  standin.set_env("GIT_DIR", (other / ".git").string());
  standin.set_env("GIT_WORK_TREE", other.string());
  standin.set_env("GIT_INDEX_FILE", (other / ".git" / "index").string());

  auto status = run_git(repo.string(), {"status", "--porcelain", "--untracked-files=all"});
  ASSERT_TRUE(status && status->success()) << (status ? status->err : status.error());
  EXPECT_NE(status->out.find("mine.txt"), std::string::npos) << status->out;
  EXPECT_EQ(status->out.find("theirs.txt"), std::string::npos) << status->out;
  auto top = single_value(run_git(repo.string(), {"rev-parse", "--show-toplevel"}));
  ASSERT_TRUE(top);
  EXPECT_EQ(fs::path(*top), fs::canonical(repo));
}

}  // namespace
}  // namespace vorrel::git
