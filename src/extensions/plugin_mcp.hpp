#pragma once
// The Agora API sign-in of a plugin MCP server: the plugin's own `scripts/agora-api.mjs`, run
// with `node`, reports and changes the sign-in state; the application keeps no state of its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/agent_setup.hpp"
#include "extensions/mcp_tables.hpp"

namespace vorrel::plugin_mcp {

inline constexpr std::uint64_t kStatusLimitSecs = 20;
inline constexpr std::uint64_t kOauth2LimitSecs = 180;
inline constexpr std::uint64_t kTokensLimitSecs = 60;
inline constexpr std::string_view kCallbackUrl = "http://127.0.0.1:8787/callback";

// The folder above `mcp/` of the first `server.js`/`server.mjs` argument, as written.
std::optional<std::filesystem::path> local_root(const extensions::McpServerEntry& entry);
// `<folder>/scripts/agora-api.mjs` when it is a regular file.
std::optional<std::filesystem::path> script_path(const std::filesystem::path& folder);

// The first plugin MCP server of the scan named exactly like the trimmed name.
std::optional<extensions::McpServerEntry> find_entry(std::string_view name);

// The script's trimmed standard output, or one readable error text. A run past the limit is
// killed with its process group and reaped. `env` is set on the script's process (secrets go
// there, never on its command line).
using ScriptEnv = std::vector<std::pair<std::string, std::string>>;
std::expected<std::string, std::string> run_agora_api_script(const std::filesystem::path& folder,
                                                             const std::vector<std::string>& args,
                                                             std::uint64_t limit_secs,
                                                             const ScriptEnv& env = {});

// The whole output when it is one JSON object text, else the last line starting with "{".
std::optional<nlohmann::json> parse_script_json(std::string_view text);

// The sign-in state of the named server's plugin.
std::expected<core::records::PluginAuthStatus, std::string> auth_status(
    std::string_view name, std::uint64_t limit_secs = kStatusLimitSecs);

}  // namespace vorrel::plugin_mcp
