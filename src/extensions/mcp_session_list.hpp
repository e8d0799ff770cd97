#pragma once
// The `mcpServers` list a session is opened with and hot-updated to: the configured servers
// that are switched on, in the Agent Client Protocol's stdio and remote shapes, with the
// official auxiliary server first when it is due.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "extensions/mcp_tables.hpp"

namespace vorrel::extensions {

// Blocking. `direct_read` reads the configuration files instead of asking the CLI (the connect
// build); `refresh_tokens` refreshes sign-in tokens first (network; the hot update). Never
// fails: a failing source gives fewer elements.
nlohmann::json build_session_mcp_servers(const std::string& project_dir, bool refresh_tokens,
                                         bool direct_read);
// The connect build: never refreshes, never asks the CLI, never unwinds (an empty list then).
nlohmann::json connect_mcp_servers_task(std::string project_dir);

// One element, or nothing when the entry is left out.
std::optional<nlohmann::json> build_session_mcp_entry(const McpServerEntry& entry,
                                                      std::uint64_t now_secs, bool refresh_tokens);
// {name, value} elements sorted by name.
nlohmann::json name_value_pairs(const std::optional<std::map<std::string, std::string>>& map);

}  // namespace vorrel::extensions
