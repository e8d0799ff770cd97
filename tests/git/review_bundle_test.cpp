#include "git/review_bundle.hpp"

#include <map>

#include "git/git_fixture.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

class ReviewBundleTest : public GitRepoTest {
 protected:
  Json bundle() {
    auto r = vorrel::git::testing::answer_json(
        git_review_bundle_command({.project_path = repo.string()}));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(Json());
  }
  static std::map<std::string, Json> by_path(const Json& b) {
    std::map<std::string, Json> out;
    for (const auto& f : b["files"]) out[f["path"].get<std::string>()] = f;
    return out;
  }
};

TEST_F(ReviewBundleTest, CountsTrackedChangesAndBuildsNewFileDiffs) {
  write("t.txt", "a\nb\nc\n");
  write("bin.dat", std::string("\0\1\2", 3));
  commit_all();
  write("t.txt", "a\nB\nc\nd\n");
  write("two.txt", "x\ny\n");
  write("bare.txt", "x\ny");
  write("empty.txt", "");
  write("edge.txt", std::string(131072, 'e'));
  write("over.txt", std::string(131073, 'o'));
  write("newdir/inner.txt", "i\n");
  write("bin.dat", std::string("\0\3", 2));
  auto b = bundle();
  ASSERT_EQ(b["available"], true) << b.dump();
  EXPECT_EQ(b["branch"], "main");
  EXPECT_EQ(b["upstream"], nullptr);
  auto files = by_path(b);
  EXPECT_EQ(files.at("t.txt")["added"], 2);
  EXPECT_EQ(files.at("t.txt")["removed"], 1);
  EXPECT_EQ(files.at("t.txt")["kind"], "modified");
  EXPECT_EQ(files.at("bin.dat")["binary"], true);
  const Json& two = files.at("two.txt");
  EXPECT_EQ(two["added"], 2);
  EXPECT_EQ(two["diff"],
            "diff --git a/two.txt b/two.txt\nnew file mode 100644\n--- /dev/null\n+++ b/two.txt\n"
            "@@ -0,0 +1,2 @@\n+x\n+y\n");
  // The same lines without the final line feed give the same diff.
  EXPECT_EQ(
      files.at("bare.txt")["diff"],
      "diff --git a/bare.txt b/bare.txt\nnew file mode 100644\n--- /dev/null\n+++ b/bare.txt\n"
      "@@ -0,0 +1,2 @@\n+x\n+y\n");
  EXPECT_EQ(files.at("empty.txt")["added"], 0);
  EXPECT_NE(files.at("empty.txt")["diff"].get<std::string>().find("@@ -0,0 +1,0 @@"),
            std::string::npos);
  EXPECT_TRUE(files.at("edge.txt")["diff"].is_string());
  EXPECT_EQ(files.at("edge.txt")["added"], 1);
  EXPECT_EQ(files.at("over.txt")["diff"], nullptr);
  EXPECT_EQ(files.at("over.txt")["binary"], false);
  EXPECT_EQ(files.at("newdir/")["name"], "");
  EXPECT_EQ(files.at("newdir/")["diff"], nullptr);
  int added = 0, removed = 0;
  for (const auto& [p, f] : files) {
    added += f["added"].get<int>();
    removed += f["removed"].get<int>();
  }
  EXPECT_EQ(b["totalAdded"], added);
  EXPECT_EQ(b["totalRemoved"], removed);
}

TEST_F(ReviewBundleTest, PathsComeInByteOrderAndLinksOutAreNotRead) {
  write("B.txt", "1\n");
  write("b.txt", "2\n");
  write("b.txt.more", "3\n");
  write_file_outside("secret.txt", "top secret\n");
  fs::create_symlink(base / "secret.txt", repo / "link.txt");
  auto b = bundle();
  std::vector<std::string> order;
  for (const auto& f : b["files"]) order.push_back(f["path"]);
  EXPECT_EQ(order, (std::vector<std::string>{"B.txt", "b.txt", "b.txt.more", "link.txt"}));
  EXPECT_EQ(b["files"][3]["diff"], nullptr);
}

TEST(CleanGitPath, QuotesAndEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {{"  \"a b\"  ", "a b"},
                        {"'x'", "x"},
                        {"\"\\303\\251.txt\"", "é.txt"},
                        {"a\\\\b", "a/b"},
                        {"tab\\there", "tab\there"},
                        {"odd\\q", "odd/q"},
                        {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(clean_git_path(c.in), c.out) << c.in;
}

// Each path once, as git's own status and line counts give it: a rename is one entry under its
// new name, a path with blanks is never cut, and the totals are git's numbers plus the lines of
// the untracked files.
TEST_F(ReviewBundleTest, AgreesWithGitsOwnListingsOnEveryKindOfChange) {
  make_mixed_changes();
  auto b = bundle();
  ASSERT_EQ(b["available"], true) << b.dump();
  std::vector<std::string> expected = status_paths();
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> listed;
  for (const auto& f : b["files"]) listed.push_back(f["path"]);
  EXPECT_EQ(listed, expected);

  std::int64_t added = 0, removed = 0;
  const std::string numstat = git({"diff", "--numstat", "-z", "HEAD"});
  for (std::size_t pos = 0; pos < numstat.size();) {
    const auto end = numstat.find('\0', pos);
    const std::string field = numstat.substr(pos, end - pos);
    pos = end + 1;
    if (field.ends_with('\t')) pos = numstat.find('\0', numstat.find('\0', pos) + 1) + 1;
    if (field.starts_with('-')) continue;
    added += std::stoi(field);
    removed += std::stoi(field.substr(field.find('\t') + 1));
  }
  added += 1 + 2;  // the two untracked files
  EXPECT_EQ(b["totalAdded"], added);
  EXPECT_EQ(b["totalRemoved"], removed);

  auto files = by_path(b);
  const Json& odd = files.at(kOddPath);
  ASSERT_TRUE(odd["diff"].is_string()) << odd.dump();
  EXPECT_EQ(odd["diff"], git({"-c", "core.quotepath=false", "diff", "HEAD", "--", kOddPath}));
  EXPECT_EQ(odd["added"], 1);
  const Json& renamed = files.at("renamed.txt");
  EXPECT_EQ(renamed["kind"], "renamed");
  EXPECT_NE(renamed["diff"].get<std::string>().find("rename from old.txt\nrename to renamed.txt"),
            std::string::npos)
      << renamed.dump();
  EXPECT_EQ(files.at("m.txt")["diff"], git({"diff", "HEAD", "--", "m.txt"}));
  EXPECT_EQ(files.at(kOddUntracked)["added"], 2);
}

}  // namespace
}  // namespace vorrel::git
