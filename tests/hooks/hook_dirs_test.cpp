// Listing, creating, opening and revealing the hooks folders.
#include <gtest/gtest.h>

#include "hooks/hooks_fixture.hpp"

namespace vorrel::hooks {
namespace {

using testing_support::HooksCommandTest;
using testing_support::Json;
namespace fs = std::filesystem;

using HooksDirsTest = HooksCommandTest;

TEST_F(HooksDirsTest, ListsUserThenProjectEntriesByNameAndHidesDotFiles) {
  // Sorting ignores case: a.json, B.sh, c. Plain byte order would put B.sh first. The .env file
  // must not show up at all.
  for (auto name : {"c", "B.sh", "a.json", ".env"}) script(user_hooks() / name, "x");
  script(project_ / ".vorrel/hooks/A.sh", "echo hi");
  fs::create_directories(project_ / ".vorrel/hooks/lib.d");
  // The blanks around the project path are trimmed, since the project is still found and
  // projectDir comes back without them.
  const auto listing = ok("hooks_list", {{"projectPath", "  " + project_.string() + " "}});
  std::vector<std::string> names;
  for (const auto& e : listing["hooks"])
    names.push_back(e["name"].get<std::string>() + "@" + e["scope"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"a.json@user", "B.sh@user", "c@user", "A.sh@project",
                                             "lib.d@project"}));
  EXPECT_EQ(listing["hooks"][0]["ext"], "json");
  // A name without a dot has an empty extension, not a missing key.
  EXPECT_EQ(listing["hooks"][2]["ext"], "");
  // The size is in bytes: "echo hi" has 7.
  EXPECT_EQ(listing["hooks"][3]["size"], 7);
  EXPECT_EQ(listing["hooks"][4]["kind"], "dir");
  EXPECT_EQ(listing["userDirExists"], true);
  EXPECT_EQ(listing["projectDir"], (project_ / ".vorrel/hooks").string());
  EXPECT_EQ(listing["projectDirExists"], true);
  EXPECT_FALSE(listing.contains("docsPath"));
}

// A project path of blanks counts as none. The project keys are then left out altogether, so a
// reader has to test for their presence, while userDir is named even though the folder does not
// exist.
TEST_F(HooksDirsTest, WithoutFoldersTheListingIsEmptyAndCarriesNoProjectKeys) {
  const auto listing = ok("hooks_list", {{"projectPath", "   "}});
  EXPECT_EQ(listing["hooks"], Json::array());
  EXPECT_EQ(listing["userDir"], user_hooks().string());
  EXPECT_EQ(listing["userDirExists"], false);
  EXPECT_FALSE(listing.contains("projectDir"));
  EXPECT_FALSE(listing.contains("projectDirExists"));
}

TEST_F(HooksDirsTest, OpeningAMissingFolderAsksToCreateItFirst) {
  auto missing = call("hooks_open_dir", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "hooks folder not found: " + user_hooks().string() + " (use Create folder first)");
  // The refused call must not have created the folder as a side effect.
  EXPECT_FALSE(fs::exists(user_hooks()));
  // No scope is given, so the user folder is meant.
  const auto opened = ok("hooks_open_dir", {{"create", true}});
  EXPECT_EQ(opened["path"], user_hooks().string());
  EXPECT_EQ(opened["scope"], "user");
  EXPECT_TRUE(fs::is_directory(user_hooks()));
  // The opener runs as a process of its own, so its start may be recorded after the command has
  // answered; hence the wait of up to ten seconds.
  const auto started = standin.wait_for_events("start", 1, std::chrono::seconds(10), "xdg-open");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["argv"], Json({user_hooks().string()}));
}

TEST_F(HooksDirsTest, ProjectFoldersNeedATrustedProjectThatTheyStayIn) {
  const fs::path untrusted = standin.root() / "other";
  fs::create_directories(untrusted);
  const fs::path outside = standin.root() / "elsewhere";
  fs::create_directories(outside);
  // This project is trusted, so only its .vorrel link, which leads to the folder elsewhere, can be
  // the reason for refusing it.
  const fs::path linked = standin.root() / "proj2";
  fs::create_directories(linked);
  fs::create_directory_symlink(outside, linked / ".vorrel");
  // Saving replaces the stored list, so the new row is added to the loaded ones to keep the
  // fixture's project trusted.
  auto rows = store::load_projects();
  rows.push_back({.id = "p2", .name = "proj2", .path = linked.string(), .trusted = true});
  ASSERT_TRUE(store::save_projects(rows));

  // The scope is compared with regard to case, so "Project" is unknown. The untrusted folder
  // exists on disk but has no row in the store.
  const std::tuple<Json, std::string> cases[] = {
      {{{"scope", "project"}}, "project path required for project hooks"},
      {{{"scope", "Project"}, {"projectPath", project_.string()}}, "unknown hooks scope: Project"},
      {{{"scope", "project"}, {"projectPath", untrusted.string()}},
       "project path is not a trusted project"},
      {{{"scope", "project"}, {"projectPath", linked.string()}}, "hooks folder leaves the project"},
  };
  for (const auto& [args, want] : cases) {
    auto r = call("hooks_ensure_dir", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), want) << args;
  }
  // A refusal must come before any folder is made. Through the link, a folder made too early would
  // appear as elsewhere/hooks.
  EXPECT_FALSE(fs::exists(untrusted / ".vorrel"));
  EXPECT_FALSE(fs::exists(outside / "hooks"));
  // A hooks folder that a link leads out of the project is neither listed nor runnable.
  script(outside / "hooks" / "away.sh", "true");
  const auto listed = ok("hooks_list", {{"projectPath", linked.string()}});
  EXPECT_EQ(listed["projectDirExists"], false);
  EXPECT_EQ(listed["hooks"], Json::array());
  // Here the refusal is a reason within a successful answer, not an error as with
  // hooks_ensure_dir.
  EXPECT_EQ(ok("hooks_try_run", {{"path", (linked / ".vorrel/hooks/away.sh").string()},
                                 {"projectPath", linked.string()}})["reason"],
            "path_outside_hooks");

  // The scope is trimmed to choose the folder but handed back exactly as it was sent.
  const auto made =
      ok("hooks_ensure_dir", {{"scope", " project "}, {"projectPath", project_.string()}});
  EXPECT_EQ(made["scope"], " project ");
  EXPECT_TRUE(fs::is_directory(project_ / ".vorrel/hooks"));
  // A blank scope falls back to the user folder.
  EXPECT_EQ(ok("hooks_ensure_dir", {{"scope", " "}})["path"], user_hooks().string());
}

TEST_F(HooksDirsTest, RevealTakesOnlyPathsInsideAHooksFolder) {
  const auto inside = script(user_hooks() / "pre.sh", "true");
  const auto outside = script(standin.root() / "tmp" / "evil.sh", "true");
  fs::create_symlink(outside, user_hooks() / "link.sh");
  // The link lies in the hooks folder by name but resolves outside it, and the path with two ".."
  // climbs to the home folder. Comparing the start of the text alone would let both pass.
  for (const auto& path : {outside.string(), (user_hooks() / "link.sh").string(),
                           (user_hooks() / ".." / "..").string(), std::string("relative.sh")}) {
    auto r = call("hooks_reveal", {{"path", path}});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "refused: path is outside user/project hooks directories");
  }
  // Success carries no data, so the answer is null.
  EXPECT_EQ(ok("hooks_reveal", {{"path", inside.string()}}), nullptr);
  EXPECT_EQ(standin.wait_for_events("start", 1, std::chrono::seconds(10), "xdg-open").size(), 1u);
}

}  // namespace
}  // namespace vorrel::hooks
