#pragma once
// The two hooks folders: the user's `~/.vorrel/hooks` (always under the home folder, whatever
// the agent home) and a project's `.vorrel/hooks`. Listing reads only their top level and
// never creates anything; creating and opening a project's folder needs a trusted local
// project, and a project's folder counts only while it stays inside the project.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::hooks {

using HookEntry = core::records::HookEntry;

std::filesystem::path user_hooks_dir();
// Nothing for a blank project path; the trimmed path is used as it stands.
std::optional<std::filesystem::path> project_hooks_dir(std::string_view project_path);
// The project's hooks folder when its canonical form lies inside the canonical project (links
// on the way followed); nothing otherwise.
std::optional<std::filesystem::path> contained_project_hooks_dir(std::string_view project_path);

// The top-level entries of one folder, hidden ones left out, in hook order; empty when the
// folder cannot be read.
std::vector<HookEntry> list_hook_dir(const std::filesystem::path& dir, std::string_view scope);
// User entries first, then by name (ASCII case folded), then by path.
bool hook_order(const HookEntry& a, const HookEntry& b);

// The folder of the scope, created with its parents: "project path required for project
// hooks", "unknown hooks scope: {}", "project path is not a trusted project", "hooks folder
// leaves the project", "create hooks dir: {}".
std::expected<std::filesystem::path, std::string> ensure_hooks_dir(
    std::string_view scope, const std::optional<std::string>& project_path);
// The same scope rules without creating anything, then "hooks folder not found: {} (use Create
// folder first)" when nothing is there.
std::expected<std::filesystem::path, std::string> existing_hooks_dir(
    std::string_view scope, const std::optional<std::string>& project_path);

// The canonical form of a path inside the user's hooks folder or a trusted local project's
// (the folder itself included); nothing for any other path.
std::optional<std::filesystem::path> inside_known_hooks_dir(std::string_view path);

// The listing of `hooks_list`.
core::records::HooksListing hooks_listing(const std::optional<std::string>& project_path);

}  // namespace vorrel::hooks
