#include "extensions/mcp_flags.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "agent_cli/agent_home_config.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "extensions/mcp_tables.hpp"
#include "providers/route.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"

namespace vorrel::extensions {

namespace {

std::optional<std::map<std::string, bool>> switch_map(const core::json::Json& v) {
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, bool> out;
  for (const auto& [name, flag] : v.items()) {
    if (!flag.is_boolean()) return std::nullopt;
    out[name] = flag.get<bool>();
  }
  return out;
}

std::optional<ExtensionsPrefs> read_prefs(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = core::json::parse(buffer.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ExtensionsPrefs prefs;
  for (auto [key, field] : {std::pair{"mcp", &prefs.mcp}, std::pair{"skills", &prefs.skills}}) {
    if (!parsed->contains(key)) continue;
    auto map = switch_map(parsed->at(key));
    if (!map) return std::nullopt;
    *field = std::move(*map);
  }
  if (auto d = parsed->find("discoverExternalSkills"); d != parsed->end() && !d->is_null()) {
    if (!d->is_boolean()) return std::nullopt;
    prefs.discover_external_skills = d->get<bool>();
  }
  return prefs;
}

}  // namespace

ExtensionsPrefs load_prefs() {
  return read_prefs(store::app_data_root() / "extensions.json").value_or(ExtensionsPrefs{});
}

bool is_enabled(const std::map<std::string, bool>& switches, std::string_view name) {
  const auto trimmed = core::text::trim_unicode(name);
  if (trimmed.empty()) return false;
  auto it = switches.find(std::string(trimmed));
  return it == switches.end() || it->second;
}

bool official_aux_inject_ready() {
  if (!store::load_settings().official_aux_inject) return false;
  if (!providers::active_custom_provider_id()) return false;
  if (cli_probe::cli_auth_file_exists()) return true;
  const auto secrets = store::read_secrets_file();
  return (secrets.official_api_key && !secrets.official_api_key->empty()) ||
         secrets.keychain_has_official;
}

std::expected<void, std::string> sync_agent_home_mcp_enabled_flags(std::string_view mode) {
  if (mode == "shared") return {};
  const bool solo =
      official_aux_inject_ready() && !store::load_settings().official_aux_with_user_mcp;
  const auto prefs = load_prefs();
  (void)store::ensure_data_dirs();
  const auto path = agent_home_config::app_agent_home_config_path();
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto changed = agent_home_config::edit_config_file(path, [&](std::string text) {
    if (core::text::trim_unicode(text).empty()) return text;
    for (const auto& entry : parse_mcp_servers_toml(text)) {
      const bool official = entry.name == kOfficialAuxServer;
      const bool on = solo ? official : official || is_enabled(prefs.mcp, entry.name);
      text = set_mcp_enabled_toml(text, entry.name, on);
    }
    return text;
  });
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return {};
  logging::info("official_aux", "synced agent-home MCP enabled flags for official-aux inject",
                {logging::field("solo_inject", solo)});
  return {};
}

}  // namespace vorrel::extensions
