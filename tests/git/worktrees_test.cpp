/*
 * Runs the worktree commands (add, list, remove, compare, gc) on real git repositories in a
 * temporary folder, and feeds the porcelain parser and the max-age check plain text without any
 * repository. The tests of the commands start from a project with a.txt committed, and most make
 * their worktrees through add. Each command answers through answer_json with either a JSON value
 * or an error text. A refusal may arrive either way: remove and add fail with an error, while
 * compare succeeds and puts its refusal under "reason". Tests find a worktree of the sibling
 * layout at base / "proj-<name>", so they depend on that naming.
 */
#include "git/worktrees.hpp"

#include <map>

#include "git/git_fixture.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

class WorktreesTest : public GitRepoTest {
 protected:
  // The base class has to set up first, since write and commit_all work in the repository it
  // provides. The commit matters too: a worktree added without a start point is checked out from
  // HEAD, which needs a commit to name.
  void SetUp() override {
    GitRepoTest::SetUp();
    write("a.txt", "a\n");
    commit_all();
  }
  // Asserts nothing itself, so a caller can look at the value or at the error. The layout comes
  // before the start point: a test that wants only a start point passes nullopt for the layout.
  Result add(const std::string& name, std::optional<std::string> layout = std::nullopt,
             std::optional<std::string> start = std::nullopt) {
    return vorrel::git::testing::answer_json(git_worktree_add_command(
        {.project_path = repo.string(), .name = name, .start_point = start, .layout = layout}));
  }
};

TEST_F(WorktreesTest, AddInBothLayoutsListAndRemove) {
  // The layout is matched without regard to case or blanks around it, so "Sibling " selects the
  // same layout as "sibling". The folder then sits beside the project and is named from both: proj
  // + fix-login gives proj-fix-login.
  auto sibling = add("fix-login", std::string("Sibling "));
  ASSERT_TRUE(sibling.has_value()) << sibling.error();
  EXPECT_EQ((*sibling)["path"], (base / "proj-fix-login").string());
  EXPECT_EQ((*sibling)["branch"], "fix-login");
  EXPECT_EQ((*sibling)["startPoint"], nullptr);
  // Without a layout the worktree goes under the home folder, grouped by project name. A start
  // point of blanks counts as none given instead of being refused as a bad ref.
  auto cli = add("agent-1", std::nullopt, std::string("  "));
  ASSERT_TRUE(cli.has_value()) << cli.error();
  EXPECT_EQ((*cli)["path"], (standin.home() / ".vorrel/worktrees/proj/agent-1").string());

  auto list = vorrel::git::testing::answer_json(
      git_worktrees_list_command({.project_path = repo.string()}));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)["available"], true);
  // The main worktree and the two just added; the main one comes first in the list.
  ASSERT_EQ((*list)["worktrees"].size(), 3u);
  EXPECT_EQ((*list)["worktrees"][0]["isMain"], true);
  EXPECT_EQ((*list)["worktrees"][1]["isMain"], false);
  EXPECT_EQ((*list)["cliVorrelHome"], (standin.home() / ".vorrel").string());

  // The folder from the first add is still there, so the same name in the same layout is refused.
  EXPECT_EQ(add("fix-login", std::string("sibling")).error(),
            "path already exists: " + (base / "proj-fix-login").string());
  // The slash at the end of the path must not keep it from matching the registered worktree, which
  // git names without one.
  auto removed = vorrel::git::testing::answer_json(git_worktree_remove_command(
      {.project_path = repo.string(), .worktree_path = (base / "proj-fix-login/").string()}));
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ((*removed)["forced"], false);
  EXPECT_FALSE(fs::exists(base / "proj-fix-login"));
  EXPECT_EQ(vorrel::git::testing::answer_json(
                git_worktree_remove_command(
                    {.project_path = repo.string(), .worktree_path = repo.string() + "/"}))
                .error(),
            "refusing to remove the main worktree");
  // A folder beside the project, no worktree of it, stands for the rest of the machine.
  const auto elsewhere = write_file_outside("elsewhere");
  EXPECT_EQ(vorrel::git::testing::answer_json(
                git_worktree_remove_command(
                    {.project_path = repo.string(), .worktree_path = elsewhere.string()}))
                .error(),
            "worktree not registered for this repository");
  // Both refusals must come before anything is deleted, so the outside file and the project's own
  // file are still in place.
  EXPECT_EQ(read(elsewhere), "out\n");
  EXPECT_TRUE(fs::exists(repo / "a.txt"));
}

// Two worktrees whose paths differ only in case are two folders here: removing one leaves the
// other, with the files git ignores in it (which a removal deletes without asking).
TEST_F(WorktreesTest, RemoveTakesTheWorktreeOfThatExactPath) {
  // Ignored files do not make git refuse a plain removal, so taking the wrong folder would succeed
  // and lose its .env without any error.
  write(".gitignore", ".env\n");
  commit_all();
  // Each spelling is removed once. Whichever of the two git lists first, a lookup that ignored
  // case and took the first match would hit the wrong folder in one of the passes.
  for (const std::string gone : {"topic", "Topic"}) {
    const std::string kept = gone == "topic" ? "Topic" : "topic";
    for (const std::string name : {"Topic", "topic"}) {
      // Removing a worktree leaves its branch behind, and -b fails on a branch that exists. The
      // pass is therefore part of the name: b-Topic-topic in the first pass, b-Topic-Topic in the
      // second.
      git({"worktree", "add", "-q", "-b", "b-" + name + "-" + gone, (base / "wt" / name).string()});
      write("../wt/" + name + "/.env", "SECRET=" + name + "\n");
    }
    auto removed = vorrel::git::testing::answer_json(git_worktree_remove_command(
        {.project_path = repo.string(), .worktree_path = (base / "wt" / gone).string()}));
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ((*removed)["path"], (base / "wt" / gone).string());
    EXPECT_FALSE(fs::exists(base / "wt" / gone));
    // The file holds the name of its own folder, so its content shows which of the two survived.
    EXPECT_EQ(read(base / "wt" / kept / ".env"), "SECRET=" + kept + "\n") << gone;
    // Clears the remaining folder, as the next pass adds both paths again.
    git({"worktree", "remove", (base / "wt" / kept).string()});
  }
  // Only a difference of case from the main worktree still finds it, and is refused.
  fs::path upper = repo.parent_path() / "PROJ";
  EXPECT_EQ(vorrel::git::testing::answer_json(
                git_worktree_remove_command(
                    {.project_path = repo.string(), .worktree_path = upper.string()}))
                .error(),
            "refusing to remove the main worktree");
  EXPECT_TRUE(fs::exists(repo / "a.txt"));
}

TEST_F(WorktreesTest, NamesAndStartPointsAreChecked) {
  struct Case {
    std::string name;
    std::string error;
  };
  // Each name breaks one rule and expects that rule's own message. The long one has 65 characters,
  // one over the limit; "é" is a letter but outside the accepted ASCII set; ".." has no separator
  // yet would name the parent folder.
  const Case cases[] = {
      {"a/b", "worktree name must not contain path separators"},
      {"  ", "worktree name is required"},
      {"..", "invalid worktree name"},
      {std::string(65, 'x'), "worktree name too long (max 64)"},
      {"é", "worktree name may only contain letters, digits, '.', '_' and '-'"},
      {"-x", "worktree name must not start with '-'"},
  };
  for (const auto& c : cases) EXPECT_EQ(add(c.name).error(), c.error) << c.name;
  // The name is valid here, so the error can only come from the start point. One with a leading
  // dash would be read by git as an option.
  EXPECT_EQ(add("ok", std::nullopt, std::string("a\nb")).error(), "invalid branch / ref");
  EXPECT_EQ(add("ok", std::nullopt, std::string("--orphan")).error(),
            "branch / ref must not start with '-'");
}

TEST_F(WorktreesTest, CompareChecksTheRepositoryAndListsChanges) {
  auto other = add("feature", std::string("sibling"));
  ASSERT_TRUE(other.has_value());
  const fs::path wt = base / "proj-feature";
  std::ofstream(wt / "new.txt") << "n\n";
  git({"add", "-A"}, wt);
  git({"commit", "-q", "-m", "f"}, wt);
  // No branches are named, so the command has to work out both sides from the two paths.
  auto cmp = vorrel::git::testing::answer_json(
      git_worktree_compare_command({.base_path = repo.string(), .other_path = wt.string()}));
  ASSERT_TRUE(cmp.has_value()) << cmp.error();
  EXPECT_EQ((*cmp)["available"], true) << cmp->dump();
  ASSERT_EQ((*cmp)["entries"].size(), 1u);
  EXPECT_EQ((*cmp)["entries"][0]["status"], "A");
  EXPECT_EQ((*cmp)["entries"][0]["path"], "new.txt");

  // The foreign repository gets a commit and a branch main of its own, so that belonging to
  // another repository is what sets it apart, not being empty.
  const fs::path foreign = base / "foreign";
  fs::create_directories(foreign);
  git({"init", "-q", "-b", "main"}, foreign);
  std::ofstream(foreign / "f.txt") << "f\n";
  git({"add", "-A"}, foreign);
  git({"commit", "-q", "-m", "f"}, foreign);
  auto diff_repo = vorrel::git::testing::answer_json(
      git_worktree_compare_command({.base_path = repo.string(), .other_path = foreign.string()}));
  EXPECT_EQ((*diff_repo)["reason"], "not same repository");
  auto same = vorrel::git::testing::answer_json(git_worktree_compare_command(
      {.base_path = repo.string(), .other_path = repo.string() + "/"}));
  EXPECT_EQ((*same)["reason"], "same_path");
}

TEST_F(WorktreesTest, GcListsPrunableEntriesAndChecksMaxAge) {
  ASSERT_TRUE(add("gone", std::string("sibling")).has_value());
  // Deleting the folder without telling git leaves its registration behind, which is what makes
  // the entry prunable.
  fs::remove_all(base / "proj-gone");
  auto dry = vorrel::git::testing::answer_json(
      git_worktree_gc_command({.project_path = repo.string(), .dry_run = true}));
  ASSERT_TRUE(dry.has_value()) << dry.error();
  EXPECT_EQ((*dry)["prunable"], Json::array({(base / "proj-gone").string()}));
  EXPECT_GE((*dry)["prunedCount"].get<int>(), 1);
  EXPECT_EQ((*dry)["maxAge"], nullptr);
  // A blank inside the age gives this general message, unlike other characters outside the set,
  // which are named in the message of validate_max_age.
  EXPECT_EQ(
      vorrel::git::testing::answer_json(
          git_worktree_gc_command(
              {.project_path = repo.string(), .dry_run = true, .max_age = std::string("2 weeks")}))
          .error(),
      "invalid max-age");
  // With force and no age given the limit becomes "now", so even an entry made a moment ago is
  // dropped and only the main worktree remains.
  auto real = vorrel::git::testing::answer_json(
      git_worktree_gc_command({.project_path = repo.string(), .dry_run = false, .force = true}));
  ASSERT_TRUE(real.has_value()) << real.error();
  EXPECT_EQ((*real)["maxAge"], "now");
  auto after = vorrel::git::testing::answer_json(
      git_worktrees_list_command({.project_path = repo.string()}));
  EXPECT_EQ((*after)["worktrees"].size(), 1u);
}

TEST(WorktreePorcelain, BlocksFlagsAndPaths) {
  // Four blocks, of which three count. The first has Windows line ends and backslashes, the second
  // a branch as well as detached, the third no worktree line and is dropped. The last ends without
  // a blank line and must still be kept.
  const std::string text =
      "worktree C:\\repo\\\r\nHEAD abc\r\nbranch refs/heads/feature/x\r\n\r\n"
      "worktree /w/two\nHEAD def\nbranch refs/heads/y\ndetached\nlocked reason\nprunable gone\n\n"
      "HEAD 123\nbranch refs/heads/z\n\n"
      "worktree //\nbranch refs/remotes/origin/x\n  HEAD indented\nbare\n";
  const auto list = parse_worktree_porcelain(text);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "C:/repo");
  EXPECT_EQ(list[0].branch, "feature/x");
  EXPECT_TRUE(list[0].is_main);
  // The detached line wins over the branch line before it.
  EXPECT_EQ(list[1].branch, std::nullopt);
  EXPECT_TRUE(list[1].detached && list[1].locked && list[1].prunable);
  EXPECT_FALSE(list[1].is_main);
  // Slashes at the end are cut, but a root path keeps one, so "//" becomes "/" and not an empty
  // path.
  EXPECT_EQ(list[2].path, "/");
  // Only the refs/heads/ prefix is taken off; other refs stay whole. The HEAD line of this block
  // is indented, so it is not recognised and head stays unset.
  EXPECT_EQ(list[2].branch, "refs/remotes/origin/x");
  EXPECT_EQ(list[2].head, std::nullopt);
  EXPECT_TRUE(parse_worktree_porcelain("\n\n  \n").empty());
  struct Age {
    std::string in;
    std::string error;
  };
  const Age ages[] = {{"-3", "max-age must not start with '-'"},
                      {"3-days", "max-age may only contain letters, digits, '.' and '_'"},
                      {std::string(65, 'a'), "max-age too long"}};
  for (const auto& a : ages) EXPECT_EQ(validate_max_age(a.in).error(), a.error) << a.in;
  EXPECT_EQ(*validate_max_age(std::string(" 3.days.ago ")), "3.days.ago");
  // 64 characters is the longest age accepted; the table above has 65 refused.
  EXPECT_EQ(*validate_max_age(std::string(64, 'a')), std::string(64, 'a'));
  // A blank age is valid and means that none was given.
  EXPECT_EQ(*validate_max_age(std::string(" ")), std::nullopt);
}

// Paths come as git names them without its quoting: the entries and the raw listing read like
// git's own listing in the unquoted form.
TEST_F(WorktreesTest, CompareShowsOddPathsUnquoted) {
  // The old name has to be committed before the worktree is added, so that both sides know it and
  // the later move shows as a rename.
  write("base.txt", "b\n");
  write("old name.txt", "o\n");
  commit_all();
  ASSERT_TRUE(add("feature", std::string("sibling")).has_value());
  const fs::path wt = base / "proj-feature";
  // With its default settings git would print this name in quotes with the ü as octal escapes.
  const std::string odd = "feature \u00fc.txt";
  std::ofstream(wt / odd) << "n\n";
  git({"mv", "old name.txt", "new n\u00e4me.txt"}, wt);
  git({"add", "-A"}, wt);
  git({"commit", "-q", "-m", "f"}, wt);
  auto cmp = vorrel::git::testing::answer_json(
      git_worktree_compare_command({.base_path = repo.string(),
                                    .other_path = wt.string(),
                                    .base_branch = std::string("main"),
                                    .other_branch = std::string("feature")}));
  ASSERT_TRUE(cmp.has_value()) << cmp.error();
  EXPECT_EQ((*cmp)["available"], true) << cmp->dump();
  // The three dots compare feature with its merge base with main, so changes made only on main
  // would not appear.
  EXPECT_EQ((*cmp)["raw"],
            git({"-c", "core.quotepath=false", "diff", "--name-status", "main...feature"}));
  std::map<std::string, Json> by_path;
  // Keyed by path, so the checks do not depend on the order of the entries.
  for (const auto& e : (*cmp)["entries"]) by_path[e["path"]] = e;
  ASSERT_EQ(by_path.size(), 2u) << cmp->dump();
  EXPECT_EQ(by_path.at(odd)["status"], "A");
  // A rename is filed under its new path. The content did not change, hence a similarity of 100 in
  // the status.
  EXPECT_EQ(by_path.at("new n\u00e4me.txt")["oldPath"], "old name.txt");
  EXPECT_EQ(by_path.at("new n\u00e4me.txt")["status"], "R100");
}

}  // namespace
}  // namespace vorrel::git
