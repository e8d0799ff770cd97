/*
 * Checks how the data root is chosen from the environment, which folders are made under it and
 * with what permissions, and what is pruned from it. The root comes from VORREL_APP_HOME, then
 * XDG_DATA_HOME, then HOME, so many tests change process-wide variables, and the fixture puts the
 * last two back afterwards. Paths are worked out without touching the disk; folders appear when
 * `ensure_data_dirs` is called, which has to notice when something it made earlier has gone.
 */
#include "store/data_root.hpp"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;

class DataRootDirsTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The values are copied because a pointer from getenv may not outlive a later change. A
    // variable that is not set gets no entry, which is how TearDown tells it from one set to an
    // empty string and unsets it again.
    for (const char* name : {"HOME", "XDG_DATA_HOME"})
      if (const char* v = ::getenv(name)) saved_[name] = v;
  }
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      if (saved_.count(name))
        vorrel::testing::set_env(name, saved_[name].c_str());
      else
        vorrel::testing::unset_env(name);
    }
    DataRootTest::TearDown();
  }
  std::map<std::string, std::string> saved_;

  // Sets access and modification time alike, to the whole second. A failing ASSERT in here ends
  // this helper, not the test that called it.
  static void set_mtime(const fs::path& p, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
};

TEST_F(DataRootDirsTest, RootIsTheVariableUnchangedAndFoldersAreCreatedInOrder) {
  EXPECT_EQ(app_data_root(), root());
  EXPECT_FALSE(fs::exists(root())) << "asking for the root creates nothing";
  auto made = ensure_data_dirs();
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, root());
  for (const char* f :
       {"projects", "sessions", "logs", "agent-home", "attachments/paste", "accounts",
        "workspaces/general", "wallpapers/x", "wallpapers/imagine", "wallpapers/library",
        "cache/video-posters", "cache/image-thumbs", "skin-presets/.staging/inspect",
        "skin-presets/.staging/upload", "skin-catalog-cache"})
    EXPECT_TRUE(fs::is_directory(root() / f)) << f;
}

TEST_F(DataRootDirsTest, AFolderRemovedAfterTheFirstCallIsMadeAgainByTheNext) {
  ASSERT_TRUE(ensure_data_dirs());
  // The second call may take a short way, but the third must still see that "logs" is gone, and
  // the fourth that the whole root is. Remembering that the folders were made once is not enough.
  ASSERT_TRUE(ensure_data_dirs());  // answered from what the first call made
  fs::remove_all(root() / "logs");
  ASSERT_TRUE(ensure_data_dirs());
  EXPECT_TRUE(fs::is_directory(root() / "logs"));
  fs::remove_all(root());
  ASSERT_TRUE(ensure_data_dirs());
  EXPECT_TRUE(fs::is_directory(root() / "skin-presets" / ".staging" / "upload"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // `lstat` reports on a link itself, not on its target. A path that cannot be read gives 0, which
  // matches none of the modes expected here, so a missing file fails the comparison.
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(DataRootDirsTest, ANewDataRootIsPrivate) {
  ASSERT_TRUE(ensure_data_dirs());
  EXPECT_EQ(mode_of(root()), 0700u);
}

// What an older version left readable is tightened; what holds no key, and what a link points
// at, stays as it is.
TEST_F(DataRootDirsTest, AnOpenDataRootAndItsKeyFilesAreTightenedAtStartUp) {
  // The modes are set by chmod after creation, so the starting point of 0755 and 0644 does not
  // depend on the umask of whoever runs the tests.
  fs::create_directories(root());
  ::chmod(root().c_str(), 0755);
  const std::pair<const char*, mode_t> files[] = {
      {"settings.json", 0600},
      {"secrets.json", 0600},
      {"session-api.json", 0600},
      {"projects.json", 0644},
      {"remote/channel-secrets.json", 0600},
      {"remote/channels.json", 0600},
  };
  for (const auto& [name, _] : files) {
    write_file(root() / name, "{}");
    ::chmod((root() / name).c_str(), 0644);
  }
  write_file(root().parent_path() / "elsewhere.json", "{}");
  ::chmod((root().parent_path() / "elsewhere.json").c_str(), 0644);
  // The key file is swapped for a link to a file outside the root. chmod follows links, so
  // tightening by name alone would turn elsewhere.json from 0644 to 0600.
  fs::remove(root() / "session-api.json");
  fs::create_symlink(root().parent_path() / "elsewhere.json", root() / "session-api.json");
  tighten_data_root(root());
  EXPECT_EQ(mode_of(root()), 0700u);
  for (const auto& [name, mode] : files) {
    // The table's 0600 does not fit the link, whose own mode is what `mode_of` would return; its
    // target is checked below instead.
    if (std::string_view(name) == "session-api.json") continue;
    EXPECT_EQ(mode_of(root() / name), mode) << name;
  }
  EXPECT_EQ(mode_of(root().parent_path() / "elsewhere.json"), 0644u);
}

TEST_F(DataRootDirsTest, FirstFolderThatCannotBeMadeStopsTheRest) {
  // "projects" comes before "sessions" in the order of creation and "logs" after it, so the first
  // exists and the last does not once the call has failed.
  write_file(root() / "sessions", "a file where a folder belongs");
  auto made = ensure_data_dirs();
  ASSERT_FALSE(made);
  EXPECT_TRUE(fs::is_directory(root() / "projects"));
  EXPECT_FALSE(fs::exists(root() / "logs"));
}

TEST_F(DataRootDirsTest, FallsBackToTheUserDataFolder) {
  // The folders named stand in the test's own folder, so that nothing could reach another.
  const fs::path data = root().parent_path() / "data", someone = root().parent_path() / "someone";
  // Each variable hides those after it, so it has to be unset before the next one can show.
  vorrel::testing::unset_env("VORREL_APP_HOME");
  vorrel::testing::set_env("XDG_DATA_HOME", data.c_str());
  EXPECT_EQ(app_data_root(), data / "zuz.urorazadi.vorrel-app");
  vorrel::testing::unset_env("XDG_DATA_HOME");
  vorrel::testing::set_env("HOME", someone.c_str());
  EXPECT_EQ(app_data_root(), someone / ".local/share/zuz.urorazadi.vorrel-app");
}

// The remembered root is the one `app_data_root` makes after every change of what it is made
// from (nothing here is created: only the paths are compared, each in the test's own folder).
TEST_F(DataRootDirsTest, TheRootAsItStandsFollowsEveryChangeOfTheEnvironment) {
  struct Step {
    const char* name;
    std::function<void()> change;
    fs::path root;
  };
  const fs::path here = root().parent_path();
  const auto set = [](const char* name, const fs::path& value) {
    vorrel::testing::set_env(name, value.c_str());
  };
  const auto unset = [](const char* name) { vorrel::testing::unset_env(name); };
  const fs::path app = "zuz.urorazadi.vorrel-app", share = fs::path(".local/share") / app;
  // The steps build on each other and cannot be reordered. HOME becomes here/x while
  // VORREL_APP_HOME still decides, so the root stays here/b; that change shows three steps later,
  // when both other variables are unset and the root is here/x/.local/share plus the app's folder.
  const std::vector<Step> steps = {
      {"the test's root", [] {}, root()},
      {"the variable changed", [&] { set("VORREL_APP_HOME", here / "a"); }, here / "a"},
      {"the variable changed again", [&] { set("VORREL_APP_HOME", here / "b"); }, here / "b"},
      {"a fallback changed under the variable", [&] { set("HOME", here / "x"); }, here / "b"},
      {"the variable unset",
       [&] {
         unset("VORREL_APP_HOME");
         set("XDG_DATA_HOME", here / "data");
       },
       here / "data" / app},
      {"the data folder changed", [&] { set("XDG_DATA_HOME", here / "other"); },
       here / "other" / app},
      {"the data folder unset", [&] { unset("XDG_DATA_HOME"); }, here / "x" / share},
      {"the home changed", [&] { set("HOME", here / "y"); }, here / "y" / share},
      {"the variable set again", [&] { set("VORREL_APP_HOME", here / "b"); }, here / "b"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // `native()` compares the exact text. Comparing paths goes by their parts, so a doubled slash
    // would pass unnoticed.
    EXPECT_EQ(current_data_root().native(), step.root.native());
    EXPECT_EQ(current_data_root().native(), app_data_root().native());
  }
}

TEST_F(DataRootDirsTest, StaleStagingFoldersArePrunedAndFilesKept) {
  ASSERT_TRUE(ensure_data_dirs());
  auto inspect = root() / "skin-presets" / ".staging" / "inspect";
  // Read once, so the ages share one starting point. Time spent by the test itself adds to them.
  auto now = std::time(nullptr);
  struct Case {
    const char* name;
    long age_seconds;
    // The limit lies at a full day: 86,339 seconds is kept and 86,400 is removed. An age of -3600
    // puts the time an hour ahead of now, and such a folder goes too instead of staying until the
    // clock catches up.
    bool kept;
  } cases[] = {{"fresh", 86'399 - 60, true},  // a minute of slack for a slow run
               {"a-day-old", 86'400, false},
               {"future", -3600, false}};
  for (const auto& c : cases) {
    fs::create_directories(inspect / c.name);
    set_mtime(inspect / c.name, now - c.age_seconds);
  }
  write_file(inspect / "old-file", "x");
  // Ten days is far past the limit, so it is being a file, not its age, that keeps it.
  set_mtime(inspect / "old-file", now - 10 * 86'400);
  prune_skin_staging();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(inspect / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(inspect / "old-file")) << "plain files are never removed";
}

TEST_F(DataRootDirsTest, AgentHomeDependsOnTheSessionDataMode) {
  vorrel::testing::set_env("HOME", (root() / "home").c_str());
  // Spaces around the mode and its case do not matter, so "  SHARED " selects the folder in HOME,
  // which is named but not created. The match is otherwise exact: "share" gets the agent-home
  // folder in the data root, as an empty mode does.
  EXPECT_EQ(agent_home_dir("  SHARED "), root() / "home" / ".vorrel");
  EXPECT_FALSE(fs::exists(root() / "home" / ".vorrel"));
  for (const char* mode : {"", "isolated", "share"})
    EXPECT_EQ(agent_home_dir(mode), root() / "agent-home") << mode;
}

TEST_F(DataRootDirsTest, GeneralWorkspaceFailureNamesTheError) {
  // A plain file in the place of the parent folder makes it impossible to create "general" inside
  // it, for any user.
  write_file(root() / "workspaces", "file");
  auto ws = ensure_general_workspace_dir();
  ASSERT_FALSE(ws);
  EXPECT_TRUE(ws.error().starts_with("create general workspace: ")) << ws.error();
}

}  // namespace
}  // namespace vorrel::store
