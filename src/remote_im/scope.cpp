#include "remote_im/scope.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "store/data_root.hpp"

namespace vorrel::remote_im::engine {
namespace {

using core::json::Json;

std::optional<Json> projects_array() {
  std::vector<std::filesystem::path> folders = {store::app_data_root()};
  if (auto home = core::text::env_utf8("VORREL_APP_HOME"); home && !home->empty())
    folders.emplace_back(*home);
  for (const auto& folder : folders) {
    const auto file = folder / "projects.json";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    auto text = core::fs::read_file(file);
    if (!text) continue;
    auto parsed = core::json::parse(*text);
    if (parsed && parsed->is_array()) return std::move(*parsed);
  }
  return std::nullopt;
}

std::set<std::string> id_list(const Json& array) {
  std::set<std::string> ids;
  for (const auto& item : array) {
    if (!item.is_string()) continue;
    const auto id = core::text::trim_unicode(item.get_ref<const std::string&>());
    if (!id.empty()) ids.emplace(id);
  }
  return ids;
}

// None admits every trusted project.
std::optional<std::set<std::string>> admitted_ids(const Json& scope) {
  if (scope.is_string()) {
    const auto& text = scope.get_ref<const std::string&>();
    if (text.empty() || text == "all_trusted") return std::nullopt;
    return std::set<std::string>{};
  }
  if (!scope.is_object()) return std::nullopt;
  if (const auto allow = scope.find("allow"); allow != scope.end() && allow->is_array())
    return id_list(*allow);
  if (const auto mode = scope.find("mode");
      mode != scope.end() && mode->is_string() && *mode == "whitelist") {
    const auto ids = scope.find("projectIds");
    if (ids == scope.end() || !ids->is_array()) return std::set<std::string>{};
    return id_list(*ids);
  }
  return std::nullopt;
}

std::string normalised(std::string_view path) {
  std::string out(core::text::trim_unicode(path));
  std::ranges::replace(out, '\\', '/');
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::vector<ScopedProject> trusted_projects_in_scope(const Json& scope) {
  std::vector<ScopedProject> out;
  const auto array = projects_array();
  if (!array) return out;
  const auto ids = admitted_ids(scope);
  for (const auto& row : *array) {
    if (!row.is_object()) continue;
    const auto trusted = row.find("trusted");
    if (trusted == row.end() || !trusted->is_boolean() || !trusted->get<bool>()) continue;
    const auto text_member = [&](const char* key) -> std::optional<std::string> {
      const auto found = row.find(key);
      if (found == row.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    ScopedProject project{text_member("id").value_or(""), "", text_member("path").value_or("")};
    if (project.id.empty() || project.path.empty()) continue;
    project.name = text_member("name").value_or(project.id);
    if (ids && !ids->contains(project.id)) continue;
    out.push_back(std::move(project));
  }
  return out;
}

bool binding_in_scope(const std::optional<std::string>& project_id, const std::string& work_dir,
                      const std::vector<ScopedProject>& projects) {
  if (projects.empty()) return false;
  if (project_id) {
    const auto id = core::text::trim_unicode(*project_id);
    if (!id.empty())
      return std::ranges::any_of(projects, [&](const auto& p) { return p.id == id; });
  }
  if (core::text::trim_unicode(work_dir).empty()) return false;
  const auto dir = normalised(work_dir);
  return std::ranges::any_of(projects, [&](const auto& p) {
    const auto path = normalised(p.path);
    return dir == path || dir.starts_with(path + "/");
  });
}

ScopeBinding binding_for_project(const ScopedProject& project) {
  ScopeBinding binding = fresh_binding(project.path);
  binding.project_id = project.id;
  return binding;
}

}  // namespace vorrel::remote_im::engine
