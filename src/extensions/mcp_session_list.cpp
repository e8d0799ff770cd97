#include "extensions/mcp_session_list.hpp"

#include <chrono>
#include <cstdlib>

#include "agent_cli/cli_probe.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "extensions/mcp_auth.hpp"
#include "extensions/mcp_discovery.hpp"
#include "extensions/mcp_files.hpp"
#include "extensions/mcp_flags.hpp"
#include "mcp_oauth/credentials.hpp"
#include "models/official_home.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"

namespace vorrel::extensions {

namespace {

using core::text::trim_unicode;
using nlohmann::json;

using files::kInjectTarget;
using files::kOfficialTarget;

std::uint64_t now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool official_credentials_exist() {
  if (cli_probe::cli_auth_file_exists()) return true;
  const auto secrets = store::read_secrets_file();
  return (secrets.official_api_key && !secrets.official_api_key->empty()) ||
         secrets.keychain_has_official;
}

std::string node_program() {
  const char* path = std::getenv("PATH");
  const std::string search = path ? path : "";
  for (const char* name : {"node", "nodejs"})
    if (auto found = core::process::find_program(name, search)) return found->string();
  return "node";
}

std::expected<json, std::string> official_aux_element() {
  if (!official_credentials_exist()) return std::unexpected("official aux credentials missing");
  auto home = official_aux::prepare_home();
  if (!home) return std::unexpected("ensure official aux home failed");
  auto script = official_aux::write_mcp_script(*home);
  if (!script) return std::unexpected("write official-aux mcp script failed");
  const auto probe = cli_probe::resolve_cli(store::load_settings().manual_cli_path);
  if (!probe.path || trim_unicode(*probe.path).empty())
    return std::unexpected("vorrel CLI path missing");
  const auto home_text = home->string();
  return json{
      {"name", kOfficialAuxServer},
      {"command", node_program()},
      {"args", json::array({script->string()})},
      {"env", json::array({{{"name", "OFFICIAL_AUX_HOME"}, {"value", home_text}},
                           {{"name", "OFFICIAL_AUX_MODEL"}, {"value", product::kDefaultModel}},
                           {{"name", "OFFICIAL_AUX_CLI"}, {"value", *probe.path}},
                           {{"name", "VORREL_HOME"}, {"value", home_text}}})}};
}

}  // namespace

json name_value_pairs(const std::optional<std::map<std::string, std::string>>& map) {
  auto out = json::array();
  if (!map) return out;
  for (const auto& [name, value] : *map) out.push_back({{"name", name}, {"value", value}});
  return out;
}

std::optional<json> build_session_mcp_entry(const McpServerEntry& entry, std::uint64_t now,
                                            bool refresh_tokens) {
  if (refresh_tokens && mcp_server_needs_auth(entry))
    (void)mcp_oauth::refresh_token_if_needed(entry.name, false);
  const bool remote = entry.url && !trim_unicode(*entry.url).empty();
  GateVerdict verdict;
  if (remote) {
    verdict = session_mcp_auth_gate(entry, now);
    if (verdict.decision != InjectDecision::Usable) return std::nullopt;
  }
  const std::string name(trim_unicode(entry.name));
  if (name.empty()) return std::nullopt;
  if (!remote) {
    if (!entry.command || trim_unicode(*entry.command).empty()) return std::nullopt;
    return json{{"name", name},
                {"command", std::string(trim_unicode(*entry.command))},
                {"args", entry.args ? json(*entry.args) : json::array()},
                {"env", name_value_pairs(entry.env)}};
  }
  const auto transport = core::text::ascii_lower(trim_unicode(entry.transport.value_or("")));
  json element{{"type", transport == "sse" ? "sse" : "http"},
               {"name", name},
               {"url", std::string(trim_unicode(*entry.url))},
               {"headers", name_value_pairs(entry.headers)}};
  if (verdict.token) apply_bearer_header(element, *verdict.token);
  return element;
}

json build_session_mcp_servers(const std::string& project_dir, bool refresh_tokens,
                               bool direct_read) {
  const bool ready = official_aux_inject_ready();
  const auto settings = store::load_settings();
  const bool with_user = ready ? settings.official_aux_with_user_mcp : true;
  auto list = json::array();
  if (with_user) {
    const auto prefs = load_prefs();
    auto servers = direct_read
                       ? append_plugin_mcp_servers(config_mcp_servers(settings.session_data_mode))
                       : list_mcp_servers(project_dir);
    std::erase_if(servers, [&](const McpServerEntry& e) { return !is_enabled(prefs.mcp, e.name); });
    if (refresh_tokens) refresh_session_mcp_tokens(servers);
    const auto now = now_secs();
    for (const auto& entry : servers)
      if (auto element = build_session_mcp_entry(entry, now, refresh_tokens))
        if (!((*element)["name"] == kOfficialAuxServer)) list.push_back(std::move(*element));
  }
  if (!ready) return list;
  auto official = official_aux_element();
  if (!official) {
    logging::warn(kOfficialTarget,
                  "official-aux inject is on but MCP entry is missing — Agora/Canvas will not be "
                  "official-aux",
                  {logging::field("reason", official.error())});
    return list;
  }
  logging::info(kOfficialTarget, "injecting official-aux MCP first (custom main only)",
                {logging::field("with_user_mcp", with_user)});
  list.insert(list.begin(), std::move(*official));
  return list;
}

json connect_mcp_servers_task(std::string project_dir) {
  const auto started = std::chrono::steady_clock::now();
  try {
    auto list = build_session_mcp_servers(project_dir, false, true);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    logging::info(kInjectTarget, "connect mcpServers built (no oauth network)",
                  {logging::field("count", list.size()),
                   logging::field("elapsed_ms", static_cast<std::uint64_t>(elapsed))});
    return list;
  } catch (...) {
    logging::warn(kInjectTarget,
                  "connect mcpServers panicked — injecting empty list (ACP proceeds)");
    return json::array();
  }
}

}  // namespace vorrel::extensions
