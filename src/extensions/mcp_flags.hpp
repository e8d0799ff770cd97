#pragma once
// The application's MCP switches (`extensions.json`) and the sync that writes them into the
// `enabled` flags of the MCP tables of the application's agent home, with the official
// auxiliary agent's server kept on.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::extensions {

inline constexpr std::string_view kOfficialAuxServer = "official-aux";

struct ExtensionsPrefs {
  std::map<std::string, bool> mcp;
  std::map<std::string, bool> skills;
  std::optional<bool> discover_external_skills;
};

// `extensions.json` at the data root; a missing, unreadable or unusable file gives the
// defaults. Creates no folder.
ExtensionsPrefs load_prefs();
// A blank name is off, a name without a switch is on, else its switch decides.
bool is_enabled(const std::map<std::string, bool>& switches, std::string_view name);

// Injection switched on, a custom provider is the main route, and official credentials exist.
bool official_aux_inject_ready();

// Does nothing in the shared data mode. Otherwise sets `enabled` of every MCP table of the
// application's agent-home `config.toml` from the switches ("official-aux" always on; only it
// when official-aux runs without the user's servers); writes only when something changed.
std::expected<void, std::string> sync_agent_home_mcp_enabled_flags(std::string_view mode);

}  // namespace vorrel::extensions
