/*
 * Finds the MCP servers that the agent would know and gives them as one list. list_mcp_servers
 * looks in the cache first, then asks the CLI, then reads the configuration files, then asks the
 * CLI for an inspection, going on only while the list is empty. Servers from plugins are added
 * last, and the result is stored under the key computed at the start. The parsers for the two CLI
 * answers work on JSON alone and skip entries without a name.
 */
#include "extensions/mcp_discovery.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/json.hpp"
#include "core/record_json.hpp"
#include "core/text.hpp"
#include "extensions/mcp_cache.hpp"
#include "extensions/mcp_files.hpp"
#include "extensions/mcp_plugins.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::extensions {

namespace fs = std::filesystem;

namespace {

using core::text::trim_unicode;
using nlohmann::json;

// Holds for one run; a listing that falls through to the inspection can make two, about 16 seconds
// in all.
constexpr std::uint64_t kCliLimitSecs = 8;

using files::mtime_ms;
using files::read_text;

// One CLI run in the project folder: its JSON answer, or nothing for any failure.
std::optional<json> cli_json(std::vector<std::string> args,
                             const std::optional<std::string>& project_dir) {
  const auto probe = cli_probe::resolve_cli(store::load_settings().manual_cli_path);
  if (!probe.found || !probe.path) return std::nullopt;
  // The spec for the list call is only a base: its args are replaced, so list and inspect share
  // the rest of its setup.
  auto spec = cli_exec::mcp_list_json_spec(*probe.path, std::nullopt);
  spec.args = std::move(args);
  if (project_dir) spec.cwd = fs::path(*project_dir);
  auto ran = cli_exec::run_spec_with_timeout(spec, kCliLimitSecs);
  // Output of a run that ended in failure is dropped, even if it would parse.
  if (!ran || !ran->success) return std::nullopt;
  auto parsed = core::json::parse(ran->stdout_text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

McpServerEntry entry_from_list_element(const json& e, std::string name) {
  McpServerEntry out;
  out.name = std::move(name);
  out.command = core::json::get_string(e, "command");
  // An empty array gives an empty list, a missing one gives none. Elements that are not text are
  // skipped: ["-y", 3] becomes ["-y"].
  if (const auto* args = core::json::member(e, "args"); args && args->is_array()) {
    out.args.emplace();
    for (const auto& a : *args)
      if (a.is_string()) out.args->push_back(a.get<std::string>());
  }
  out.env = json_object_as_text_map(core::json::member(e, "env"));
  out.url = core::json::get_string(e, "url");
  out.headers = json_object_as_text_map(core::json::member(e, "headers"));
  out.transport = core::json::get_string(e, "transport");
  // A transport that is not stated is derived, url before command; with neither it stays unset.
  if (!out.transport) {
    if (out.url)
      out.transport = "http";
    else if (out.command)
      out.transport = "stdio";
  }
  if (const auto* enabled = core::json::member(e, "enabled"); enabled && enabled->is_boolean())
    out.enabled = enabled->get<bool>();
  out.scope = core::json::get_string(e, "scope");
  return out;
}

}  // namespace

// Other values become their JSON text and null is left out: {"PORT": 8080, "X": null} gives only
// PORT = "8080". A map left empty counts as none.
std::optional<std::map<std::string, std::string>> json_object_as_text_map(const json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : value->items()) {
    if (v.is_null()) continue;
    out[k] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Takes a bare array, or an object with an array under servers or else mcpServers. No value means
// an unknown shape, whereas an empty list is a valid answer without servers.
std::optional<std::vector<McpServerEntry>> servers_from_mcp_list(const json& answer) {
  const json* list = nullptr;
  if (answer.is_array()) {
    list = &answer;
  } else if (answer.is_object()) {
    if (const auto* s = core::json::member(answer, "servers"); s && s->is_array())
      list = s;
    else if (const auto* m = core::json::member(answer, "mcpServers"); m && m->is_array())
      list = m;
  }
  if (!list) return std::nullopt;
  std::vector<McpServerEntry> out;
  for (const auto& e : *list) {
    auto name = core::json::get_string(e, "name");
    if (!name) continue;
    const auto trimmed = trim_unicode(*name);
    if (trimmed.empty()) continue;
    out.push_back(entry_from_list_element(e, std::string(trimmed)));
  }
  return out;
}

std::vector<McpServerEntry> servers_from_inspection(const json& answer) {
  const json* list = core::json::member(answer, "mcpServers");
  // mcp is tried only when mcpServers is absent; an mcpServers that is not an array gives an empty
  // list.
  if (!list) list = core::json::member(answer, "mcp");
  if (!list || !list->is_array()) return {};
  std::vector<McpServerEntry> out;
  for (const auto& e : *list) {
    auto name = core::json::get_string(e, "name");
    if (!name || trim_unicode(*name).empty()) continue;
    McpServerEntry entry;
    entry.name = std::string(trim_unicode(*name));
    if (auto t = core::json::get_string(e, "transport"))
      entry.transport = core::text::ascii_lower(*t);
    std::optional<std::string> target;
    if (auto t = core::json::get_string(e, "target"); t && !trim_unicode(*t).empty())
      target = std::string(trim_unicode(*t));
    if (target) {
      // The inspection has one target field for both kinds. A stated sse or http makes it a url
      // whatever it looks like; otherwise its prefix decides, so "npx" becomes a command.
      const bool remote_kind = entry.transport == "sse" || entry.transport == "http";
      if (remote_kind || target->starts_with("http://") || target->starts_with("https://"))
        entry.url = target;
      else
        entry.command = target;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The user's file is read first and the agent home's second, so on equal names the latter replaces
// the whole entry, with no merging of fields. The map also puts the result in order of name.
std::vector<McpServerEntry> config_mcp_servers(std::string_view session_data_mode) {
  const auto user = user_config_toml_path();
  const auto home = store::agent_home_dir(session_data_mode) / "config.toml";
  std::map<std::string, McpServerEntry> by_name;
  if (auto text = read_text(user))
    for (auto& e : parse_mcp_servers_toml(*text)) by_name[e.name] = std::move(e);
  if (home != user)
    if (auto text = read_text(home))
      for (auto& e : parse_mcp_servers_toml(*text)) by_name[e.name] = std::move(e);
  std::vector<McpServerEntry> out;
  for (auto& [name, e] : by_name) out.push_back(std::move(e));
  return out;
}

// Listed servers win over plugin servers of the same name, and among plugins the first one found
// wins, as insert reports false for a name already taken.
std::vector<McpServerEntry> append_plugin_mcp_servers(std::vector<McpServerEntry> servers) {
  std::set<std::string> taken;
  for (const auto& s : servers) taken.insert(s.name);
  for (auto& p : scan_plugin_mcp_servers())
    if (taken.insert(p.name).second) servers.push_back(std::move(p));
  return servers;
}

std::vector<McpServerEntry> list_mcp_servers(const std::optional<std::string>& project_dir) {
  const auto mode = store::load_settings().session_data_mode;
  const auto home = store::agent_home_dir(mode) / "config.toml";
  // Taken before anything is read, so the list is stored under the file times from before the
  // work, and an edit made meanwhile gives the next call a newer key.
  const McpCacheKey key{std::max(mtime_ms(home), mtime_ms(user_config_toml_path())), home};
  if (auto cached = cached_mcp_servers(key)) return std::move(*cached);
  std::optional<std::string> dir;
  if (project_dir && !trim_unicode(*project_dir).empty())
    dir = std::string(trim_unicode(*project_dir));
  std::vector<McpServerEntry> servers;
  // A failed run, an unknown shape and an empty answer all end as an empty list, which opens the
  // way to the next source.
  if (auto answer = cli_json({"mcp", "list", "--json"}, dir))
    servers = servers_from_mcp_list(*answer).value_or(std::vector<McpServerEntry>{});
  if (servers.empty()) servers = config_mcp_servers(mode);
  if (servers.empty())
    if (auto answer = cli_json({"inspect", "--json"}, dir))
      servers = servers_from_inspection(*answer);
  // Added after the fallbacks, because a plugin server in the list would make it non-empty and
  // keep the configuration files from being read.
  servers = append_plugin_mcp_servers(std::move(servers));
  store_mcp_servers(key, servers);
  return servers;
}

// Gives the bare host in lower case: after the scheme, u@Host:8443/mcp becomes host. Without an
// http or https scheme, or with nothing left as host, there is no value.
std::optional<std::string> mcp_url_host(std::string_view url) {
  auto t = trim_unicode(url);
  if (t.size() > 7 && t.starts_with("https://"))
    t.remove_prefix(8);
  else if (t.starts_with("http://"))
    t.remove_prefix(7);
  else
    return std::nullopt;
  // The path has to be cut off before the search for @ and the colon, since both may also occur in
  // a path or query. With none of the three marks the whole rest is taken.
  const auto end = t.find_first_of("#/?");
  auto authority = trim_unicode(t.substr(0, end));
  // The last @ ends the user part, which goes before the port is cut, as a user:password pair has
  // a colon of its own.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (const auto colon = authority.find(':'); colon != std::string_view::npos)
    authority = authority.substr(0, colon);
  authority = trim_unicode(authority);
  if (authority.empty()) return std::nullopt;
  return core::text::ascii_lower(authority);
}

}  // namespace vorrel::extensions
