#pragma once
// The agents the user can pick: the built-in ones and the custom agent files of the user, the
// agent home, the project and the bundled folder (the catalog, one entry a name), and the full
// listing of agent and persona files with the description of each agent's front matter.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agents_catalog {

// The agent files directly in one folder, as (name, path), sorted by lowered name.
std::vector<std::pair<std::string, std::filesystem::path>> scan_agents_dir(
    const std::filesystem::path& dir);

// {agents, userDir, projectDir (absent without a project), bundledDir}.
core::records::AgentCatalog catalog(const std::optional<std::string>& project_path,
                                    std::string_view mode);

// The description of a front matter ("---" block at the start of the text), when it has one.
std::optional<std::string> front_matter_description(std::string_view head);

// {agents, personas, userAgentsDir, projectAgentsDir, bundledAgentsDir, userPersonasDir,
// projectPersonasDir, bundledPersonasDir}.
core::records::AgentsListing list_agents(const std::optional<std::string>& project_path,
                                         std::string_view mode);

}  // namespace vorrel::agents_catalog
