/*
 * Drives the fs_list_folders command through the command table as the page would and checks its
 * answer field by field: the path, the folders, the files and the refusals. SetUp lays out a deep
 * folder outside the trusted projects, one trusted project and some folders in the home folder,
 * and each test then calls list() with its own arguments. A folder that cannot be listed still
 * gives a successful answer with a refusal in it; an error result is kept for a bad argument or a
 * remote caller.
 */
#include "files/folder_names.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "mirror/rpc.hpp"
#include "settings/path_scope.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

// The page's choosers list the owner's folders by a typed path: the host answers the folder it
// found as a path and a refusal as a kind, whatever the path's length; files only inside a
// trusted project, programs anywhere, and nothing at all to a remote client.
class FolderNamesTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    path_scope::reset_for_tests();
    base_ = fs::canonical(root().parent_path());
    // the temporary-files folder is an allowed root: keep it away from the folders listed
    if (const char* old = ::getenv("TMPDIR")) saved_tmp_ = old;
    fs::create_directories(base_ / "tmp");
    vorrel::testing::set_env("TMPDIR", (base_ / "tmp").c_str());
    // deeper than the refusals quote a value whole
    deep_ = base_ / "a-folder-with-a-rather-long-name" / "and-another-one-below-it" / "demo-proj";
    fs::create_directories(deep_ / "src");
    fs::create_directories(deep_ / ".hidden");
    write(deep_ / "README.md", 0644);
    // The execute bits set run-me apart from README.md, and the `programs` listing is expected to
    // pick it by them.
    write(deep_ / "run-me", 0755);
    // A link to a folder counts as a folder in the listings, under the link's own name.
    fs::create_directory_symlink(deep_ / "src", deep_ / "src-link");
    fs::create_directories(home() / "Work" / "zeta");
    fs::create_directories(home() / "alpha");
    fs::create_directories(base_ / "trusted" / "lib");
    write(base_ / "trusted" / "main.c", 0644);
    ASSERT_TRUE(store::testing::trust_project(base_ / "trusted"));
    register_settings_file_commands(table);
  }
  void TearDown() override {
    path_scope::reset_for_tests();
    if (saved_tmp_) {
      vorrel::testing::set_env("TMPDIR", saved_tmp_->c_str());
    } else {
      vorrel::testing::unset_env("TMPDIR");
    }
    DataRootTest::TearDown();
  }
  static void write(const fs::path& file, mode_t mode) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::chmod(file.c_str(), mode);
  }
  // The default caller is the local page; the remote test passes Via::Mirror instead. A command
  // error stays in the Result for the test to judge.
  Result list(Json args, Caller caller = {.window_label = "main", .via = Caller::Via::WebView}) {
    return invoke_and_wait(table, app, "fs_list_folders", std::move(args), caller);
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;
  fs::path base_;
  fs::path deep_;
  std::optional<std::string> saved_tmp_;
};

TEST_F(FolderNamesTest, AnswersTheFolderAndItsFolderNamesOutsideTheTrustedProjects) {
  ASSERT_GT(deep_.string().size(), 64u);
  const fs::path home_path = fs::canonical(home());
  struct Case {
    std::string typed;
    std::string path;
    std::optional<std::string> refusal;
    std::vector<std::string> folders;
  };
  // Folder names come in an order that ignores case: `alpha` stands before `Work`, where byte
  // order would put the capital first. A typed path is resolved through links, so src/../src-link
  // answers src, and a trailing slash is dropped. An absent or relative path comes back as typed,
  // with the refusal `missing`.
  const std::vector<Case> cases = {
      {"~", home_path.string(), std::nullopt, {"alpha", "Work"}},
      {"~/Work/", (home_path / "Work").string(), std::nullopt, {"zeta"}},
      {deep_.string() + "/", deep_.string(), std::nullopt, {".hidden", "src", "src-link"}},
      {(deep_ / "src" / ".." / "src-link").string(), (deep_ / "src").string(), std::nullopt, {}},
      {(deep_ / "absent").string(), (deep_ / "absent").string(), "missing", {}},
      {(deep_ / "README.md").string(), (deep_ / "README.md").string(), "notFolder", {}},
      {"relative/folder", "relative/folder", "missing", {}},
  };
  for (const auto& c : cases) {
    auto got = list({{"path", c.typed}});
    ASSERT_TRUE(got) << c.typed << ": " << got.error();
    EXPECT_EQ((*got)["path"], c.path) << c.typed;
    EXPECT_EQ((*got)["refusal"], c.refusal ? Json(*c.refusal) : Json(nullptr)) << c.typed;
    EXPECT_EQ((*got)["folders"].get<std::vector<std::string>>(), c.folders) << c.typed;
    // folder names only: no file of a folder outside the trusted projects
    EXPECT_EQ((*got)["files"], Json::array()) << c.typed;
  }
}

TEST_F(FolderNamesTest, ListsFilesInsideATrustedProjectOnlyAndProgramsAnywhere) {
  auto inside = list({{"path", (base_ / "trusted").string()}, {"files", "all"}});
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ((*inside)["files"], Json::array({"main.c"}));
  EXPECT_EQ((*inside)["filesRefusal"], nullptr);

  auto outside = list({{"path", deep_.string()}, {"files", "all"}});
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_EQ((*outside)["files"], Json::array());
  // The refusal covers the files alone: the three folder names are still given.
  EXPECT_EQ((*outside)["filesRefusal"], "untrusted");
  EXPECT_EQ((*outside)["folders"].size(), 3u);

  auto programs = list({{"path", deep_.string()}, {"files", "programs"}});
  ASSERT_TRUE(programs) << programs.error();
  EXPECT_EQ((*programs)["files"], Json::array({"run-me"}));

  // An unknown value of `files` fails the whole call, unlike an untrusted folder, which is
  // answered.
  EXPECT_FALSE(list({{"path", deep_.string()}, {"files", "secrets"}}));
}

TEST_F(FolderNamesTest, ARemoteClientIsRefusedAndTheMirrorOffersNoListing) {
  auto remote = list({{"path", "~"}}, {.window_label = "main", .via = Caller::Via::Mirror});
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), files::kRemoteListingRefusal);
  // Refusing the caller is one half; the mirror's method table must also have no row that leads to
  // the command.
  for (const auto& row : mirror::rpc::method_rows()) EXPECT_NE(row.command, "fs_list_folders");
}

}  // namespace
}  // namespace vorrel::commands
