#pragma once
// The agent CLI's own inspection of a project (`inspect --json`), and the MCP server list of
// Settings built from it, the plugins' servers and the switches.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "extensions/mcp_tables.hpp"
#include "extensions/plugin_mcp.hpp"

namespace vorrel::extensions::mcp_inspect {

inline constexpr std::uint64_t kInspectLimitSecs = 12;

// The document the CLI printed, or why there is none.
struct InspectOutcome {
  std::optional<nlohmann::json> document;
  std::optional<std::string> error;
};

// Blocking: at most 12 s of CLI run; a run past that is killed with its process group.
InspectOutcome run_inspect_json(const std::optional<std::string>& project_dir,
                                std::uint64_t limit_secs = kInspectLimitSecs);

// "agora-api" when the server's plugin folder carries the sign-in script.
std::optional<std::string> plugin_auth_kind(const extensions::McpServerEntry& entry);

// The reply of `inspect_mcp` for an inspection outcome (reads the plugins and the switches).
core::records::McpInspection inspect_mcp_reply(const InspectOutcome& outcome);

}  // namespace vorrel::extensions::mcp_inspect
