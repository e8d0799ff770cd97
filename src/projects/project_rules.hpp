#pragma once
// The agent instruction files of a project: AGENTS.md / AGENT.md and CLAUDE.md at its top level
// in any letter case, rule files under `.vorrel/rules` and agents files nested elsewhere in
// `.vorrel`, listed with their kind, size and modification time; and a starter AGENTS.md written
// when the project has no agents file. Neither command reads what the files contain.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::project_rules {

using commands::arg;
using commands::Json;
using commands::Result;

inline constexpr std::size_t kMaxRules = 200;
inline constexpr int kMaxScanDepth = 7;
extern const std::string_view kAgentsTemplate;

using ProjectRuleFile = core::records::ProjectRuleFile;

// The trimmed path of an existing folder: "empty project path", "project path is not a
// directory: {path}".
std::expected<std::filesystem::path, std::string> resolve_project_dir(std::string_view text);
bool is_agents_file_name(std::string_view name);
bool is_claude_file_name(std::string_view name);
// Offers one project-relative path to the list (kept when it is a rule file of a known kind).
void add_rule_file(std::vector<ProjectRuleFile>& rules, std::set<std::string>& seen,
                   const std::filesystem::path& project, std::string_view relative);
void scan_agent_folder(std::vector<ProjectRuleFile>& rules, std::set<std::string>& seen,
                       const std::filesystem::path& project, const std::string& relative,
                       int depth);

struct ProjectRulesArgs {
  std::string project_path;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &ProjectRulesArgs::project_path)};
  }
};
commands::Answer<core::records::ProjectRules> project_rules_list_command(ProjectRulesArgs args);
commands::Answer<core::records::ProjectRulesTemplate> project_rules_ensure_template_command(
    ProjectRulesArgs args);

}  // namespace vorrel::project_rules
