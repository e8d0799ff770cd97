#pragma once
// Display-path resolution: the front end shows paths shortened (relative to the project, with an
// elided middle "/.../" or "/…/", under "~", with backslashes, or as a wildcard pattern) and
// hands them back in that form. `resolve_display_path` finds the one existing file such a text
// stands for: cheap direct lookups in the project, its parent and the parent's other folders
// first, then a wildcard lookup, then a bounded breadth-first search for the file whose path ends
// with the visible tail. It only reads the file system and keeps no state.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorrel::fs_browser {

// Entries examined below the searched folder by one suffix search.
struct SuffixBudget {
  std::size_t bare_name = 50'000;  // the suffix is a file name alone
  std::size_t nested = 30'000;     // the suffix holds a separator
};

// The real path behind a displayed one, or "empty path", "invalid path", "path not found: {e}"
// or "not a file: {candidate}". Answers files only, never a directory it names. Blocking.
std::expected<std::filesystem::path, std::string> resolve_display_path(
    std::optional<std::string_view> project_path, std::string_view display);

// "path not found: " and the system's description of the error.
std::string path_not_found_error(const std::error_code& error);

// Up to five tails of the candidate (the last 5..1 components joined with "/"), longest first,
// without repeats; a leading drive ("C:") is dropped.
std::vector<std::string> display_path_suffixes(std::string_view candidate);

// The one file under `root` whose path ends with the longest tail of `candidate` that matches
// exactly one file; nothing when every tail matches none or several. Symbolic links are never
// followed and the usual build and dependency folders are never entered.
std::optional<std::filesystem::path> find_unique_by_suffix(const std::filesystem::path& root,
                                                           std::string_view candidate,
                                                           SuffixBudget budget = {});

// One regular file matching a relative pattern whose last component holds '*' or '?'
// (shortest name first, then lower-cased name); nothing otherwise.
std::optional<std::filesystem::path> resolve_glob(const std::filesystem::path& base,
                                                  std::string_view pattern);

// Byte-wise, case-sensitive wildcard match: '?' one byte, '*' any run of bytes.
bool wildcard_match(std::string_view name, std::string_view pattern);

// The names of a relative path's normal components ("." , ".." and the root left out), with
// invalid UTF-8 replaced by U+FFFD.
std::vector<std::string> normal_components(std::string_view relative);

// Unicode lowercase of a UTF-8 text, one code point at a time; invalid sequences are kept.
std::string to_lower_unicode(std::string_view text);

}  // namespace vorrel::fs_browser
