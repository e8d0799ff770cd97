#pragma once
// Workflow files: scripts ending in ".rhai" that the agent's workflow tool runs. The application
// lists those of the project, the user and the agent home, and writes new ones from a template
// under a checked name.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agent_workflows {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::agent_workflows";
inline constexpr std::size_t kMaxSlugBytes = 96;

using WorkflowEntry = core::records::WorkflowEntry;

std::expected<std::string, std::string> slugify_workflow_name(std::string_view name);
bool is_valid_workflow_slug(std::string_view text);
std::expected<std::string, std::string> workflow_scaffold_content(std::string_view name);

// Never fails: an unreadable folder gives nothing.
std::vector<WorkflowEntry> scan_workflow_dir(const std::filesystem::path& dir,
                                             std::string_view scope);

// {workflows, userDir, projectDir, agentHomeDir, createWorkflowSkill}.
core::records::WorkflowListing list_workflows(const std::optional<std::string>& project_path,
                                              std::string_view session_data_mode);

// {name, path, scope, created, overwritten}, or the refusal.
std::expected<core::records::ScaffoldedFile, std::string> create_workflow(
    std::string_view name, const std::optional<std::string>& scope,
    const std::optional<std::string>& project_path, bool force);

}  // namespace vorrel::agent_workflows
