#pragma once
// The trusted projects that an instance's project scope admits, and whether a binding still
// points into them.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "remote_im/bindings.hpp"

namespace vorrel::remote_im::engine {

struct ScopedProject {
  std::string id;
  std::string name;
  std::string path;
};

// In the order of `projects.json` (the data root's, else `VORREL_APP_HOME`'s).
std::vector<ScopedProject> trusted_projects_in_scope(const core::json::Json& scope);

// By project id when the binding has one, else by the folder (the same, or inside).
bool binding_in_scope(const std::optional<std::string>& project_id, const std::string& work_dir,
                      const std::vector<ScopedProject>& projects);

// The binding that starts work in a picked project (a new App session, a new agent session).
ScopeBinding binding_for_project(const ScopedProject& project);

}  // namespace vorrel::remote_im::engine
