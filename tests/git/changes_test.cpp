/*
 * Runs the git commands of the changes panel against a real repository and checks the JSON they
 * answer: the status list, one file's diff, the committed text of a file, the review bundle and
 * the restore of a file. What a command refuses comes back as an answer with `available` false and
 * a `reason`, not as an error, so the tests look at those fields. Paths in the status list are
 * relative to the project folder, and the other commands take the same form back.
 */
#include "git/changes.hpp"

#include <map>
#include "git/project_files.hpp"
#include "git/review_bundle.hpp"
#include "git/runner.hpp"

#include "git/git_fixture.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

Json status_of(const fs::path& dir) {
  auto r = vorrel::git::testing::answer_json(git_status_command({.project_path = dir.string()}));
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json());
}

Json diff_of(const fs::path& repo, const std::string& path) {
  auto r = vorrel::git::testing::answer_json(
      git_file_diff_command({.project_path = repo.string(), .path = path}));
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Json());
}

class GitChangesTest : public GitRepoTest {};

TEST_F(GitChangesTest, StatusRefusesWhatIsNoRepository) {
  fs::create_directories(base / "plain");
  write_file_outside("file.txt");
  struct Case {
    std::string path;
    std::string reason;
  };
  // The .git folder belongs to a repository but is no work tree, so it is refused like a plain
  // folder. A path of blanks counts as empty.
  const Case cases[] = {
      {(base / "plain").string(), "not a git repository"},
      {(repo / ".git").string(), "not a git repository"},
      {(base / "file.txt").string(), "project not a directory"},
      {"   ", "empty path"},
  };
  for (const auto& c : cases) {
    auto j = status_of(c.path);
    EXPECT_EQ(j["available"], false) << c.path;
    EXPECT_EQ(j["reason"], c.reason) << c.path;
    EXPECT_EQ(j["files"], Json::array());
  }
}

TEST_F(GitChangesTest, WithoutGitTheGateSaysSoAndRunsNoSecondProbe) {
  fs::create_directories(base / "empty-bin");
  // An empty folder as the whole PATH makes git impossible to find while the repository itself is
  // intact: the reason must speak of git, not of the repository.
  standin.set_env("PATH", (base / "empty-bin").string());
  EXPECT_EQ(require_git_repo(repo.string()).error(), "git not available");
  EXPECT_EQ(status_of(repo)["reason"], "git not available");
}

TEST_F(GitChangesTest, StatusListsRenamesUntrackedFoldersAndBranch) {
  write("a.txt", "a\n");
  write("keep.txt", "k\n");
  commit_all();
  git({"mv", "a.txt", "b.txt"});
  write("keep.txt", "changed\n");
  write("newdir/x.txt", "x\n");
  write("sp ace é.txt", "s\n");
  auto j = status_of(repo);
  ASSERT_EQ(j["available"], true) << j.dump();
  EXPECT_EQ(j["branch"], "main");
  std::map<std::string, Json> by_path;
  for (const auto& f : j["files"]) by_path[f["path"].get<std::string>()] = f;
  const Json& renamed = by_path.at("b.txt");
  EXPECT_EQ(renamed["originalPath"], "a.txt");
  // The first column is the index and the second the work tree; the blank second one means that
  // b.txt has not changed since the rename was staged by git mv.
  EXPECT_EQ(renamed["status"], "R ");
  EXPECT_EQ(renamed["indexStatus"], "R");
  EXPECT_EQ(renamed["worktreeStatus"], " ");
  EXPECT_EQ(renamed["kind"], "renamed");
  EXPECT_EQ(renamed["absolutePath"], (repo / "b.txt").string());
  EXPECT_EQ(by_path.at("keep.txt")["kind"], "modified");
  EXPECT_EQ(by_path.at("keep.txt")["originalPath"], nullptr);
  // git reports a wholly untracked folder as one row with a closing slash and does not name x.txt.
  // The name is what follows the last slash, hence empty.
  const Json& folder = by_path.at("newdir/");
  EXPECT_EQ(folder["status"], "??");
  EXPECT_EQ(folder["name"], "");
  EXPECT_EQ(folder["kind"], "untracked");
  // The path must arrive with its blanks and its é as they are, without git's quotes and octal
  // escapes.
  EXPECT_TRUE(by_path.count("sp ace é.txt"));
}

// The panel only looks: its status and review runs leave the index as it is, so that they never
// hold index.lock while the user's (or the agent's) own git command wants it.
TEST_F(GitChangesTest, LookingAtChangesNeverWritesTheIndex) {
  write("a.txt", "same\n");
  write("b.txt", "b\n");
  commit_all();
  // Same content, other time stamp: git would refresh the index entry and write the index.
  for (const char* name : {"a.txt", "b.txt"})
    fs::last_write_time(repo / name, fs::last_write_time(repo / name) - std::chrono::hours(2));
  write("c.txt", "untracked\n");
  // Taken after the time stamps were changed, and with no git call of the test's own before the
  // comparison: such a call could refresh the index and spoil the result.
  const std::string before = read(repo / ".git" / "index");
  EXPECT_EQ(status_of(repo)["files"].size(), 1u);
  // The touched files are no changes: no row, no count, no diff, as they were before.
  auto bundle =
      vorrel::git::testing::answer_json(git_review_bundle_command({.project_path = repo.string()}));
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  ASSERT_EQ((*bundle)["files"].size(), 1u) << bundle->dump();
  EXPECT_EQ((*bundle)["files"][0]["path"], "c.txt");
  EXPECT_EQ((*bundle)["totalAdded"], 1);
  EXPECT_EQ((*bundle)["totalRemoved"], 0);
  EXPECT_EQ(diff_of(repo, "a.txt")["reason"], "no diff");
  EXPECT_TRUE(read(repo / ".git" / "index") == before) << "the index was written";
  EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
}

TEST_F(GitChangesTest, DetachedHeadAndNoCommitsHaveNoBranch) {
  write("u.txt", "u\n");
  EXPECT_EQ(status_of(repo)["branch"], nullptr);  // no commit yet
  commit_all();
  // A detached HEAD names a commit and no branch, so null is the answer here too; the list of
  // changed files must not suffer from it.
  git({"checkout", "-q", "--detach"});
  write("u.txt", "changed\n");
  auto j = status_of(repo);
  EXPECT_EQ(j["branch"], nullptr);
  EXPECT_EQ(j["files"].size(), 1u);
}

TEST_F(GitChangesTest, ManyUntrackedFilesAreCappedAt2000) {
  // The files lie at the top level: in a new folder they would collapse into one untracked row and
  // never reach the cap.
  for (int i = 0; i < 2500; ++i) write("f" + std::to_string(i) + ".txt", "");
  auto j = status_of(repo);
  EXPECT_EQ(j["available"], true);
  EXPECT_EQ(j["files"].size(), 2000u);
}

TEST(StatusWord, LettersGiveWords) {
  struct Case {
    char x, y;
    const char* word;
  };
  // A letter for the work tree outranks the one for the index: MD is deleted and AM is modified.
  // AA and DD are conflicts though they hold no U. The pair XY falls back to modified, but two
  // blanks give unknown.
  const Case cases[] = {{'?', '?', "untracked"}, {'!', '!', "ignored"},   {'U', 'U', "conflict"},
                        {'A', 'A', "conflict"},  {'D', 'D', "conflict"},  {'M', 'D', "deleted"},
                        {'A', 'M', "modified"},  {'R', ' ', "renamed"},   {' ', ' ', "unknown"},
                        {'X', 'Y', "modified"},  {'T', ' ', "typechange"}};
  for (const auto& c : cases) EXPECT_EQ(git_status_word(c.x, c.y), c.word) << c.x << c.y;
  // Exactly one slash joins the two parts, and a backslash turns into a slash.
  EXPECT_EQ(join_project_path("/p/", "/a\\b"), "/p/a/b");
  EXPECT_EQ(join_project_path("", "x"), "x");
  EXPECT_EQ(path_file_name("a/b"), "b");
  EXPECT_EQ(path_file_name("a/"), "");
}

TEST_F(GitChangesTest, DiffRefusesPathsOutsideTheProject) {
  write_file_outside("outside.txt");
  struct Case {
    std::string path;
    std::string reason;
    // A Json and not a string, because the blank path has null here while the project folder
    // itself has an empty string.
    Json relative;
  };
  // a/../../x steps into a and out twice, so it ends above the root although it starts inside. An
  // absolute path outside the project gets a reason of its own.
  const Case cases[] = {
      {"../x", "path escapes project root", "../x"},
      {"a/../../x", "path escapes project root", "a/../../x"},
      {(base / "outside.txt").string(), "path outside project root",
       (base / "outside.txt").string()},
      {repo.string(), "not a file path", ""},
      {"  ", "empty path", nullptr},
  };
  for (const auto& c : cases) {
    auto j = diff_of(repo, c.path);
    EXPECT_EQ(j["available"], false) << c.path;
    EXPECT_EQ(j["reason"], c.reason) << c.path;
    EXPECT_EQ(j["relativePath"], c.relative) << c.path;
    EXPECT_EQ(j["diff"], nullptr);
  }
}

TEST_F(GitChangesTest, DiffOfChangedNewCleanAndLinkedFiles) {
  write("t.txt", "one\n");
  commit_all();
  write("t.txt", "two\n");
  write("new.txt", "fresh\n");
  write_file_outside("secret.txt");
  // An untracked link to a file outside the project: the answer must carry no diff, so that
  // nothing of the target's text can show.
  fs::create_symlink(base / "secret.txt", repo / "link.txt");
  auto changed = diff_of(repo, (repo / "t.txt").string());
  EXPECT_EQ(changed["available"], true);
  EXPECT_EQ(changed["relativePath"], "t.txt");
  EXPECT_NE(changed["diff"].get<std::string>().find("+two"), std::string::npos);
  auto fresh = diff_of(repo, "new.txt");
  EXPECT_EQ(fresh["available"], true);
  EXPECT_NE(fresh["diff"].get<std::string>().find("+fresh"), std::string::npos);
  git({"checkout", "--", "t.txt"});
  EXPECT_EQ(diff_of(repo, "t.txt")["reason"], "no diff");
  EXPECT_EQ(diff_of(repo, "missing.txt")["reason"], "no diff");
  auto linked = diff_of(repo, "link.txt");
  EXPECT_EQ(linked["reason"], "no diff");
  EXPECT_EQ(linked["diff"], nullptr);
}

TEST_F(GitChangesTest, DiffWithoutCommitsShowsTheWholeFile) {
  write("first.txt", "hello\n");
  auto j = diff_of(repo, "first.txt");
  EXPECT_EQ(j["available"], true);
  EXPECT_NE(j["diff"].get<std::string>().find("+hello"), std::string::npos);
}

TEST_F(GitChangesTest, ShowFileJudgesBinaryByTheFirst8192Bytes) {
  // Index 8191 is the 8192nd byte, the last one looked at; index 8192 is the first beyond. The
  // same NUL thus makes b1.bin binary and leaves b2.bin text, given whole with its 9000 bytes.
  std::string at_8191(9000, 'a');
  at_8191[8191] = '\0';
  std::string at_8192(9000, 'a');
  at_8192[8192] = '\0';
  write("b1.bin", at_8191);
  write("b2.bin", at_8192);
  write("empty.txt", "");
  commit_all();
  write("added.txt", "later");
  auto show = [&](const std::string& path) {
    auto r = vorrel::git::testing::answer_json(
        git_show_file_command({.project_path = repo.string(), .path = path}));
    EXPECT_TRUE(r.has_value());
    return r.value_or(Json());
  };
  EXPECT_EQ(show("b1.bin")["reason"], "binary file");
  auto text = show("b2.bin");
  EXPECT_EQ(text["available"], true);
  EXPECT_EQ(text["content"].get<std::string>().size(), 9000u);
  EXPECT_EQ(show("empty.txt")["content"], "");
  auto added = show("added.txt");
  EXPECT_EQ(added["available"], false);
  EXPECT_EQ(added["relativePath"], "added.txt");
  EXPECT_FALSE(added["reason"].get<std::string>().empty());
  EXPECT_EQ(show(".")["reason"], "not a file path");
  EXPECT_EQ(show(".")["relativePath"], nullptr);
}

// Each diff is the one git itself gives for the file: an untracked file named relative to the
// project, a renamed file as a rename, a path with blanks and non-ASCII letters whole.
TEST_F(GitChangesTest, FileDiffsAreGitsOwnForNewRenamedAndOddlyNamedFiles) {
  make_mixed_changes();
  struct Case {
    std::string path;
    std::vector<std::string> git_args;
  };
  // git diff --no-index ends with exit code 1 when the files differ, so that code is the normal
  // outcome for the untracked rows. The rename needs both names after the double dash: with the
  // new one alone git sees an added file.
  const Case cases[] = {
      {"untracked.txt", {"diff", "--no-index", "--", "/dev/null", "untracked.txt"}},
      {kOddUntracked, {"diff", "--no-index", "--", "/dev/null", kOddUntracked}},
      {"renamed.txt", {"diff", "-M", "HEAD", "--", "old.txt", "renamed.txt"}},
      {kOddPath, {"diff", "HEAD", "--", kOddPath}},
      {"added.txt", {"diff", "HEAD", "--", "added.txt"}},
      {"m.txt", {"diff", "HEAD", "--", "m.txt"}},
  };
  for (const auto& c : cases) {
    auto d = diff_of(repo, c.path);
    ASSERT_EQ(d["available"], true) << c.path << d.dump();
    EXPECT_EQ(d["diff"], git_any(c.git_args)) << c.path;
    EXPECT_EQ(d["relativePath"], c.path);
  }
  // The rename is shown as one, not as a whole new file.
  EXPECT_NE(diff_of(repo, "renamed.txt")["diff"].get<std::string>().find("rename from old.txt"),
            std::string::npos);
}

TEST_F(GitChangesTest, ShowFileOfAPathTheLastCommitLacksSaysNotInHead) {
  make_mixed_changes();
  // A renamed file is not in HEAD under its new name, so it is answered in the same way as a file
  // that does not exist at all.
  for (const std::string path : {"renamed.txt", "added.txt", "untracked.txt", "no-such.txt"}) {
    auto r = vorrel::git::testing::answer_json(
        git_show_file_command({.project_path = repo.string(), .path = path}));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["available"], false) << path;
    EXPECT_EQ((*r)["reason"], "not in HEAD") << path << r->dump();
    EXPECT_EQ((*r)["relativePath"], path);
  }
  auto kept = vorrel::git::testing::answer_json(
      git_show_file_command({.project_path = repo.string(), .path = kOddPath}));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["content"], git({"show", std::string("HEAD:") + kOddPath}));
}

TEST_F(GitChangesTest, DiffOfAFileNamedLikeAPatternIsThatFilesAlone) {
  // As git pathspecs, `[ab].txt` would match a.txt and `:memo.txt` would mean memo.txt. All four
  // files are changed below, so a name read as a pattern would bring in another file's diff.
  for (const char* n : {"a.txt", "memo.txt", "[ab].txt", ":memo.txt"}) write(n, "old\n");
  commit_all();
  for (const char* n : {"a.txt", "memo.txt", "[ab].txt", ":memo.txt"})
    write(n, std::string("new ") + n + "\n");
  for (const std::string odd : {"[ab].txt", ":memo.txt"}) {
    auto j = diff_of(repo, odd);
    ASSERT_EQ(j["available"], true) << odd << j.dump();
    const std::string diff = j["diff"];
    EXPECT_NE(diff.find("+new " + odd + "\n"), std::string::npos) << diff;
    // The first and the last header are the same one, so the diff covers a single file.
    EXPECT_EQ(diff.find("diff --git"), diff.rfind("diff --git")) << diff;
  }
}

// A project may be a folder inside a larger repository: its changes are listed by paths below
// that folder, and each path drives the file's diff, committed text and restore.
TEST_F(GitChangesTest, AProjectInsideARepositoryListsAndActsOnItsOwnFiles) {
  write("pk/app/x.txt", "one\n");
  write("pk/app/old.txt", "o\n");
  write("root.txt", "r\n");
  commit_all();
  write("pk/app/x.txt", "one\ntwo\n");
  git({"mv", "pk/app/old.txt", "pk/app/new.txt"});
  write("pk/app/u.txt", "u\n");
  // A change outside the project folder, which must stay out of the list and the totals and must
  // survive the restore.
  write("root.txt", "r2\n");
  const fs::path app = repo / "pk" / "app";

  auto j = status_of(app);
  ASSERT_EQ(j["available"], true) << j.dump();
  std::map<std::string, Json> by_path;
  for (const auto& f : j["files"]) by_path[f["path"].get<std::string>()] = f;
  ASSERT_EQ(by_path.size(), 3u) << j.dump();
  EXPECT_EQ(by_path.at("x.txt")["absolutePath"], (app / "x.txt").string());
  EXPECT_EQ(by_path.at("new.txt")["originalPath"], "old.txt");
  EXPECT_EQ(by_path.at("u.txt")["kind"], "untracked");

  auto d = diff_of(app, "x.txt");
  ASSERT_EQ(d["available"], true) << d.dump();
  EXPECT_NE(d["diff"].get<std::string>().find("+two"), std::string::npos);
  auto shown = vorrel::git::testing::answer_json(
      git_show_file_command({.project_path = app.string(), .path = "x.txt"}));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ((*shown)["content"], "one\n") << shown->dump();

  auto b =
      vorrel::git::testing::answer_json(git_review_bundle_command({.project_path = app.string()}));
  ASSERT_TRUE(b.has_value());
  std::map<std::string, Json> bundled;
  for (const auto& f : (*b)["files"]) bundled[f["path"].get<std::string>()] = f;
  ASSERT_EQ(bundled.count("x.txt"), 1u) << b->dump();
  EXPECT_EQ(bundled.at("x.txt")["added"], 1);
  // Neither the file above the project nor a path counted from the repository's top may appear.
  EXPECT_EQ(bundled.count("root.txt") + bundled.count("pk/app/x.txt"), 0u) << b->dump();
  EXPECT_EQ((*b)["totalAdded"], 2) << b->dump();  // "two", and the untracked file's line

  auto restored = vorrel::git::testing::answer_json(git_checkout_file_command(
      {.project_path = app.string(), .path = "x.txt", .confirm_untracked = false}));
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ((*restored)["action"], "restored") << restored->dump();
  EXPECT_EQ(read(app / "x.txt"), "one\n");
  // The restore takes back the named file alone; the change above the project is still there.
  EXPECT_EQ(read(repo / "root.txt"), "r2\n");

  // A folder git does not track yet lists what it holds, as an untracked folder's entries.
  write("pk/fresh/a.txt", "a\n");
  write("pk/fresh/sub/b.txt", "b\n");
  std::vector<std::string> fresh;
  // Held in a variable because the loop below keeps a reference to the inner array, which must not
  // belong to a temporary that is already gone.
  const Json listed = status_of(repo / "pk" / "fresh");
  for (const auto& f : listed["files"]) fresh.push_back(f["path"]);
  // Asked from inside the untracked folder, the status names its entries: a.txt by itself, and sub
  // again as one row with a closing slash.
  EXPECT_EQ(fresh, (std::vector<std::string>{"a.txt", "sub/"}));
}

}  // namespace
}  // namespace vorrel::git
