#pragma once
// The `[mcp_servers.<name>]` tables of an agent configuration, read and edited as text line by
// line (no general TOML reader), so that everything outside the edited lines stays as written.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::extensions {

struct McpServerEntry {
  std::string name;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> transport;  // "stdio" or "http" when filled in by the reader
  std::optional<bool> enabled;
  std::optional<std::string> scope;  // never set by the reader

  bool operator==(const McpServerEntry&) const = default;
};

// The servers with a command or a url, sorted by name (byte order). Never fails.
std::vector<McpServerEntry> parse_mcp_servers_toml(std::string_view text);

// The text with the server's `enabled` line set (the table appended when the text has none);
// a blank name leaves the text as it is.
std::string set_mcp_enabled_toml(std::string_view text, std::string_view name, bool enabled);

// The text without the server's `[mcp_servers.<name>]` table and its `.<anything>` sub-tables;
// runs of blank lines shrink to one and line endings become LF. A blank name changes nothing.
std::string remove_mcp_server_toml(std::string_view text, std::string_view name);

// The text with the server's tables replaced by one remote table (url, `enabled = true`, the
// transport when given, then the headers sorted by key) after one empty line.
std::string append_http_mcp_server_toml(
    std::string_view text, std::string_view name, std::string_view url,
    const std::optional<std::map<std::string, std::string>>& headers,
    const std::optional<std::string>& transport);

// The `config.toml` the agent reads for a session data mode: the user's own for exactly
// "shared", else the application's agent home's.
std::filesystem::path agent_config_toml_path(std::string_view session_data_mode);
// `~/.vorrel/config.toml`.
std::filesystem::path user_config_toml_path();

}  // namespace vorrel::extensions
