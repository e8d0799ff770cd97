#include "git/project_files.hpp"

#include <map>

#include "git/git_fixture.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

class ProjectFilesTest : public GitRepoTest {
 protected:
  Json checkout(const std::string& path, bool confirm) {
    auto r = vorrel::git::testing::answer_json(git_checkout_file_command(
        {.project_path = repo.string(), .path = path, .confirm_untracked = confirm}));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(Json());
  }
  Json patch(const std::string& path, const std::string& content, const fs::path& project = {}) {
    auto r = vorrel::git::testing::answer_json(
        apply_file_patch_command({.project_path = (project.empty() ? repo : project).string(),
                                  .path = path,
                                  .content = content}));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(Json());
  }
  Json remove(const std::string& path, bool confirm) {
    auto r = vorrel::git::testing::answer_json(delete_project_file_command(
        {.project_path = repo.string(), .path = path, .confirm = confirm}));
    EXPECT_TRUE(r.has_value());
    return r.value_or(Json());
  }
};

TEST_F(ProjectFilesTest, ResolverRefusesEscapesLinksOutAndGitInternals) {
  write_file_outside("outside.txt");
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", repo / "linkdir");
  struct Case {
    std::string path;
    std::string refusal;
  };
  const Case cases[] = {
      {"src/../x", "path escapes project root"},
      {"../x", "path escapes project root"},
      {(repo / "a..b.txt").string(), "path escapes project root"},
      {(base / "outside.txt").string(), "path outside project root"},
      {"\\x", "path outside project root"},
      {"linkdir/x", "path outside project root"},
      {"linkdir/deeper/x", "path outside project root"},
      {".git/config", "path inside .git"},
      {"sub/.GIT/hooks/pre-commit", "path inside .git"},
      {".", "not a file path"},
      {repo.string(), "not a file path"},
      {" ", "empty path"},
  };
  for (const auto& c : cases) {
    auto t = resolve_project_file(repo.string(), c.path);
    ASSERT_FALSE(t.has_value()) << c.path;
    EXPECT_EQ(t.error(), c.refusal) << c.path;
  }
  for (const std::string same : {"src/a.txt", "./src/a.txt", "././src/a.txt", "src\\a.txt"}) {
    auto t = resolve_project_file(repo.string(), same);
    ASSERT_TRUE(t.has_value()) << same;
    EXPECT_EQ(t->relative, "src/a.txt");
  }
  EXPECT_TRUE(resolve_project_file(repo.string(), "a..b.txt").has_value());
}

TEST_F(ProjectFilesTest, UntrustedProjectsAreRefused) {
  const fs::path other = base / "untrusted";
  fs::create_directories(other);
  auto t = resolve_project_file(other.string(), "x.txt");
  EXPECT_EQ(t.error(), "project root is not a trusted project");
  auto j = patch("x.txt", "data", other);
  EXPECT_EQ(j["reason"], "project root is not a trusted project");
  EXPECT_FALSE(fs::exists(other / "x.txt"));
}

TEST_F(ProjectFilesTest, RestoreBringsBackTrackedAndAsksBeforeDeletingUntracked) {
  write("t.txt", "committed\n");
  commit_all();
  write("t.txt", "edited\n");
  auto restored = checkout("t.txt", false);
  EXPECT_EQ(restored["ok"], true);
  EXPECT_EQ(restored["action"], "restored");
  EXPECT_EQ(read(repo / "t.txt"), "committed\n");
  fs::remove(repo / "t.txt");
  EXPECT_EQ(checkout("t.txt", false)["action"], "restored");
  EXPECT_TRUE(fs::exists(repo / "t.txt"));

  write("u.txt", "untracked\n");
  auto ask = checkout("u.txt", false);
  EXPECT_EQ(ask["ok"], false);
  EXPECT_EQ(ask["needsUntrackedConfirm"], true);
  EXPECT_EQ(ask["reason"], "untracked file requires confirm");
  EXPECT_TRUE(fs::exists(repo / "u.txt"));
  auto gone = checkout("u.txt", true);
  EXPECT_EQ(gone["action"], "deleted");
  EXPECT_FALSE(fs::exists(repo / "u.txt"));

  write("udir/inner.txt", "x");
  auto dir = checkout("udir", true);
  EXPECT_EQ(dir["ok"], false);
  EXPECT_EQ(dir["reason"], "refusing to delete untracked directory");
  EXPECT_TRUE(fs::exists(repo / "udir" / "inner.txt"));

  // A link to a file outside goes; the file it points at stays.
  const fs::path outside = write_file_outside("kept.txt");
  fs::create_symlink(outside, repo / "l.txt");
  EXPECT_EQ(checkout("l.txt", true)["action"], "deleted");
  EXPECT_FALSE(fs::is_symlink(repo / "l.txt"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(checkout("nothing-here.txt", true)["action"], "deleted");
}

TEST_F(ProjectFilesTest, RestoreOutsideARepositoryAnswersTheGate) {
  const fs::path plain = base / "plain";
  fs::create_directories(plain);
  ASSERT_TRUE(store::testing::trust_project(plain));
  auto r = vorrel::git::testing::answer_json(git_checkout_file_command(
      {.project_path = plain.string(), .path = "a.txt", .confirm_untracked = true}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["reason"], "not a git repository");
  EXPECT_EQ((*r)["relativePath"], "a.txt");
}

TEST_F(ProjectFilesTest, PatchWritesWholeFilesWithinLimits) {
  auto created = patch("a/b/c.txt", "hello");
  EXPECT_EQ(created["ok"], true);
  EXPECT_EQ(created["relativePath"], "a/b/c.txt");
  EXPECT_EQ(read(repo / "a/b/c.txt"), "hello");
  EXPECT_TRUE(path_scope::is_within_allowed_roots((repo / "a/b/c.txt").string()));
  EXPECT_EQ(patch("a/b/c.txt", "")["ok"], true);
  EXPECT_EQ(read(repo / "a/b/c.txt"), "");

  EXPECT_EQ(patch("max.txt", std::string(2097152, 'x'))["ok"], true);
  auto big = patch("big.txt", std::string(2097153, 'x'));
  EXPECT_EQ(big["ok"], false);
  EXPECT_EQ(big["reason"], "content too large (max 2097152 bytes)");
  EXPECT_EQ(big["relativePath"], "big.txt");
  EXPECT_FALSE(fs::exists(repo / "big.txt"));

  fs::create_directories(repo / "folder");
  auto onto_dir = patch("folder", "x");
  EXPECT_EQ(onto_dir["reason"].get<std::string>().rfind("rename into place: ", 0), 0u)
      << onto_dir.dump();
  for (const auto& e : fs::directory_iterator(repo))
    EXPECT_EQ(e.path().filename().string().find(".vorrel-patch-"), std::string::npos);
}

TEST_F(ProjectFilesTest, PatchNeverWritesThroughALinkOrIntoGit) {
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", repo / "linkdir");
  const std::string config_before = read(repo / ".git" / "config");
  auto through = patch("linkdir/x", "payload");
  EXPECT_EQ(through["ok"], false);
  EXPECT_EQ(through["reason"], "path outside project root");
  EXPECT_EQ(through["relativePath"], nullptr);
  EXPECT_FALSE(fs::exists(base / "elsewhere" / "x"));
  EXPECT_EQ(patch(".git/config", "[core]\n\tfsmonitor = evil\n")["reason"], "path inside .git");
  EXPECT_EQ(read(repo / ".git" / "config"), config_before);
}

TEST_F(ProjectFilesTest, DeleteAsksFirstAndLeavesFoldersAlone) {
  // The file beside the project stands for the rest of the machine.
  const auto outside = write_file_outside("outside");
  auto ask = remove("../outside", false);
  EXPECT_EQ(ask["reason"], "delete requires confirm");
  EXPECT_EQ(ask["needsUntrackedConfirm"], true);
  EXPECT_EQ(ask["absolutePath"], nullptr);
  EXPECT_EQ(remove("../outside", true)["ok"], false);
  EXPECT_EQ(read(outside), "out\n");
  write("d.txt", "x");
  EXPECT_EQ(remove("d.txt", true)["action"], "deleted");
  EXPECT_FALSE(fs::exists(repo / "d.txt"));
  fs::create_directories(repo / "keep");
  EXPECT_EQ(remove("keep", true)["reason"], "refusing to delete directory");
  EXPECT_EQ(remove("missing.txt", true)["ok"], true);
  EXPECT_EQ(remove(".git/HEAD", true)["reason"], "path inside .git");
  EXPECT_TRUE(fs::exists(repo / ".git" / "HEAD"));
}

// Restoring brings the path back to the last commit: a rename restores both of its paths, and a
// file added since the commit is deleted only once the user confirmed it.
TEST_F(ProjectFilesTest, RestoreOfARenameAndOfAnAddedFileMatchesTheLastCommit) {
  make_mixed_changes();
  auto renamed = checkout("renamed.txt", false);
  EXPECT_EQ(renamed["ok"], true) << renamed.dump();
  EXPECT_EQ(renamed["action"], "restored");
  EXPECT_EQ(read(repo / "old.txt"), "o1\no2\n");
  EXPECT_FALSE(fs::exists(repo / "renamed.txt"));
  auto left = status_paths();
  for (const char* gone : {"old.txt", "renamed.txt"})
    EXPECT_EQ(std::find(left.begin(), left.end(), gone), left.end()) << gone;

  auto asked = checkout("added.txt", false);
  EXPECT_EQ(asked["ok"], false);
  EXPECT_EQ(asked["needsUntrackedConfirm"], true);
  EXPECT_EQ(asked["reason"], "added file requires confirm");
  EXPECT_EQ(read(repo / "added.txt"), "n\n");
  EXPECT_EQ(git({"status", "--porcelain=v1", "--", "added.txt"}), "A  added.txt\n");

  auto confirmed = checkout("added.txt", true);
  EXPECT_EQ(confirmed["ok"], true) << confirmed.dump();
  EXPECT_EQ(confirmed["action"], "deleted");
  EXPECT_FALSE(fs::exists(repo / "added.txt"));
  EXPECT_EQ(git({"status", "--porcelain=v1", "--", "added.txt"}), "");

  // A file the last commit holds comes back without a question.
  auto staged = checkout("staged.txt", false);
  EXPECT_EQ(staged["action"], "restored");
  EXPECT_EQ(git({"status", "--porcelain=v1", "--", "staged.txt"}), "");
}

// A deletion staged with "git rm" (or "git rm --cached") is a row of the status like any other
// change: restoring it brings the committed file back; it is no untracked file to delete.
TEST_F(ProjectFilesTest, RestoreOfAStagedDeletionBringsTheCommittedFileBack) {
  write("gone.txt", "committed\n");
  write("untracked-only.txt", "committed too\n");
  commit_all();
  git({"rm", "-q", "gone.txt"});
  git({"rm", "-q", "--cached", "untracked-only.txt"});
  const auto listed = status_paths();
  for (const char* path : {"gone.txt", "untracked-only.txt"}) {
    ASSERT_NE(std::find(listed.begin(), listed.end(), path), listed.end()) << path;
    auto r = checkout(path, false);
    EXPECT_EQ(r["ok"], true) << path << r.dump();
    EXPECT_EQ(r["action"], "restored") << path;
    EXPECT_EQ(r["needsUntrackedConfirm"], false) << path;
    EXPECT_EQ(git({"status", "--porcelain=v1", "--", path}), "") << path;
  }
  EXPECT_EQ(read(repo / "gone.txt"), "committed\n");
  EXPECT_EQ(read(repo / "untracked-only.txt"), "committed too\n");

  // A folder whose committed file left the index is listed as an untracked folder: discarding
  // that row keeps the file as the user changed it.
  write("udir/inner.txt", "committed\n");
  commit_all();
  git({"rm", "-q", "--cached", "udir/inner.txt"});
  write("udir/inner.txt", "changed since\n");
  auto folder = checkout("udir/", true);
  EXPECT_EQ(folder["ok"], false) << folder.dump();
  EXPECT_EQ(folder["reason"], "refusing to delete untracked directory");
  EXPECT_EQ(read(repo / "udir" / "inner.txt"), "changed since\n");
}

// A file's name is a name, never a pattern: git would read "[ab].txt" as a glob matching "a.txt"
// and ":memo.txt" or ":!x.txt" as pathspec magic naming other files (or all but one).
TEST_F(ProjectFilesTest, RestoreOfAFileNamedLikeAPatternTouchesThatFileAlone) {
  const std::vector<std::string> names{"a.txt",    "b.txt",     "memo.txt",
                                       "[ab].txt", ":memo.txt", ":!x.txt"};
  for (const auto& n : names) write(n, "committed\n");
  commit_all();
  for (const std::string odd : {"[ab].txt", ":memo.txt", ":!x.txt"}) {
    for (const auto& n : names) write(n, "work\n");
    auto r = checkout(odd, false);
    EXPECT_EQ(r["ok"], true) << odd << r.dump();
    EXPECT_EQ(r["action"], "restored") << odd;
    for (const auto& n : names)
      EXPECT_EQ(read(repo / n), n == odd ? "committed\n" : "work\n") << odd << " -> " << n;
  }

  // Untracked, it is asked about as untracked and goes alone.
  git({"rm", "-q", "--cached", "[ab].txt"});
  git({"commit", "-q", "-m", "untrack"});
  for (const auto& n : names) write(n, "work\n");
  auto ask = checkout("[ab].txt", false);
  EXPECT_EQ(ask["reason"], "untracked file requires confirm");
  auto gone = checkout("[ab].txt", true);
  EXPECT_EQ(gone["action"], "deleted") << gone.dump();
  EXPECT_FALSE(fs::exists(repo / "[ab].txt"));
  for (const char* n : {"a.txt", "b.txt"}) EXPECT_EQ(read(repo / n), "work\n") << n;
}

}  // namespace
}  // namespace vorrel::git
