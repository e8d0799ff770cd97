#pragma once
// Adding a local (stdio) or remote (URL) MCP server to the agent's `config.toml` and removing a
// server from both configuration files, with the server's switch in `extensions.json`.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extensions/mcp_tables.hpp"

namespace vorrel::extensions {

// The trimmed name, or why it cannot name a server.
std::expected<std::string, std::string> validate_mcp_server_name(std::string_view name);
// A TOML basic string; every control character escaped.
std::string toml_quote(std::string_view text);
// Environment names must be bare keys so that no name can open a table of its own.
bool valid_env_name(std::string_view name);

// The `[mcp_servers.<name>]` block of a stdio server (and its env table), each line with LF.
std::string stdio_mcp_server_block(const std::string& name, const std::string& command,
                                   const std::vector<std::string>& args,
                                   const std::optional<std::map<std::string, std::string>>& env);

// "MCP server already exists: {name}": the file the agent reads holds a server of that name and
// the add did not ask to replace it (its command, env or headers would be lost unseen).
inline constexpr std::string_view kMcpServerExists = "MCP server already exists: ";

// A stdio server's tables; with `replace`, in place of a server of that name.
std::expected<McpServerEntry, std::string> add_stdio_mcp_server(
    std::string_view name, std::string_view command, const std::vector<std::string>& args,
    const std::optional<std::map<std::string, std::string>>& env, bool replace = false);
// A remote server's table (url, transport "http" or "sse", headers); with `replace`, in place
// of a server of that name.
std::expected<McpServerEntry, std::string> add_http_mcp_server(
    std::string_view name, std::string_view url,
    const std::optional<std::map<std::string, std::string>>& headers,
    const std::optional<std::string>& transport, bool replace = false);
std::expected<void, std::string> remove_mcp_server(std::string_view name);
// Whether the file changed; a missing file holds nothing.
std::expected<bool, std::string> remove_mcp_server_from_file(const std::filesystem::path& path,
                                                             std::string_view name);

// Copies the user's remote servers that the agent home's file lacks into it (never in the shared
// mode); the number copied, 0 on any failure.
std::size_t mirror_user_mcp_servers(std::string_view session_data_mode);

}  // namespace vorrel::extensions
