#pragma once
// The MCP servers of the plugins installed for the agent (`~/.vorrel/installed-plugins` and
// `~/.vorrel/plugins`) that the user's `[plugins]` table switches on, each tagged with its
// plugin as scope "plugin:<name>".
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/mcp_tables.hpp"

namespace vorrel::extensions {

// Read-only; never fails.
std::vector<McpServerEntry> scan_plugin_mcp_servers();

std::set<std::string> read_plugin_name_list(std::string_view config_text, std::string_view key);
void parse_quoted_names(std::string_view list_text, std::set<std::string>& names);
bool plugin_name_listed(const std::set<std::string>& names, std::string_view candidate);
std::optional<McpServerEntry> build_plugin_mcp_entry(std::string_view server_name,
                                                     const nlohmann::json& server,
                                                     const std::string& plugin_root,
                                                     const std::string& plugin_name);

}  // namespace vorrel::extensions
