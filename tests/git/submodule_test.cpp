// A submodule in the changes panel: restoring it puts it back the way git does (the commit the
// last commit records, its own changes dropped), says what git left in place, and asking for
// its committed content answers in words instead of git's complaint about an object.
#include "git/changes.hpp"
#include "git/git_fixture.hpp"
#include "git/project_files.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

class SubmoduleTest : public GitRepoTest {
 protected:
  void SetUp() override {
    GitRepoTest::SetUp();
    library = base / "library";
    fs::create_directories(library);
    git({"init", "-q", "-b", "main"}, library);
    std::ofstream(library / "a.txt") << "one\n";
    git({"add", "-A"}, library);
    git({"commit", "-q", "-m", "c"}, library);
    write("top.txt", "top\n");
    commit_all();
    git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
    git({"commit", "-q", "-m", "lib"});
    recorded = git({"-C", "lib", "rev-parse", "HEAD"});
  }
  Json restore() {
    auto r =
        vorrel::git::testing::answer_json(git_checkout_file_command({repo.string(), "lib", false}));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(Json());
  }
  std::string lib_status() { return git({"-C", "lib", "status", "--porcelain"}); }

  fs::path library;
  std::string recorded;
};

TEST_F(SubmoduleTest, RestoringAChangedSubmodulePutsItBackAtItsCommit) {
  // Its tracked file changed, then a commit of its own on top.
  write("lib/a.txt", "changed\n");
  auto first = restore();
  EXPECT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["action"], "restored");
  EXPECT_EQ(read(repo / "lib" / "a.txt"), "one\n");
  EXPECT_EQ(lib_status(), "");

  write("lib/b.txt", "more\n");
  git({"-C", "lib", "add", "b.txt"});
  git({"-C", "lib", "commit", "-q", "-m", "more"});
  git({"add", "lib"});  // staged in the project as well
  auto second = restore();
  EXPECT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(git({"-C", "lib", "rev-parse", "HEAD"}), recorded);
  EXPECT_FALSE(fs::exists(repo / "lib" / "b.txt"));
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

TEST_F(SubmoduleTest, FilesTheSubmoduleDoesNotTrackAreLeftAndSaid) {
  write("lib/a.txt", "changed\n");
  write("lib/mine.txt", "keep\n");
  auto answer = restore();
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_NE(answer["reason"].get<std::string>().find("does not track"), std::string::npos)
      << answer.dump();
  EXPECT_EQ(read(repo / "lib" / "a.txt"), "one\n");
  EXPECT_EQ(read(repo / "lib" / "mine.txt"), "keep\n");
}

TEST_F(SubmoduleTest, TheCommittedContentOfASubmoduleIsAnsweredInWords) {
  auto shown = vorrel::git::testing::answer_json(git_show_file_command({repo.string(), "lib"}));
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ((*shown)["reason"], std::string(kSubmoduleShown)) << shown->dump();
  EXPECT_EQ((*shown)["content"], nullptr);
  // A file inside it is no path of this repository's last commit.
  auto inside =
      vorrel::git::testing::answer_json(git_show_file_command({repo.string(), "lib/a.txt"}));
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ((*inside)["reason"], std::string(kNotInHead)) << inside->dump();
}

}  // namespace
}  // namespace vorrel::git
