#pragma once
// Path scope: the folders the application trusts (`AllowedRoots`, rebuilt from the projects and
// settings) and the paths the user picked (`GrantedPaths`, newest 256). Every decision is made
// on canonical paths: `..` components and symbolic links are resolved first, and containment
// compares whole components, so a root /a/b contains /a/b/c but not /a/bc.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::path_scope {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::path_scope";
inline constexpr std::size_t kMaxGrantedPaths = 256;

// The canonical form used for every decision: symbolic links of the existing part resolved,
// `.` and `..` removed. Relative paths have no canonical form here (nothing).
std::optional<std::filesystem::path> canonical_form(const std::filesystem::path& path);

// Whole-component containment of two canonical paths.
bool contains(const std::filesystem::path& root, const std::filesystem::path& path);

// Trusted projects, then the data root, the temporary-files folder, the agent home and
// `.vorrel` in the home folder; canonical, without repeats.
void refresh_allowed_roots();

// True when the canonical form of `path` lies within an allowed root or a granted path. Rebuilds
// the roots first when they are empty.
bool is_within_allowed_roots(std::string_view path);

// The canonical path when it exists and is allowed; else "path not found: <system text>" or
// "path not allowed: outside trusted project or app data roots".
std::expected<std::filesystem::path, std::string> ensure_path_allowed(std::string_view path);

// The allowed root or granted path that holds the canonical `path` (the innermost one), from
// which a race-free open resolves it; nothing when none does.
std::optional<std::filesystem::path> scope_root_of(const std::filesystem::path& canonical);

// Records a path the user picked (canonical when it resolves); repeats change nothing.
void grant_user_path(std::string_view path);
// Records a path already made canonical and checked, as it stands: resolving it again could
// follow a link swapped in since the check.
void grant_canonical_path(const std::filesystem::path& canonical);

std::vector<std::filesystem::path> allowed_roots();
std::vector<std::filesystem::path> granted_paths();
// Empties both lists (tests).
void reset_for_tests();

}  // namespace vorrel::path_scope
