#include "extensions/mcp_plugins.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "extensions/mcp_files.hpp"
#include "platform/paths.hpp"

namespace vorrel::extensions {

namespace fs = std::filesystem;

namespace {

using core::text::trim_unicode;

using files::read_json;
using files::read_text;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string expand_root(std::string text, const std::string& root) {
  text = replace_all(std::move(text), "${CLAUDE_PLUGIN_ROOT}", root);
  return replace_all(std::move(text), "${VORREL_PLUGIN_ROOT}", root);
}

std::optional<std::map<std::string, std::string>> string_values(const nlohmann::json& object,
                                                                std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : it->items())
    if (v.is_string()) out[k] = v.get<std::string>();
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> trimmed_string(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto t = trim_unicode(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The node program on this machine's search path, else the name as written.
std::string resolve_node(const std::string& command) {
  const char* path = std::getenv("PATH");
  const std::string search = path ? path : "";
  for (const char* name : {"node", "nodejs"})
    if (auto found = core::process::find_program(name, search)) return found->string();
  return command;
}

std::string plain_last_name(const fs::path& path) {
  const auto name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !core::text::is_valid_utf8(name)) return {};
  return name;
}

struct ScanState {
  std::set<std::string> enabled;
  std::set<std::string> disabled;
  std::set<std::string> taken;
  std::vector<McpServerEntry> out;
};

void load_plugin_mcp_servers(const fs::path& folder, const std::string& plugin_name,
                             ScanState& state) {
  const auto folder_name = plain_last_name(folder);
  if (plugin_name_listed(state.disabled, plugin_name) ||
      plugin_name_listed(state.disabled, folder_name))
    return;
  if (state.enabled.empty()) return;
  if (!plugin_name_listed(state.enabled, plugin_name) &&
      !plugin_name_listed(state.enabled, folder_name))
    return;
  const auto file = read_json(folder / ".mcp.json");
  if (!file || !file->is_object()) return;
  const auto servers = file->find("mcpServers");
  if (servers == file->end()) return;
  const auto root = core::text::lossy_utf8(folder.string());
  auto add = [&](std::string_view name, const nlohmann::json& server) {
    auto entry = build_plugin_mcp_entry(name, server, root, plugin_name);
    if (entry && state.taken.insert(entry->name).second) state.out.push_back(std::move(*entry));
  };
  if (servers->is_array()) {
    for (const auto& server : *servers) {
      const auto name = server.is_object() ? trimmed_string(server, "name") : std::nullopt;
      if (name) add(*name, server);
    }
  } else if (servers->is_object()) {
    for (const auto& [name, server] : servers->items()) add(name, server);  // key order
  }
}

std::string manifest_name(const fs::path& folder) {
  for (const char* candidate : {".vorrel-plugin/plugin.json", ".codex-plugin/plugin.json",
                                ".claude-plugin/plugin.json", "plugin.json"}) {
    auto manifest = read_json(folder / candidate);
    if (!manifest) continue;
    if (manifest->is_object())
      if (auto name = trimmed_string(*manifest, "name")) return *name;
    break;
  }
  return folder.filename().string();
}

void scan_registry(const fs::path& home, ScanState& state) {
  const auto registry = read_json(home / "installed-plugins" / "registry.json");
  if (!registry || !registry->is_object()) return;
  const auto repos = registry->find("repos");
  if (repos == registry->end()) return;
  if (!repos->is_object()) return;
  for (const auto& [repo_name, repo] : repos->items()) {
    if (!repo.is_object()) continue;
    const auto path = trimmed_string(repo, "path");
    if (!path) continue;
    const auto plugins = repo.find("plugins");
    if (plugins == repo.end() || !plugins->is_object() || plugins->empty()) {
      load_plugin_mcp_servers(fs::path(*path), repo_name, state);
      continue;
    }
    for (const auto& [plugin_name, plugin] : plugins->items()) {
      fs::path folder(*path);
      if (plugin.is_object())
        if (auto subdir = trimmed_string(plugin, "subdir")) folder /= *subdir;
      load_plugin_mcp_servers(folder, plugin_name, state);
    }
  }
}

void scan_folder(const fs::path& dir, ScanState& state) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& item : it) {
    std::error_code type_ec;
    if (!fs::is_directory(item.path(), type_ec)) continue;
    const auto name = item.path().filename().string();
    if (!core::text::is_valid_utf8(name) || name == "registry.json") continue;
    load_plugin_mcp_servers(item.path(), manifest_name(item.path()), state);
  }
}

}  // namespace

void parse_quoted_names(std::string_view list_text, std::set<std::string>& names) {
  char quote = 0;
  std::string item;
  auto flush = [&] {
    const auto t = trim_unicode(item);
    if (!t.empty()) names.insert(std::string(t));
    item.clear();
  };
  for (std::size_t i = 0; i < list_text.size(); ++i) {
    const char c = list_text[i];
    if (!quote) {
      if (c == '"' || c == '\'') quote = c;
    } else if (c == '\\') {
      if (i + 1 < list_text.size()) item += list_text[++i];
    } else if (c == quote) {
      flush();
      quote = 0;
    } else {
      item += c;
    }
  }
  if (quote) flush();
}

std::set<std::string> read_plugin_name_list(std::string_view config_text, std::string_view key) {
  std::set<std::string> names;
  bool inside = false;
  std::optional<std::string> open_list;
  for (auto raw : core::text::split_lines(config_text)) {
    const auto line = trim_unicode(raw);
    if (open_list) {
      if (line.starts_with('[')) return names;
      (*open_list += ' ') += line;
      if (line.find(']') != std::string_view::npos) {
        parse_quoted_names(*open_list, names);
        open_list.reset();
      }
      continue;
    }
    if (line.starts_with('[')) {
      inside = line == "[plugins]";
      continue;
    }
    if (!inside || !line.starts_with(key)) continue;
    const auto rest = trim_unicode(line.substr(key.size()));
    if (!rest.starts_with('=')) continue;
    const auto value = trim_unicode(rest.substr(1));
    const bool opens = value.find('[') != std::string_view::npos;
    if (opens && value.find(']') != std::string_view::npos)
      parse_quoted_names(value, names);
    else if (opens)
      open_list = std::string(value);
  }
  return names;
}

bool plugin_name_listed(const std::set<std::string>& names, std::string_view candidate) {
  const auto c = trim_unicode(candidate);
  if (c.empty()) return false;
  for (const auto& raw : names) {
    const auto item = trim_unicode(raw);
    if (item.empty()) continue;
    if (core::text::iequals_ascii(item, c)) return true;
    if (item.size() > c.size() && item.ends_with(c) && item[item.size() - c.size() - 1] == '/')
      return true;
    if (c.size() > item.size() && c.ends_with(item) && c[c.size() - item.size() - 1] == '/')
      return true;
  }
  return false;
}

std::optional<McpServerEntry> build_plugin_mcp_entry(std::string_view server_name,
                                                     const nlohmann::json& server,
                                                     const std::string& plugin_root,
                                                     const std::string& plugin_name) {
  const auto name = trim_unicode(server_name);
  if (name.empty() || !server.is_object()) return std::nullopt;
  McpServerEntry e;
  e.name = std::string(name);
  if (auto command = trimmed_string(server, "command")) {
    auto expanded = std::string(trim_unicode(expand_root(*command, plugin_root)));
    if (expanded == "node" || expanded == "nodejs") expanded = resolve_node(expanded);
    e.command = std::move(expanded);
  }
  if (const auto args = server.find("args"); args != server.end() && args->is_array()) {
    e.args.emplace();
    for (const auto& a : *args)
      if (a.is_string()) e.args->push_back(expand_root(a.get<std::string>(), plugin_root));
  }
  if (auto url = trimmed_string(server, "url")) e.url = expand_root(*url, plugin_root);
  auto env = string_values(server, "env").value_or(std::map<std::string, std::string>{});
  env.try_emplace("CLAUDE_PLUGIN_ROOT", plugin_root);
  env.try_emplace("VORREL_PLUGIN_ROOT", plugin_root);
  e.env = std::move(env);
  e.headers = string_values(server, "headers");
  if (auto transport = trimmed_string(server, "transport"))
    e.transport = core::text::ascii_lower(*transport);
  else
    e.transport = e.url ? "http" : "stdio";
  if (const auto enabled = server.find("enabled"); enabled != server.end() && enabled->is_boolean())
    e.enabled = enabled->get<bool>();
  e.scope = "plugin:" + plugin_name;
  if (!e.command && !e.url) return std::nullopt;
  return e;
}

std::vector<McpServerEntry> scan_plugin_mcp_servers() {
  const auto home = platform::paths::home_dir() / ".vorrel";
  ScanState state;
  const auto config = read_text(home / "config.toml").value_or("");
  state.enabled = read_plugin_name_list(config, "enabled");
  state.disabled = read_plugin_name_list(config, "disabled");
  scan_registry(home, state);
  scan_folder(home / "installed-plugins", state);
  scan_folder(home / "plugins", state);
  return std::move(state.out);
}

}  // namespace vorrel::extensions
