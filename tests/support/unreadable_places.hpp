#pragma once
// Places whose whole-file read fails while something is there: a link to a folder (the read
// fails with EISDIR) and a link to this process's memory file (its first read fails with EIO,
// as a disk error would). Both are open to a test running as root. A write that replaced the
// place would swap the link for a new file, so a link still in place shows that nothing was
// written over what could not be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorrel::testing {

struct UnreadablePlace {
  std::string kind;
  std::filesystem::path target;
};

// The places' targets; the folder is made under `scratch` and holds one file.
inline std::vector<UnreadablePlace> unreadable_places(const std::filesystem::path& scratch) {
  const auto folder = scratch / "unreadable-folder";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "kept.txt") << "kept\n";
  return {{"a folder", folder}, {"a file whose read fails", "/proc/self/mem"}};
}

// Puts a link to `place.target` at `at`, replacing whatever was there.
inline void put_unreadable(const std::filesystem::path& at, const UnreadablePlace& place) {
  std::error_code ec;
  std::filesystem::remove_all(at, ec);
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_symlink(place.target, at);
}

inline ::testing::AssertionResult left_as_it_was(const std::filesystem::path& at,
                                                 const UnreadablePlace& place) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(at, ec))
    return ::testing::AssertionFailure() << at << " was replaced (" << place.kind << ")";
  if (std::filesystem::read_symlink(at, ec) != place.target)
    return ::testing::AssertionFailure() << at << " points elsewhere (" << place.kind << ")";
  if (std::filesystem::is_directory(place.target) &&
      !std::filesystem::exists(place.target / "kept.txt"))
    return ::testing::AssertionFailure() << place.target << " lost its file";
  return ::testing::AssertionSuccess();
}

}  // namespace vorrel::testing
