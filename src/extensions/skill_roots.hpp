#pragma once
// The folders whose direct sub-folders are skills the application may create, read and save,
// and the test that a `SKILL.md` path sits exactly two levels below one of them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::skill_edit {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::skill_edit";

// `~/.vorrel/skills`, `<data root>/agent-home/skills`, and `<project>/.vorrel/skills` when the
// trimmed project path is absolute and names a trusted project of `projects.json` (any other
// caller-given folder never becomes a root). Equal roots appear once.
std::vector<std::filesystem::path> allowed_skill_roots(const std::optional<std::string>& project);

// Equal component by component, or equal as text with backslashes read as slashes.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A "." (as the first component of a relative path) or ".." component.
bool has_traversal(const std::filesystem::path& path);

// The requested text as a `SKILL.md` path: a skill folder gets "SKILL.md" appended.
std::expected<std::filesystem::path, std::string> resolve_skill_md_path(std::string_view requested);

// The path to go on with (canonical when the file exists), or the refusal.
std::expected<std::filesystem::path, std::string> validate_skill_md_path(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Paths as text for the page (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace vorrel::skill_edit
