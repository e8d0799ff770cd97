/*
 * Keeps the list of projects, local folders and SSH folders alike, and answers the page's commands
 * on it. A change checks its input, takes the shared edit mutex, loads the rows, alters them in
 * memory and saves the whole list; an error on the way returns before the save. Changes to a
 * single row go through edit_project, while adding, removing, pinning and reordering run the same
 * steps themselves because they alter the list's length or order. Local rows are matched by the
 * folder they resolve to, SSH rows by alias and path text.
 */
#include "projects/project_list.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "files/preview.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"
#include "store/store_lock.hpp"

namespace vorrel::projects {
namespace {

namespace fs = std::filesystem;
using core::text::trim;
using store::Project;

constexpr std::string_view kNotFound = "project not found";
constexpr std::string_view kNotDirectory = "path is not a directory";
constexpr std::string_view kNotAbsolute = "path is not absolute";

using store::projects_edit_mutex;

// The error_code overload does not throw, so a missing or unreadable path simply counts as no
// folder.
bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(fs::path(path), ec);
}

// The form of a local folder's path that decides whether two rows name one folder; a row's
// own text when it cannot be resolved (a folder gone, a relative path stored long ago).
std::string comparable_form(const std::string& path) {
  if (path.empty() || !fs::path(path).is_absolute()) return path;
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists and appends the rest in normal form:
  // if /a/link points to /data, then /a/link/gone becomes /data/gone even though nothing is there.
  const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : resolved.string();
}

// An alias that fails validation does not make a row remote; such a row is compared as a local
// folder.
bool is_ssh_row(const Project& p) {
  return p.ssh_alias && store::is_valid_ssh_alias(*p.ssh_alias);
}

// A local folder as the rows are told apart: its path, and the folder it resolves to (looked up
// once, not once for every row).
struct Folder {
  // Only a reference to the text is kept, so the string passed in must outlive the Folder.
  explicit Folder(const std::string& p) : path(p), resolved(comparable_form(p)) {}
  const std::string& path;
  std::string resolved;
};

// Whether a stored row is the local `folder` (a remote row matches its text only, as the remote
// path says nothing about this machine's folders).
bool names_folder(const Project& p, const Folder& folder) {
  // Equal text settles the match without touching the disk, and it is the one way an SSH row can
  // match.
  if (p.path == folder.path) return true;
  return !is_ssh_row(p) && comparable_form(p.path) == folder.resolved;
}

// The id stays unset here; append_row assigns it just before the row enters the list.
Project new_row(std::string name, std::string path, bool trust) {
  Project p;
  p.name = std::move(name);
  p.path = std::move(path);
  p.trusted = trust;
  p.last_opened_at = core::clock().now();
  p.path_ok = true;
  return p;
}

// Re-opens an existing row: trust is only added, the rest of the row stays.
void reopen(Project& p, bool trust) {
  if (trust) p.trusted = true;
  p.last_opened_at = core::clock().now();
  p.path_ok = true;
}

// The caller must hold the edit mutex and have loaded the rows under it. The row is copied into
// the list and answered from the local copy, because moving pinned rows first can change its
// index.
std::expected<Project, std::string> append_row(std::vector<Project>& rows, Project row) {
  auto id = store::new_uuid_v4();
  if (!id) return std::unexpected(id.error());
  row.id = std::move(*id);
  rows.push_back(row);
  store::move_pinned_projects_first(rows);
  if (auto saved = store::save_projects(rows); !saved) return std::unexpected(saved.error());
  return row;
}

// The index must still point at the changed row, as the answer is copied from that place.
std::expected<Project, std::string> save_and_answer(std::vector<Project>& rows, std::size_t index) {
  Project copy = rows[index];
  if (auto saved = store::save_projects(rows); !saved) return std::unexpected(saved.error());
  return copy;
}

ProjectAnswer record_answer(const std::expected<Project, std::string>& row) {
  if (!row) return std::unexpected(row.error());
  return *row;
}

// A NUL byte is refused because it would end the path early wherever it is passed on as a C
// string.
bool is_valid_remote_path(std::string_view trimmed) {
  return !trimmed.empty() && trimmed.find('\0') == std::string_view::npos;
}

}  // namespace

// The path is remote, so it is checked as text only and nothing is looked up on this machine.
// Input is trimmed and checked before the mutex is taken.
std::expected<Project, std::string> upsert_ssh_project(const std::string& alias_text,
                                                       const std::string& path_text, bool trust) {
  const std::string alias(trim(alias_text));
  if (!store::is_valid_ssh_alias(alias)) return std::unexpected(std::string("invalid SSH alias"));
  const std::string path(trim(path_text));
  if (!is_valid_remote_path(path)) return std::unexpected(std::string("invalid remote path"));
  if (auto ok = core::limits::check_text("path", path, core::limits::kMaxNameBytes); !ok)
    return std::unexpected(ok.error());

  std::lock_guard lock(projects_edit_mutex());
  auto rows = store::load_projects();
  auto same = std::find_if(rows.begin(), rows.end(), [&](const Project& p) {
    return p.ssh_alias && trim(*p.ssh_alias) == alias && p.path == path;
  });
  // With no row for this alias and path, a row with the same path and no valid alias is adopted
  // and given the alias. A row of another valid alias is left alone: for "box" and "/srv/app", an
  // existing "other" row at "/srv/app" stays and a new row named "box:app" is added.
  if (same == rows.end()) {
    same = std::find_if(rows.begin(), rows.end(), [&](const Project& p) {
      return p.path == path && !(p.ssh_alias && store::is_valid_ssh_alias(*p.ssh_alias));
    });
    if (same != rows.end()) same->ssh_alias = alias;
  }
  if (same != rows.end()) {
    reopen(*same, trust);
    return save_and_answer(rows, static_cast<std::size_t>(same - rows.begin()));
  }
  Project row = new_row(alias + ":" + project_display_name(path), path, trust);
  row.ssh_alias = alias;
  return append_row(rows, std::move(row));
}

std::string project_display_name(std::string_view path) {
  // Trailing separators and "." components do not count; "/" and ".." name no folder.
  return files::final_component_name(fs::path(std::string(path)))
      .value_or(core::text::lossy_utf8(path));
}

// Holds the edit mutex from the load to the end of the save, with the callback in between. The
// callback gets the whole list so that it can compare rows, but it must leave the edited row at
// its index, since the answer is read from there.
std::expected<Project, std::string> edit_project(
    std::string_view id,
    const std::function<std::expected<void, std::string>(std::vector<Project>&, std::size_t)>&
        change) {
  if (auto ok = check_project_id(id); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(projects_edit_mutex());
  auto rows = store::load_projects();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Project& p) { return p.id == id; });
  if (it == rows.end()) return std::unexpected(std::string(kNotFound));
  const auto index = static_cast<std::size_t>(it - rows.begin());
  // A refusal from the callback ends here, and its partial edits vanish with the in-memory list.
  if (auto changed = change(rows, index); !changed) return std::unexpected(changed.error());
  return save_and_answer(rows, index);
}

std::expected<std::string, std::string> local_project_path(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string(kNotDirectory));
  // A relative path would be taken against this process's own working folder.
  if (!fs::path(path).is_absolute()) return std::unexpected(std::string(kNotAbsolute));
  if (!is_directory(path)) return std::unexpected(std::string(kNotDirectory));
  // Written as the user gave it, without "." and ".." steps or a trailing slash; a link stays a
  // link (rows are told apart by the folder they resolve to).
  fs::path normal = fs::path(path).lexically_normal();
  // Normalising "/a/b/" keeps the final slash and "/a/b/.." gives "/a/"; both then have no
  // filename, and parent_path drops the slash. The root "/" has no filename either, so it is
  // exempted.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal.string();
}

// The disk check on the new path comes before the lock, so a bad path fails without loading the
// list. The first matching row in list order is re-opened.
std::expected<Project, std::string> add_project_for_path(const std::string& path_text, bool trust) {
  auto path = local_project_path(path_text);
  if (!path) return std::unexpected(path.error());
  std::lock_guard lock(projects_edit_mutex());
  auto rows = store::load_projects();
  const Folder folder(*path);
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const Project& p) { return names_folder(p, folder); });
  if (it != rows.end()) {
    reopen(*it, trust);
    return save_and_answer(rows, static_cast<std::size_t>(it - rows.begin()));
  }
  return append_row(rows, new_row(project_display_name(*path), *path, trust));
}

// The two layers mean different things: the outer error is a refused colour, while an empty inner
// value is a valid request to clear it.
std::expected<std::optional<std::string>, std::string> normalize_project_color(
    const std::optional<std::string>& color) {
  if (!color) return std::optional<std::string>{};
  const std::string_view trimmed = trim(*color);
  const std::string lower = core::text::ascii_lower(trimmed);
  if (lower.empty() || lower == "none" || lower == "clear" || lower == "default" ||
      lower == "inherit")
    return std::optional<std::string>{};
  static constexpr std::string_view kNamed[] = {"blue",   "green", "orange",
                                                "purple", "pink",  "gray"};
  if (std::find(std::begin(kNamed), std::end(kNamed), lower) != std::end(kNamed))
    return std::optional<std::string>{lower};
  // Length 4 is "#rgb" and length 7 is "#rrggbb", so "#FFF" is stored as "#fff" and "#ffff" is
  // refused. The unsigned char parameter matters, as isxdigit is undefined for negative values.
  const bool hex = (lower.size() == 4 || lower.size() == 7) && lower.front() == '#' &&
                   std::all_of(lower.begin() + 1, lower.end(),
                               [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (hex) return std::optional<std::string>{lower};
  return std::unexpected(
      "invalid project color (use blue|green|orange|purple|pink|gray or #hex): " +
      core::limits::quoted(trimmed));
}

// Rows A, B, C, D with the ids C, A, C, X give C, A, B, D before pinned rows move up: the second C
// and the unknown X find nothing.
std::vector<Project> reorder_projects(const std::vector<Project>& rows,
                                      const std::vector<std::string>& ordered_ids) {
  // When two rows share an id, the later row's data goes on, once.
  std::map<std::string, Project> by_id;
  for (const auto& p : rows) by_id.insert_or_assign(p.id, p);
  std::vector<Project> out;
  out.reserve(by_id.size());
  for (const auto& id : ordered_ids) {
    // Extracting takes the row out of the map, which is what keeps a repeated id, here or in the
    // next loop, from adding it twice.
    auto node = by_id.extract(id);
    if (!node.empty()) out.push_back(std::move(node.mapped()));
  }
  for (const auto& p : rows) {
    auto node = by_id.extract(p.id);
    if (!node.empty()) out.push_back(std::move(node.mapped()));
  }
  store::move_pinned_projects_first(out);
  return out;
}

commands::Answer<std::vector<core::records::Project>> projects_list_command() {
  std::vector<core::records::Project> out;
  for (const auto& p : store::load_projects()) out.push_back(p);
  return out;
}

commands::Answer<std::string> general_workspace_path_command() {
  auto dir = store::ensure_general_workspace_dir();
  if (!dir) return std::unexpected("create general workspace: " + dir.error());
  return core::text::lossy_utf8(dir->native());
}

ProjectAnswer project_add_command(ProjectAddArgs a) {
  return record_answer(add_project_for_path(a.path, a.trust));
}

// Three outcomes reach the page: an error when the dialog or the adding fails, nothing when the
// user cancels, and otherwise the added or re-opened project.
commands::Answer<std::optional<core::records::Project>> project_add_dialog_command(
    App& app, ProjectAddDialogArgs a) {
  const auto picker = app.states().get<FolderPicker>();
  const PickAnswer picked = picker && picker->pick ? picker->pick() : PickAnswer(std::nullopt);
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return std::nullopt;
  auto added = record_answer(add_project_for_path(**picked, a.trust));
  if (!added) return std::unexpected(added.error());
  return *added;
}

ProjectAnswer project_add_ssh_command(ProjectAddSshArgs a) {
  return record_answer(upsert_ssh_project(a.alias, a.path, a.trust));
}

commands::Answer<std::nullptr_t> project_remove_command(ProjectIdArgs a) {
  // The general project cannot be removed: the request is answered as done before the id is
  // checked, and the list is untouched.
  if (a.id == store::kGeneralProjectId) return nullptr;
  if (auto ok = check_project_id(a.id); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(projects_edit_mutex());
  auto rows = store::load_projects();
  // An id that matches no row is not an error; the list is saved as loaded.
  std::erase_if(rows, [&](const Project& p) { return p.id == a.id; });
  if (auto saved = store::save_projects(rows); !saved) return std::unexpected(saved.error());
  return nullptr;
}

// The new path is checked before the id, so a bad path is reported even for an unknown project.
commands::Answer<core::records::Project> project_relocate_command(ProjectRelocateArgs a) {
  auto path = local_project_path(a.path);
  if (!path) return std::unexpected(path.error());
  return record_answer(edit_project(
      a.id, [&](std::vector<Project>& rows, std::size_t i) -> std::expected<void, std::string> {
        const Folder folder(*path);
        for (std::size_t j = 0; j < rows.size(); ++j) {
          // The project's own row is skipped, so moving it to another spelling of its present
          // folder is allowed.
          if (rows[j].id != a.id && names_folder(rows[j], folder))
            return std::unexpected(std::string("another project already uses this path"));
        }
        rows[i].path = *path;
        rows[i].path_ok = true;
        rows[i].last_opened_at = core::clock().now();
        return {};
      }));
}

ProjectAnswer project_trust_command(ProjectIdArgs a) {
  return record_answer(edit_project(
      a.id, [](std::vector<Project>& rows, std::size_t i) -> std::expected<void, std::string> {
        rows[i].trusted = true;
        rows[i].last_opened_at = core::clock().now();
        return {};
      }));
}

commands::Answer<core::records::Project> project_rename_command(ProjectRenameArgs a) {
  // A view into a.name, which lives until the command returns; the callback runs within that time
  // and makes its own copy.
  const std::string_view name = trim(a.name);
  if (name.empty()) return std::unexpected(std::string("name empty"));
  if (auto ok = core::limits::check_text("name", name, core::limits::kMaxNameBytes); !ok)
    return std::unexpected(ok.error());
  return record_answer(edit_project(
      a.id, [&](std::vector<Project>& rows, std::size_t i) -> std::expected<void, std::string> {
        rows[i].name = std::string(name);
        return {};
      }));
}

// Does not use edit_project, because the row changes place and a fixed index would then answer
// with another row.
commands::Answer<core::records::Project> project_set_pinned_command(ProjectPinnedArgs a) {
  if (auto ok = check_project_id(a.id); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(projects_edit_mutex());
  auto rows = store::load_projects();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Project& p) { return p.id == a.id; });
  if (it == rows.end()) return std::unexpected(std::string(kNotFound));
  // An unchanged flag keeps the row's position and skips the save.
  if (it->pinned == a.pinned) return *it;
  // Copied first, because erasing invalidates the iterator.
  Project row = *it;
  rows.erase(it);
  row.pinned = a.pinned;
  if (a.pinned) {
    // Counted after the row is taken out, so it lands at the end of the pinned block: with P1 and
    // P2 pinned, pinning B in P1, P2, A, B gives P1, P2, B, A. An unpinned row goes to the very
    // end of the list.
    const auto pinned =
        std::count_if(rows.begin(), rows.end(), [](const Project& p) { return p.pinned; });
    rows.insert(rows.begin() + pinned, row);
  } else {
    rows.push_back(row);
  }
  store::move_pinned_projects_first(rows);
  if (auto saved = store::save_projects(rows); !saved) return std::unexpected(saved.error());
  return row;
}

commands::Answer<std::vector<core::records::Project>> projects_reorder_command(
    ProjectsReorderArgs a) {
  std::lock_guard lock(projects_edit_mutex());
  const auto rows = store::load_projects();
  // An empty list is answered without writing the file.
  if (rows.empty()) return std::vector<Project>{};
  auto ordered = reorder_projects(rows, a.ordered_ids);
  if (auto saved = store::save_projects(ordered); !saved) return std::unexpected(saved.error());
  return ordered;
}

commands::Answer<core::records::Project> project_set_color_command(ProjectColorArgs a) {
  auto color = normalize_project_color(a.color);
  if (!color) return std::unexpected(color.error());
  return record_answer(edit_project(
      a.id, [&](std::vector<Project>& rows, std::size_t i) -> std::expected<void, std::string> {
        rows[i].color = *color;
        return {};
      }));
}

commands::Answer<std::nullptr_t> project_reveal_command(ProjectIdArgs a) {
  if (auto ok = check_project_id(a.id); !ok) return std::unexpected(ok.error());
  const auto rows = store::load_projects();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Project& p) { return p.id == a.id; });
  if (it == rows.end()) return std::unexpected(std::string(kNotFound));
  std::error_code ec;
  // Unlike the comparison of rows, canonical needs the whole path to exist, so a deleted folder
  // sets ec and is reported below.
  const fs::path canonical = fs::canonical(fs::path(it->path), ec);
  if (it->path.empty() || ec) return std::unexpected("path not found: " + it->path);
  // The desktop's opener shows the folder; it runs on its own and is not waited for.
  auto child = core::process::spawn({.program = "xdg-open", .args = {canonical.string()}},
                                    {.in = core::process::Stdio::Null,
                                     .out = core::process::Stdio::Null,
                                     .err = core::process::Stdio::Null,
                                     .supervise = false});
  if (!child) return std::unexpected("open -R: " + child.error());
  // Reaped on a thread of its own, so no zombie is left behind while the opener runs.
  auto held = std::make_shared<core::process::Child>(std::move(*child));
  (void)core::start_detached_thread("project-reveal", [held] { (void)held->wait(); });
  // Success means that the opener was started, not that it showed the folder.
  return nullptr;
}

}  // namespace vorrel::projects
