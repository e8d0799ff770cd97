#pragma once
// The cached MCP server list of the discovery, and the one call that empties every MCP state
// kept in memory after an edit of MCP tables, switches or stored tokens.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "extensions/mcp_tables.hpp"

namespace vorrel::extensions {

inline constexpr std::chrono::seconds kMcpCacheTtl{300};

struct McpCacheKey {
  std::uint64_t config_mtime_ms = 0;  // the newer of the two configuration files
  std::filesystem::path config_path;  // the agent-home `config.toml` it was computed for
};

std::optional<std::vector<McpServerEntry>> cached_mcp_servers(const McpCacheKey& key);
void store_mcp_servers(const McpCacheKey& key, std::vector<McpServerEntry> servers);

// Empties the list cache, then (never holding both locks) the AuthRequired map.
void invalidate_mcp_caches();

}  // namespace vorrel::extensions
