#include "store/projects.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/record_read.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"
#include "store/store_lock.hpp"
#include "store/tail_file.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_projects_generation{0};
using core::json::Json;
using core::json::OrderedJson;
using core::text::trim;

std::expected<void, std::string> write_projects(const std::vector<Project>& projects) {
  const std::string bytes = projects_to_pretty_json(projects);
  const fs::path path = projects_path();
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  // The list was read without the rows of a file that is there but cannot be read: it is never
  // written over them.
  if (auto current = detail::read_file_bytes(path); !current)
    return std::unexpected(
        fmt::format("read {}: {}", path.string(), store_lock::os_error_text(current.error())));
  auto written = atomic_write(path, bytes);
  store_lock::release(std::move(*guard));
  if (written) g_projects_generation.fetch_add(1, std::memory_order_acq_rel);
  return written;
}

bool is_local_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// The alias a lost SSH row's name "alias:folder" gives back, when it matches its path.
std::optional<std::string> lost_alias(const Project& p) {
  const std::string_view path = trim(p.path);
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto colon = p.name.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view alias = trim(std::string_view(p.name).substr(0, colon));
  const std::string_view folder = trim(std::string_view(p.name).substr(colon + 1));
  if (!is_valid_ssh_alias(alias)) return std::nullopt;
  const std::string last = fs::path(std::string(path)).filename().string();
  if (last.empty() || last != folder) return std::nullopt;
  return std::string(alias);
}

}  // namespace

fs::path projects_path() {
  return app_data_root() / "projects.json";
}

OrderedJson project_to_json(const Project& p) {
  return core::records::to_json(p);
}

std::expected<Project, std::string> project_from_json(const Json& value) {
  return core::records::read_json<Project>(value, "project");
}

std::string projects_to_pretty_json(const std::vector<Project>& projects) {
  OrderedJson list = OrderedJson::array();
  for (const auto& p : projects) list.push_back(project_to_json(p));
  return core::json::pretty(list);
}

std::expected<void, std::string> check_project_id(std::string_view id) {
  if (id.find('/') != std::string_view::npos || id.find("..") != std::string_view::npos)
    return std::unexpected(std::string("invalid project id"));
  return {};
}

bool is_valid_ssh_alias(std::string_view alias) {
  alias = trim(alias);
  if (alias.empty() || alias.size() > 255) return false;
  if (alias.front() == '-' || alias.front() == '.') return false;
  return std::all_of(alias.begin(), alias.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
}

void move_pinned_projects_first(std::vector<Project>& projects) {
  std::stable_partition(projects.begin(), projects.end(),
                        [](const Project& p) { return p.pinned; });
}

std::expected<void, std::string> save_projects(const std::vector<Project>& projects) {
  return write_projects(projects);
}

std::recursive_mutex& projects_edit_mutex() {
  static std::recursive_mutex m;
  return m;
}

std::uint64_t projects_generation() {
  return g_projects_generation.load(std::memory_order_acquire);
}

namespace {

// The load's reachability of one row: an SSH row always, a local one while its folder is there,
// a lost SSH row once its alias is restored. True when the row changed in a way the file should
// keep (an alias restored, an SSH row found reachable).
bool refresh_reachability(Project& p) {
  if (p.ssh_alias && is_valid_ssh_alias(*p.ssh_alias)) {
    if (p.path_ok) return false;
    p.path_ok = true;
    return true;
  }
  if (is_local_folder(p.path)) {
    p.path_ok = true;
  } else if (auto alias = lost_alias(p)) {
    p.ssh_alias = std::move(*alias);
    p.path_ok = true;
    return true;
  } else {
    p.path_ok = false;
  }
  return false;
}

std::vector<Project> read_projects() {
  return read_json_list<Project>(projects_path(), project_from_json);
}

// Repairs the rows read from the file: drops the reserved rows, recomputes reachability,
// restores lost SSH aliases and merges the SSH rows of one folder. Tells whether the file needs
// them written back; with `save` (the caller holds the edit lock) writes them, and moves the
// sessions of a merged row to the row kept.
bool repair_projects(std::vector<Project>& projects, bool save) {
  const auto reserved = [](const Project& p) { return p.id == kGeneralProjectId || p.system; };
  const bool had_reserved = std::any_of(projects.begin(), projects.end(), reserved);
  if (had_reserved) {
    std::erase_if(projects, reserved);
    if (save) (void)write_projects(projects);
  }
  clear_general_project_ids();

  bool repaired = false;
  for (auto& p : projects) repaired = refresh_reachability(p) || repaired;

  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const auto& p = projects[i];
    if (p.ssh_alias && is_valid_ssh_alias(*p.ssh_alias)) {
      groups[{std::string(trim(*p.ssh_alias)), p.path}].push_back(i);
    }
  }
  std::set<std::size_t> removed;
  for (const auto& [_, rows] : groups) {
    if (rows.size() < 2) continue;
    std::size_t survivor = rows.front();
    for (std::size_t i : rows) {
      if (projects[i].last_opened_at >= projects[survivor].last_opened_at) survivor = i;
    }
    for (std::size_t i : rows) {
      if (i == survivor) continue;
      if (save && projects[i].id != projects[survivor].id) {
        (void)reassign_sessions_project(projects[i].id, projects[survivor].id);
      }
      removed.insert(i);
    }
  }
  if (!removed.empty()) {
    std::vector<Project> kept;
    for (std::size_t i = 0; i < projects.size(); ++i) {
      if (!removed.contains(i)) kept.push_back(std::move(projects[i]));
    }
    projects = std::move(kept);
  }

  move_pinned_projects_first(projects);
  if (save && (repaired || !removed.empty())) {
    if (auto saved = save_projects(projects); !saved) {
      logging::warn(kLogTarget, fmt::format("repair ssh project rows: {}", saved.error()));
    }
  }
  return had_reserved || repaired || !removed.empty();
}

}  // namespace

std::vector<Project> load_projects() {
  (void)ensure_data_dirs();
  (void)ensure_general_workspace_dir();
  auto projects = read_projects();
  if (!repair_projects(projects, false)) return projects;
  // The repairs are saved under the edit lock, from the list read again under it: an edit saved
  // since the first read is kept. A caller that edits the list holds the lock already.
  std::lock_guard lock(projects_edit_mutex());
  projects = read_projects();
  (void)repair_projects(projects, true);
  return projects;
}

namespace {

// What `find_project` last loaded, and what the file was then.
struct LoadedProjects {
  struct Key {
    std::uint64_t generation = 0;
    fs::path path;
    FileIdentity file;
    bool operator==(const Key&) const = default;
  };
  std::mutex mutex;
  std::optional<Key> key;
  std::vector<Project> list;
  // Local rows a vanished folder would turn into SSH rows (and maybe merge with another): while
  // one of them lacks its folder, the list is loaded again.
  std::vector<Project> may_turn_ssh;

  static Key now() {
    auto path = projects_path();
    auto file = identity_of(path);
    return {projects_generation(), std::move(path), file};
  }

  void keep(Key at, std::vector<Project> loaded) {
    key = std::move(at);
    list = std::move(loaded);
    may_turn_ssh.clear();
    for (const auto& p : list)
      if (!(p.ssh_alias && is_valid_ssh_alias(*p.ssh_alias)) && lost_alias(p))
        may_turn_ssh.push_back(p);
  }

  // The project as the list holds it, when the list is still the load's answer.
  std::optional<std::optional<Project>> find(const Key& at, std::string_view id) {
    std::lock_guard lock(mutex);
    if (key != at) return std::nullopt;
    for (const auto& p : may_turn_ssh)
      if (!is_local_folder(p.path)) return std::nullopt;
    const auto p =
        std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == id; });
    if (p == list.end()) return std::optional<Project>();
    return std::optional<Project>(*p);
  }
};

LoadedProjects& loaded_projects() {
  static LoadedProjects* loaded = new LoadedProjects();  // outlives every caller's thread
  return *loaded;
}

}  // namespace

std::optional<Project> find_project(std::string_view id) {
  auto& loaded = loaded_projects();
  // The key is taken before the load: a write during it makes the next call load again.
  auto key = LoadedProjects::now();
  if (id != kGeneralProjectId) {
    if (auto found = loaded.find(key, id)) {
      // A row the load would change on the file (an alias restored) is left to the load.
      if (!*found || !refresh_reachability(**found)) return *found;
    }
  }
  auto list = load_projects();
  const auto p =
      std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == id; });
  std::optional<Project> found = p == list.end() ? std::nullopt : std::optional<Project>(*p);
  std::lock_guard lock(loaded.mutex);
  loaded.keep(std::move(key), std::move(list));
  return found;
}

}  // namespace vorrel::store
