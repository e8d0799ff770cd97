/*
 * Checks which file paths the scope functions accept, against a small folder tree laid out for
 * each fixture test: one trusted project, a sibling whose name begins with the same letters, and a
 * folder belonging to neither. The fixture saves the project through the store and points TMPDIR
 * into the tree, so a verdict follows from the saved projects, the data root, the temporary folder
 * and the user grants. Scope state is reset before and after each of those tests, because grants
 * and roots live outside the fixture object.
 */
#include "settings/path_scope.hpp"

#include <gtest/gtest.h>

#include "store/projects.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::path_scope {
namespace {

namespace fs = std::filesystem;

class PathScopeTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    reset_for_tests();
    work_ = root().parent_path() / "work";
    // The temporary-files folder is an allowed root: keep it away from the test's folders.
    if (const char* old = ::getenv("TMPDIR")) saved_tmp_ = old;
    fs::create_directories(work_ / "tmp");
    vorrel::testing::set_env("TMPDIR", (work_ / "tmp").c_str());
    fs::create_directories(work_ / "app" / "src");
    fs::create_directories(work_ / "application");
    fs::create_directories(work_ / "outside");
    write_file(work_ / "app" / "src" / "main.rs", "x");
    write_file(work_ / "application" / "x", "x");
    write_file(work_ / "outside" / "secret", "x");
    store::Project p;
    p.id = "p1";
    p.name = "app";
    p.path = (work_ / "app").string();
    p.trusted = true;
    ASSERT_TRUE(store::save_projects({p}));
  }
  void TearDown() override {
    reset_for_tests();
    if (saved_tmp_) {
      vorrel::testing::set_env("TMPDIR", saved_tmp_->c_str());
    } else {
      vorrel::testing::unset_env("TMPDIR");
    }
    DataRootTest::TearDown();
  }
  std::string at(const std::string& rel) const { return (work_ / rel).string(); }
  fs::path work_;
  // Empty when TMPDIR was not set before the test; TearDown then unsets the variable instead of
  // giving it an empty value.
  std::optional<std::string> saved_tmp_;
};

TEST(PathScopeContainsTest, ComparesWholeComponents) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  };
  // "/a/bc" begins with the characters of "/a/b" but differs in its second component, so a plain
  // prefix comparison would accept it. Trailing and doubled slashes do not count, and a root
  // contains itself but not its parent.
  for (const Case& c : std::vector<Case>{{"/a/b", "/a/b", true},
                                         {"/a/b", "/a/b/c", true},
                                         {"/a/b/", "/a//b/c", true},
                                         {"/a/b", "/a/bc", false},
                                         {"/a/b", "/a", false}}) {
    EXPECT_EQ(contains(c.root, c.path), c.inside) << c.root << " " << c.path;
  }
}

TEST_F(PathScopeTest, TrustedProjectFoldersAreAllowedAndTheirNeighboursAreNot) {
  EXPECT_TRUE(is_within_allowed_roots(at("app/src/main.rs")));
  EXPECT_FALSE(is_within_allowed_roots(at("application/x")));
  // The text starts inside the project, yet ".." leads to work/outside/secret, so the path has to
  // be normalised before it is compared.
  EXPECT_FALSE(is_within_allowed_roots(at("app/../outside/secret")));
  EXPECT_FALSE(is_within_allowed_roots("relative/path"));
  EXPECT_TRUE(is_within_allowed_roots((root() / "settings.json").string()));
  // Nothing here creates any-file: this check accepts a path that does not exist, while
  // ensure_path_allowed reports one as not found.
  EXPECT_TRUE(is_within_allowed_roots((fs::temp_directory_path() / "any-file").string()));
}

TEST_F(PathScopeTest, SymbolicLinksArePlacedWhereTheyPoint) {
  fs::create_symlink(work_ / "outside", work_ / "app" / "link");
  EXPECT_FALSE(is_within_allowed_roots(at("app/link/secret")));
  auto gate = ensure_path_allowed(at("app/link/secret"));
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error(), "path not allowed: outside trusted project or app data roots");
  auto missing = ensure_path_allowed(at("app/none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("path not found: ")) << missing.error();
  auto ok = ensure_path_allowed(at("app/src/../src/main.rs"));
  ASSERT_TRUE(ok) << ok.error();
  // The caller gets the resolved path back, not the text it passed in.
  EXPECT_EQ(*ok, fs::canonical(work_ / "app/src/main.rs"));
}

TEST_F(PathScopeTest, GrantsAllowTheirSubtreeAndKeepTheNewest256) {
  grant_user_path(at("outside"));
  EXPECT_TRUE(is_within_allowed_roots(at("outside/secret")));
  // With "outside" granted first this makes 257 grants, one over the limit, so the oldest is
  // dropped and /granted/0 moves to the front.
  for (int i = 0; i < 256; ++i) grant_user_path("/granted/" + std::to_string(i));
  auto granted = granted_paths();
  ASSERT_EQ(granted.size(), 256u);
  EXPECT_EQ(granted.front(), fs::path("/granted/0"));
  // Repeating a grant that is already held adds no entry and does not move it to the end.
  grant_user_path("/granted/5");
  EXPECT_EQ(granted_paths(), granted);
  EXPECT_FALSE(is_within_allowed_roots(at("outside/secret")));
}

TEST_F(PathScopeTest, AnUntrustedProjectLeavesTheRootsAtTheNextRebuild) {
  auto projects = store::load_projects();
  ASSERT_EQ(projects.size(), 1u);
  projects[0].trusted = false;
  ASSERT_TRUE(store::save_projects(projects));
  EXPECT_FALSE(is_within_allowed_roots(at("app/src/main.rs")));
}

}  // namespace
}  // namespace vorrel::path_scope
