#pragma once
// The project list of the sidebar: list, add (a local folder, a folder picked in a dialog or a
// folder on an SSH host), relocate, trust, rename, pin, reorder, colour, reveal and remove
// projects, and the folder of the general workspace. Every change loads `projects.json`, changes
// its copy and saves the whole list; nothing is written before that save, so a failure leaves
// the file as it was.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/workspace.hpp"
#include "platform/dialogs.hpp"
#include "store/projects.hpp"

namespace vorrel::projects {

using commands::arg;
using commands::Json;
using commands::Result;
using PickAnswer = platform::DialogAnswer;

// The one form a local project folder is stored in: absolute, with links, "." and ".." resolved
// and no trailing separator. "path is not absolute" for a relative path (never taken against
// this process's working folder), "path is not a directory" for anything but a folder.
std::expected<std::string, std::string> local_project_path(const std::string& path);

// Adds the folder (in its stored form) as a new project, or re-opens the row of that folder:
// a local row whose path resolves to the same folder, written in whatever form, or a row of the
// same path text (trust is only ever added; the row keeps its path as stored).
std::expected<store::Project, std::string> add_project_for_path(const std::string& path,
                                                                bool trust);

// Finds the SSH project row of the alias and remote path (or adopts a local row of that path,
// or adds one) and re-opens it; "invalid SSH alias", "invalid remote path" or the save error.
std::expected<store::Project, std::string> upsert_ssh_project(const std::string& alias,
                                                              const std::string& path, bool trust);

// The display name of a folder: its last normal component, else the whole text ("/", "..").
std::string project_display_name(std::string_view path);

// Null/absent, blank and "none", "clear", "default", "inherit" clear (nothing); a named colour
// or "#rgb"/"#rrggbb" in lower case; else the colour error with the trimmed input.
std::expected<std::optional<std::string>, std::string> normalize_project_color(
    const std::optional<std::string>& color);

// The rows named in `ordered_ids` first (each once, unknown ids skipped), then the others in
// their stored order, then pinned rows moved first.
std::vector<store::Project> reorder_projects(const std::vector<store::Project>& rows,
                                             const std::vector<std::string>& ordered_ids);

using store::check_project_id;

// The folder chooser behind `project_add_dialog`: the chosen folder, nothing when the user
// cancelled, or why no dialog could be shown. The application manages one on its states once a
// shell can show dialogs; without it every dialog counts as cancelled.
struct FolderPicker {
  std::function<PickAnswer()> pick;
};

struct ProjectAddArgs {
  std::string path;
  bool trust = false;
  static constexpr auto fields() {
    return std::tuple{arg("path", &ProjectAddArgs::path), arg("trust", &ProjectAddArgs::trust)};
  }
};

struct ProjectAddDialogArgs {
  bool trust = false;
  static constexpr auto fields() { return std::tuple{arg("trust", &ProjectAddDialogArgs::trust)}; }
};

struct ProjectAddSshArgs {
  std::string alias;
  std::string path;
  bool trust = false;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &ProjectAddSshArgs::alias),
                      arg("path", &ProjectAddSshArgs::path),
                      arg("trust", &ProjectAddSshArgs::trust)};
  }
};

struct ProjectIdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{arg("id", &ProjectIdArgs::id)}; }
};

struct ProjectRelocateArgs {
  std::string id;
  std::string path;
  static constexpr auto fields() {
    return std::tuple{arg("id", &ProjectRelocateArgs::id), arg("path", &ProjectRelocateArgs::path)};
  }
};

struct ProjectRenameArgs {
  std::string id;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{arg("id", &ProjectRenameArgs::id), arg("name", &ProjectRenameArgs::name)};
  }
};

struct ProjectPinnedArgs {
  std::string id;
  bool pinned = false;
  static constexpr auto fields() {
    return std::tuple{arg("id", &ProjectPinnedArgs::id), arg("pinned", &ProjectPinnedArgs::pinned)};
  }
};

struct ProjectsReorderArgs {
  std::vector<std::string> ordered_ids;
  static constexpr auto fields() {
    return std::tuple{arg("orderedIds", &ProjectsReorderArgs::ordered_ids)};
  }
};

struct ProjectColorArgs {
  std::string id;
  std::optional<std::string> color;
  static constexpr auto fields() {
    return std::tuple{arg("id", &ProjectColorArgs::id), arg("color", &ProjectColorArgs::color)};
  }
};

using ProjectAnswer = commands::Answer<core::records::Project>;
commands::Answer<std::vector<core::records::Project>> projects_list_command();
commands::Answer<std::string> general_workspace_path_command();
ProjectAnswer project_add_command(ProjectAddArgs args);
commands::Answer<std::optional<core::records::Project>> project_add_dialog_command(
    App& app, ProjectAddDialogArgs args);
ProjectAnswer project_add_ssh_command(ProjectAddSshArgs args);
commands::Answer<std::nullptr_t> project_remove_command(ProjectIdArgs args);
commands::Answer<core::records::Project> project_relocate_command(ProjectRelocateArgs args);
ProjectAnswer project_trust_command(ProjectIdArgs args);
commands::Answer<core::records::Project> project_rename_command(ProjectRenameArgs args);
commands::Answer<core::records::Project> project_set_pinned_command(ProjectPinnedArgs args);
commands::Answer<std::vector<core::records::Project>> projects_reorder_command(
    ProjectsReorderArgs args);
commands::Answer<core::records::Project> project_set_color_command(ProjectColorArgs args);
commands::Answer<std::nullptr_t> project_reveal_command(ProjectIdArgs args);

// Runs load, change and save of the projects list as one step of this process, so that two
// commands never save lists built from the same earlier state.
std::expected<store::Project, std::string> edit_project(
    std::string_view id,
    const std::function<std::expected<void, std::string>(std::vector<store::Project>&,
                                                         std::size_t)>& change);

}  // namespace vorrel::projects
