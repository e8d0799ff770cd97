/*
 * These tests put hand-written JSON in the fixture's `projects.json`, call the store's functions
 * and check both the rows that come back and what is left on disk. Loading is more than parsing
 * here: it can drop, repair and merge rows and set a damaged file aside, so several tests load
 * twice or read the file again afterwards. The alias test alone needs no file.
 */
#include "store/projects.hpp"

#include <gtest/gtest.h>

#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::store {
namespace {

using core::json::Json;

class ProjectsTest : public testing::DataRootTest {
 protected:
  std::filesystem::path file() const { return root() / "projects.json"; }
  // The arguments are pasted in unescaped, so they must hold no quotes or backslashes; `extra` is
  // one or more whole JSON members without a leading comma. `pathOk` is written false, so a true
  // value after loading was worked out by the load. Every row has the same time, which makes
  // merges a tie.
  static std::string row(const std::string& id, const std::string& name, const std::string& path,
                         const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","path":")" + path +
           R"(","trusted":false,"lastOpenedAt":"2026-01-01T00:00:00Z","pathOk":false)" +
           (extra.empty() ? "" : "," + extra) + "}";
  }
};

TEST_F(ProjectsTest, ReservedRowsAreDroppedFromTheFileAndReachabilityIsRecomputed) {
  const auto folder = root().parent_path() / "local";
  std::filesystem::create_directories(folder);
  // One reserved row is known by its id, the other only by its `system` flag.
  write_file(file(), "[" + row("system:general", "General", "/x") + "," +
                         row("s", "S", "/y", R"("system":true)") + "," +
                         row("p", "P", folder.string()) + "]");
  auto loaded = load_projects();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, "p");
  EXPECT_TRUE(loaded[0].path_ok);
  const std::string written = read_file(file());
  EXPECT_EQ(written.find("system:general"), std::string::npos);

  // With the folder gone the same row turns unreachable, yet the file stays byte for byte the
  // same: a change of reachability alone is not saved.
  std::filesystem::remove(folder);
  auto again = load_projects();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].path_ok);
  EXPECT_EQ(read_file(file()), written);
}

TEST_F(ProjectsTest, SshAliasesFollowTheirCharacterRules) {
  struct Case {
    std::string alias;
    bool valid;
  };
  // Spaces around an alias are tolerated, inside it they are not; 255 characters pass and 256
  // fail.
  for (const Case& c : std::vector<Case>{{"build-01.example_x", true},
                                         {"  host  ", true},
                                         {std::string(255, 'a'), true},
                                         {std::string(256, 'a'), false},
                                         {"-host", false},
                                         {".host", false},
                                         {"my host", false},
                                         {"host:22", false},
                                         {"", false}}) {
    EXPECT_EQ(is_valid_ssh_alias(c.alias), c.valid) << c.alias;
  }
}

TEST_F(ProjectsTest, LostAliasesAreRestoredAndDuplicateSshRowsMerge) {
  write_file(file(), "[" + row("a", "A", "/srv/app", R"("sshAlias":"box")") + "," +
                         row("lost", "box:app", "/srv/app") + "," +
                         row("c", "other:x", "/srv/app", R"("pinned":true)") + "]");
  // The session is asked for under "a", the row that does not survive the merge, so the index must
  // name "lost" in the end.
  auto session = create_session(std::optional<std::string_view>("a"), std::nullopt, false);
  ASSERT_TRUE(session) << session.error();
  auto loaded = load_projects();
  // "a" and the restored "lost" share (box, /srv/app) with equal times: the later row survives.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].id, "c");
  EXPECT_FALSE(loaded[0].path_ok);
  EXPECT_EQ(loaded[1].id, "lost");
  EXPECT_EQ(loaded[1].ssh_alias, "box");
  // "c" has this same path and is unreachable, as no such folder is expected on the test machine;
  // a row with an alias counts as reachable without a local folder.
  EXPECT_TRUE(loaded[1].path_ok);
  EXPECT_EQ(load_sessions_index().at(0).project_id, "lost");
  // A second load changes nothing more: the repair and the merge have settled.
  EXPECT_EQ(load_projects(), loaded);
}

TEST_F(ProjectsTest, ARowWithoutPathOkMakesTheFileDamaged) {
  // One missing member condemns the whole list: nothing loads, and a `projects.corrupt-` file
  // appears.
  write_file(file(), R"([{"id":"p","name":"P","path":"/p","trusted":true,)"
                     R"("lastOpenedAt":"2026-01-01T00:00:00Z"}])");
  EXPECT_TRUE(load_projects().empty());
  EXPECT_EQ(files_starting_with(root(), "projects.corrupt-").size(), 1u);
}

// Every edit of the projects loads the list, changes it and saves it; a file that is there but
// cannot be read loads as empty, and is never replaced by a list made without its rows.
TEST_F(ProjectsTest, AFileThatCannotBeReadIsNotSavedOver) {
  for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
    SCOPED_TRACE(place.kind);
    vorrel::testing::put_unreadable(file(), place);
    auto rows = load_projects();
    EXPECT_TRUE(rows.empty());
    Project added;
    added.id = "new";
    added.name = "new";
    added.path = "/nowhere";
    rows.push_back(added);
    const auto saved = save_projects(rows);
    ASSERT_FALSE(saved);
    // The error starts with "read", so the save was stopped by looking at the existing file,
    // before replacing it.
    EXPECT_TRUE(saved.error().starts_with("read " + file().string() + ": ")) << saved.error();
    EXPECT_TRUE(vorrel::testing::left_as_it_was(file(), place));
  }
}

}  // namespace
}  // namespace vorrel::store
