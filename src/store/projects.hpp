#pragma once
// `projects.json`: the user's project folders, local or on an SSH host. The loader repairs the
// list (reserved rows, reachability, lost SSH aliases, duplicate SSH rows); the saver refreshes
// the path allow-list after each successful write.
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::store {

// A project of the sidebar: the record the page reads is the one the store keeps.
using Project = core::records::Project;

std::filesystem::path projects_path();

core::json::OrderedJson project_to_json(const Project& project);
std::expected<Project, std::string> project_from_json(const core::json::Json& value);
std::string projects_to_pretty_json(const std::vector<Project>& projects);

// Trimmed: 1 to 255 bytes of ASCII letters, digits, "-", "." and "_", not starting with "-"
// or ".".
bool is_valid_ssh_alias(std::string_view alias);

// Refuses a project id that could act as a path ("/" or ".."): "invalid project id".
std::expected<void, std::string> check_project_id(std::string_view id);

// Never fails; may rewrite `projects.json` and `sessions_index.json` (see the file's header),
// under `projects_edit_mutex`.
std::vector<Project> load_projects();
// The project with this id as `load_projects` would answer it, without the load's work while the
// file is the one last loaded: the list is loaded again after every write of the file in this
// process (`projects_generation`), when the file is not the one it was (another process
// replaced or changed it) or the data root moved, and the project's reachability is looked at
// now. The reserved project's id is always answered by a load (which tidies the index rows that
// name it). Nothing when the list has no such project.
std::optional<Project> find_project(std::string_view id);
// Writes the whole list; after a successful write refreshes the path allow-list.
std::expected<void, std::string> save_projects(const std::vector<Project>& projects);
// Held by every edit of the list across its load, change and save, so that two edits made at
// once never start from the same list (the later save would undo the earlier edit). The list's
// own loads take the store lock inside: this lock is not the store lock, and may be held around
// them. A load that saves its repairs takes this lock too, on the thread of an edit that holds
// it already: hence a recursive mutex.
std::recursive_mutex& projects_edit_mutex();
// Counts the writes of the projects file in this process, so that readers which derive state
// from it (the allowed roots) can tell when to derive it again.
std::uint64_t projects_generation();
// Pinned rows first, each group in its previous order.
void move_pinned_projects_first(std::vector<Project>& projects);

}  // namespace vorrel::store
