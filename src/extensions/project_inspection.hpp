#pragma once
// What the agent will see in a project, from the agent CLI's inspection document: instruction
// files, plugins, skills, MCP servers, agents, hooks, configuration layers, permissions and
// model hints. Every key is always present; a missing document gives the empty forms.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/workspace.hpp"

namespace vorrel::core::records {
struct ModelCatalog;
}

namespace vorrel::extensions {

using Redactor = std::function<std::string(std::string_view)>;

// The catalog's default id (when not blank), then the first eight model ids, no id twice.
std::vector<std::string> seed_model_ids(const core::records::ModelCatalog& catalog);

// A string's trimmed text, an object's trimmed string `type`, else "unknown".
std::string source_label(const nlohmann::json* value);

void add_model_hint(std::set<std::string>& seen, std::vector<std::string>& hints,
                    std::string_view text);

// `redact` masks the secrets of the error text and the managed-settings path.
core::records::ProjectInspection build_project_inspection(
    const nlohmann::json* document, const std::optional<std::string>& project_path,
    std::optional<std::string> error, std::vector<std::string> seed_ids, const Redactor& redact);

}  // namespace vorrel::extensions
