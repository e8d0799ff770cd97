/*
 * Checks how a path as shown to a user, which may be shortened, relative or written with
 * backslashes, is traced back to a file on disk. Most tests build a small workspace and go through
 * `resolve`, which looks the text up directly and then by ever shorter tails, in the project and
 * in the folders next to it. The remaining tests call the steps themselves: splitting into tails,
 * wildcard matching, the search with its entry budget, and lowercasing.
 */
#include "files/fs_browser.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/field_limits.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::fs_browser {
namespace {

namespace fs = std::filesystem;

// A workspace folder holding the project `proj` and a sibling `other`.
class DisplayPathTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    ws_ = fs::canonical(root().parent_path()) / "ws";
    project_ = ws_ / "proj";
    fs::create_directories(project_);
    fs::create_directories(ws_ / "other");
  }
  // The argument must be relative: joining an absolute path to `ws_` would replace it and write
  // outside the workspace.
  void touch(const fs::path& relative_to_ws) { write_file(ws_ / relative_to_ws, "x"); }
  std::expected<fs::path, std::string> resolve(std::string_view text) {
    return resolve_display_path(project_.string(), text);
  }

  fs::path ws_;
  fs::path project_;
};

TEST_F(DisplayPathTest, CleaningRefusesBlankAndNulTexts) {
  EXPECT_EQ(resolve(" \t ").error(), "empty path");
  // The explicit length keeps the NUL and the `b` behind it; a plain literal would arrive as `a`.
  EXPECT_EQ(resolve(std::string("a\0b", 3)).error(), "invalid path");
}

TEST_F(DisplayPathTest, ElidedAndRelativeFormsReachTheProjectFile) {
  touch("proj/src/main.rs");
  const fs::path want = project_ / "src/main.rs";
  for (std::string_view text :
       {"/Users/me/.../src/main.rs", "/Users/me/\u2026/src/main.rs", "\u2026/src/main.rs",
        ".../\u2026/src/main.rs", "./././src/main.rs", "src\\main.rs", "  src/main.rs  "}) {
    auto got = resolve(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST_F(DisplayPathTest, SuffixSearchAnswersTheOneDeeperFileUnCanonicalised) {
  touch("proj/crates/core/lib/util.rs");
  auto got = resolve("\u2026/lib/util.rs");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, project_ / "crates/core/lib/util.rs");
}

// Two candidates for a tail count as no answer, so the search moves on instead of picking one. The
// sibling's file is created only after the first check, so the same text first fails and then
// resolves.
TEST_F(DisplayPathTest, AmbiguousSuffixFallsBackToShorterTailsThenNextToTheProject) {
  touch("proj/a/lib/util.rs");
  touch("proj/b/lib/util.rs");
  // Both lib/util.rs and util.rs are ambiguous inside the project; the sibling has one.
  EXPECT_EQ(resolve("\u2026/lib/util.rs").error(), "not a file: lib/util.rs");
  touch("other/lib/util.rs");
  auto got = resolve("\u2026/lib/util.rs");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, ws_ / "other/lib/util.rs");
}

// The text names neither the parent folder nor `other`, yet files in both are found.
TEST_F(DisplayPathTest, ParentAndSiblingFoldersAreLookedUpDirectly) {
  touch("shared.txt");
  touch("other/notes/today.md");
  EXPECT_EQ(resolve("shared.txt").value(), ws_ / "shared.txt");
  EXPECT_EQ(resolve("notes/today.md").value(), ws_ / "other/notes/today.md");
}

TEST_F(DisplayPathTest, RelativeTextWithoutAProjectIsNotAFile) {
  auto got = resolve_display_path(std::nullopt, "./README.md");
  EXPECT_EQ(got.error(), "not a file: README.md");
}

TEST_F(DisplayPathTest, HomeFormIsExpandedAndTreatedAsAbsolute) {
  const char* old = ::getenv("HOME");
  // Copied before HOME changes, because the pointer from getenv may not survive that.
  const std::string saved = old ? old : "";
  vorrel::testing::set_env("HOME", ws_.c_str());
  touch("notes.md");
  auto got = resolve_display_path(std::nullopt, "~/notes.md");
  auto missing = resolve_display_path(std::nullopt, "~/absent.md");
  // HOME is restored before the first assertion, since a failed ASSERT leaves the test at once and
  // later tests would run with the wrong home.
  if (old)
    vorrel::testing::set_env("HOME", saved.c_str());
  else
    vorrel::testing::unset_env("HOME");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, ws_ / "notes.md");
  // The path is quoted as every error quotes one (shortened under a long temporary folder).
  EXPECT_EQ(missing.error(), "not a file: " + core::limits::quoted((ws_ / "absent.md").string()));
}

TEST_F(DisplayPathTest, DirectoriesAreNeverAnswered) {
  fs::create_directories(project_ / "src");
  EXPECT_EQ(resolve("src").error(), "not a file: src");
  EXPECT_EQ(resolve_display_path(std::nullopt, "/").error(), "not a file: /");
  EXPECT_EQ(resolve(project_.string()).error(),
            "not a file: " + core::limits::quoted(project_.string()));
}

// The tails are tried from the longest: those starting with `elsewhere` and `checkout` match
// nothing, then `src/main.rs` fits the project.
TEST_F(DisplayPathTest, AbsoluteTextThatDoesNotExistIsSearchedByItsTail) {
  touch("proj/src/main.rs");
  auto got = resolve("/elsewhere/checkout/src/main.rs");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, project_ / "src/main.rs");
}

TEST(DisplayPathSuffixes, TailsLongestFirstWithoutTheDrive) {
  EXPECT_EQ(display_path_suffixes("C:/Users/me/proj/src/main.rs"),
            (std::vector<std::string>{"Users/me/proj/src/main.rs", "me/proj/src/main.rs",
                                      "proj/src/main.rs", "src/main.rs", "main.rs"}));
  // Empty parts and `.` vanish before the tails are built, a repeated name such as `x/x` keeps
  // both tails, and a bare root has none.
  EXPECT_EQ(display_path_suffixes("./a//b/"), (std::vector<std::string>{"a/b", "b"}));
  EXPECT_EQ(display_path_suffixes("x/x"), (std::vector<std::string>{"x/x", "x"}));
  EXPECT_TRUE(display_path_suffixes("/").empty());
}

TEST_F(DisplayPathTest, BackslashDriveTextKeepsItsTailForTheSearch) {
  touch("proj/src/main.rs");
  auto got = resolve("C:\\Users\\me\\proj\\src\\main.rs");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, project_ / "src/main.rs");
}

TEST(DisplayPathWildcards, MatchesBytesCaseSensitively) {
  struct Case {
    std::string_view name, pattern;
    bool match;
  };
  // `?` stands for exactly one byte and `*` for any number, including none. `aXbYb` needs the star
  // to stretch past the first `b`, so a matcher that stops there would fail.
  const Case cases[] = {
      {"a.test.ts", "*.test.ts", true},
      {"a.test.ts", "*.TEST.ts", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "*", true},
      {"", "*", true},
      {"a*b", "a*b", true},
      {"aXbYb", "a*b", true},
      {"ab", "a*b*", true},
      {"abc", "a*d", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

// Length decides first: `b.test.ts` beats `aa.test.ts` although it sorts later. Between equal
// lengths the lowercased names are compared, so `a` wins over `B`, which plain byte order would
// put first.
TEST_F(DisplayPathTest, GlobPrefersShorterThenLowercasedNames) {
  touch("proj/src/b.test.ts");
  touch("proj/src/aa.test.ts");
  EXPECT_EQ(resolve("src/*.test.ts").value(), project_ / "src/b.test.ts");
  fs::remove(project_ / "src/b.test.ts");
  fs::remove(project_ / "src/aa.test.ts");
  touch("proj/src/B.test.ts");
  touch("proj/src/a.test.ts");
  EXPECT_EQ(resolve("src/*.test.ts").value(), project_ / "src/a.test.ts");
  // The file exists under `src`, but a wildcard in the folder part is not expanded.
  EXPECT_EQ(resolve_glob(project_, "*/a.test.ts"), std::nullopt);
}

// The skip list applies to files as well: `dist` is an ordinary file here and still is not found.
TEST_F(DisplayPathTest, SkippedFoldersAndNamesAreNeverSearched) {
  touch("proj/node_modules/pkg/index.js");
  touch("proj/lib/dist");
  EXPECT_EQ(find_unique_by_suffix(project_, "pkg/index.js"), std::nullopt);
  EXPECT_EQ(find_unique_by_suffix(project_, "dist"), std::nullopt);
}

TEST_F(DisplayPathTest, SearchStopsAtItsEntryBudget) {
  // `src` is a priority folder and is walked first: its four entries come before the target.
  for (int i = 0; i < 4; ++i) touch("proj/src/filler" + std::to_string(i));
  touch("proj/zzz/target.txt");
  // Both budgets get the same value, so the outcome does not depend on which one applies. Six
  // entries just reach the target and five do not, and running out looks the same to the caller as
  // finding nothing.
  const auto found = find_unique_by_suffix(project_, "target.txt", {.bare_name = 6, .nested = 6});
  EXPECT_EQ(found, project_ / "zzz/target.txt");
  EXPECT_EQ(find_unique_by_suffix(project_, "target.txt", {.bare_name = 5, .nested = 5}),
            std::nullopt);
}

TEST(DisplayPathText, LowercaseAndComponents) {
  EXPECT_EQ(to_lower_unicode("ABC\u00c9\u0394x"), "abc\u00e9\u03b4x");
  // A byte that is not valid UTF-8 passes through unchanged while the letters around it are still
  // lowercased.
  EXPECT_EQ(to_lower_unicode("A\xffZ"), "a\xffz");
  // `..` is dropped without removing the part before it, so `a` stays.
  EXPECT_EQ(normal_components("./a/../b//c"), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace vorrel::fs_browser
