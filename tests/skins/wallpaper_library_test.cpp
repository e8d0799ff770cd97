// The wallpaper library: listing skips links (a loop of them ends at once); deleting stays inside
// the folder.
#include <fstream>

#include <gtest/gtest.h>

#include "skins/wallpaper_library.hpp"
#include "support/standin_env.hpp"

namespace vorrel::wallpaper_library {
namespace {

namespace fs = std::filesystem;

// Creates the missing folders first, as a stream does not; the default content is one byte.
void put(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(WallpaperLibrary, ListsMediaFilesAndSkipsLinks) {
  testing::StandinEnv env;
  const auto root = wallpapers_dir();
  // The extension in capitals checks that case does not matter, and the five bytes are compared
  // with the listed size further down.
  put(root / "imagine" / "2025-03-07" / "a.PNG", "12345");
  put(root / "x" / "b.webm");
  put(root / "top.jpg");
  put(root / "notes.txt");
  // A name that is just ".jpg" has no extension by the rules of std::filesystem, so it is not
  // listed.
  put(root / "library" / ".jpg");
  const auto elsewhere = testing::make_temp_dir("vorrel-wallpaper-outside-");
  const auto outside = elsewhere / "secret.png";
  put(outside);
  fs::create_symlink(outside, root / "library" / "linked.png");
  fs::create_directories(root / "loop");
  // A link inside a folder that leads back to the folder: following it would descend without end.
  fs::create_directory_symlink(root / "loop", root / "loop" / "again");
  const auto items = list(std::nullopt);
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.name);
  // Sorted so that the comparison does not depend on the order of the listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.PNG", "b.webm", "top.jpg"}));
  for (const auto& i : items) {
    if (i.name == "a.PNG") {
      // The source is the name of the folder "imagine"; a file directly in the root counts as
      // "library".
      EXPECT_EQ(i.source, "imagine");
      EXPECT_EQ(i.kind, "image");
      EXPECT_EQ(i.bytes, 5U);
    }
    if (i.name == "b.webm") {
      EXPECT_EQ(i.kind, "video");
    }
    if (i.name == "top.jpg") {
      EXPECT_EQ(i.source, "library");
    }
  }
  // A limit of zero is raised to one, not read as "nothing" or "no limit".
  EXPECT_EQ(list(0).size(), 1U);
  fs::remove_all(elsewhere);
}

TEST(WallpaperLibrary, DeleteStaysInsideTheLibrary) {
  testing::StandinEnv env;
  const auto root = wallpapers_dir();
  put(root / "x" / "a.png");
  const auto outside = env.home() / "keep.png";
  put(outside);
  // Empty, relative and outside paths are refused, as is one that starts in the library and climbs
  // out through "..". The last is a folder within it: just files may be deleted.
  struct Case {
    std::string path;
    std::string error;
  } refused[] = {{"", "path_not_allowed"},
                 {"relative/a.png", "path_not_allowed"},
                 {outside.string(), "path_not_allowed"},
                 {(root / "x" / ".." / ".." / "keep.png").string(), "path_not_allowed"},
                 {(root / "x").string(), "path_not_allowed"}};
  for (const auto& c : refused) EXPECT_EQ(remove(c.path).error(), c.error) << c.path;
  EXPECT_TRUE(fs::exists(outside));
  // Spaces and line breaks around the path are trimmed before it is judged.
  EXPECT_TRUE(remove("  " + (root / "x" / "a.png").string() + "\n"));
  EXPECT_FALSE(fs::exists(root / "x" / "a.png"));
  // A file already gone counts as deleted, so repeating a delete is no error.
  EXPECT_TRUE(remove((root / "x" / "gone.png").string()));
}

}  // namespace
}  // namespace vorrel::wallpaper_library
