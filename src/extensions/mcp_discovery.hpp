#pragma once
// Which MCP servers the agent knows: the agent CLI's own list, else the `config.toml` tables,
// else the CLI's project inspection, always followed by the plugins' servers whose names are
// free. Cached for five minutes or until a configuration file changes.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/mcp_tables.hpp"

namespace vorrel::extensions {

// Blocking: up to two CLI runs of at most 8 s each on a miss. Never fails.
std::vector<McpServerEntry> list_mcp_servers(const std::optional<std::string>& project_dir);
// The tables of the user's and the agent home's `config.toml` (the agent home's win), by name.
std::vector<McpServerEntry> config_mcp_servers(std::string_view session_data_mode);
// The plugin servers whose names are not taken yet appended.
std::vector<McpServerEntry> append_plugin_mcp_servers(std::vector<McpServerEntry> servers);

// The servers of an `mcp list --json` answer; nothing when it has no list.
std::optional<std::vector<McpServerEntry>> servers_from_mcp_list(const nlohmann::json& answer);
// The servers of an `inspect --json` answer.
std::vector<McpServerEntry> servers_from_inspection(const nlohmann::json& answer);

std::optional<std::map<std::string, std::string>> json_object_as_text_map(
    const nlohmann::json* value);
// The lower-case host of an http(s) URL; nothing for anything else.
std::optional<std::string> mcp_url_host(std::string_view url);

}  // namespace vorrel::extensions
