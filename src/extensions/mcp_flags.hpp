#pragma once
// The application's MCP switches (`extensions.json`) and the sync that writes them into the
// `enabled` flags of the MCP tables of the application's agent home, with the official
// auxiliary agent's server kept on.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Replaces `extensions.json` atomically with the record, pretty-printed.
std::expected<void, std::string> save_prefs(const ExtensionsPrefs& prefs);
// The record as JSON: `mcp`, `skills`, then `discoverExternalSkills` only when set.
std::string prefs_json_text(const ExtensionsPrefs& prefs, bool pretty);
// Loads, changes and saves the record under the file's store lock, so that two changes at
// once both stay. Answers the record as saved.
std::expected<ExtensionsPrefs, std::string> edit_prefs(
    const std::function<void(ExtensionsPrefs&)>& change);

// A blank name is off, a name without a switch is on, else its switch decides.
bool is_enabled(const std::map<std::string, bool>& switches, std::string_view name);

// Injection switched on, a custom provider is the main route, and official credentials exist.
bool official_aux_inject_ready();

// Does nothing in the shared data mode. Otherwise sets `enabled` of every MCP table of the
// application's agent-home `config.toml` from the switches ("official-aux" always on; only it
// when official-aux runs without the user's servers); writes only when something changed.
std::expected<void, std::string> sync_agent_home_mcp_enabled_flags(std::string_view mode);

// Writes every switch as the `enabled` line of its table in the file the agent reads for the
// mode (a switch without a table gets one holding only that line), then empties the caches. A
// file that is not UTF-8 text is never replaced.
std::expected<void, std::string> sync_mcp_enabled_flags(std::string_view mode,
                                                        const std::map<std::string, bool>& mcp);

// The text with every switch written as the `enabled` line of its `[mcp_servers.<name>]` table,
// in one pass over the lines: the first table of a name gets the line in place of its own
// `enabled` line or at its end, and a name `mcp_add` takes without a table gets one at the end of
// the text. Any other name switches only a server the text lists by it, and adds nothing. A
// repeated server table holding only a switch (left by earlier writers) is dropped.
std::string set_mcp_flags_toml(std::string_view text, const std::map<std::string, bool>& mcp);

// Sets one switch (a blank name sets none), saves, then syncs the flags (that outcome is not
// reported). Answers the saved record. The name is one `mcp_add` takes or that of a server the
// config files list; any other is refused with `mcp_add`'s error.
std::expected<ExtensionsPrefs, std::string> set_mcp_enabled(std::string_view name, bool enabled);
// Switches every listed (non-blank) name on; the same steps as `set_mcp_enabled`. A list past
// its limits (`enable_all_limits`) is refused before anything is read or written.
std::expected<ExtensionsPrefs, std::string> enable_all_mcp(const std::vector<std::string>& names);

// The names of one "enable all" call: at most 2,000, each a name's length at most.
std::expected<void, std::string> check_enable_all_names(const std::vector<std::string>& names);

}  // namespace vorrel::extensions
