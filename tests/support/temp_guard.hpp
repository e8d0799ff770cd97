#pragma once
// Guards for suites that call commands which delete, move or overwrite files: before such a call
// a test asserts that the path it hands over, and the places the command writes to by default,
// lie inside the test's own temporary folder. A fixture that stopped pointing them there then
// fails the test instead of touching the machine's files (the tests run as root).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "store/data_root.hpp"

namespace vorrel::testing {

// Absolute, without "." or "..", links of the part that exists followed, no trailing separator.
inline std::filesystem::path resolved_for_guard(const std::filesystem::path& p) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  if (ec) return {};
  out = out.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
    out = out.parent_path();
  return out;
}

// Whether `path` is `root` or lies below it.
inline bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto p = resolved_for_guard(path);
  const auto r = resolved_for_guard(root);
  if (p.empty() || r.empty()) return false;
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return true;
}

inline ::testing::AssertionResult path_under(const std::filesystem::path& path,
                                             const std::filesystem::path& root) {
  if (lies_under(path, root)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " lies outside " << root;
}

// The places commands write to when no path is given: HOME, the XDG folders, the temporary
// folder, the app's data root and the agent CLI's home (VORREL_HOME when set, else below HOME).
inline ::testing::AssertionResult default_places_under(const std::filesystem::path& root) {
  std::error_code ec;
  std::vector<std::pair<std::string, std::filesystem::path>> places{
      {"HOME", platform::paths::home_dir()},
      {"the data root", store::app_data_root()},
      {"the temporary folder", std::filesystem::temp_directory_path(ec)}};
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "TMPDIR", "VORREL_HOME"})
    if (const char* value = std::getenv(name); value && *value) places.emplace_back(name, value);
  for (const auto& [name, place] : places)
    if (!lies_under(place, root))
      return ::testing::AssertionFailure() << name << " (" << place << ") lies outside " << root;
  return ::testing::AssertionSuccess();
}

}  // namespace vorrel::testing
