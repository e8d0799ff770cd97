#include "extensions/mcp_tables.hpp"

#include "agent_cli/agent_home_config.hpp"
#include "core/text.hpp"
#include "extensions/mcp_files.hpp"
#include "platform/paths.hpp"
#include "store/data_root.hpp"

namespace vorrel::extensions {

namespace {

using core::text::trim_unicode;

bool header_like(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// A quoted value as the string it holds (a basic string's escapes decoded); a bare one without
// its trailing commas; none for an empty value, an array or an inline table.
std::optional<std::string> string_value(std::string_view raw) {
  auto v = trim_unicode(raw);
  if (!v.empty() && (v.front() == '"' || v.front() == '\''))
    return agent_home_config::read_string_value(v);
  if (v.empty() || v.front() == '[' || v.front() == '{') return std::nullopt;
  while (!v.empty() && v.back() == ',') v.remove_suffix(1);
  return std::string(v);
}

bool closed_array(std::string_view s) {
  const auto open = s.find('[');
  if (open == std::string_view::npos) return false;
  char quote = 0;
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ']') {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string>> string_array(std::string_view raw) {
  const auto v = trim_unicode(raw);
  const auto open = v.find('[');
  if (open == std::string_view::npos || open + 1 >= v.size()) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = open + 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == ']') return out;
    if (c != '"' && c != '\'') continue;
    std::size_t end = i + 1;
    while (end < v.size() && v[end] != c) end += c == '"' && v[end] == '\\' ? 2 : 1;
    if (end >= v.size()) return std::nullopt;
    out.push_back(agent_home_config::read_string_value(v.substr(i, end - i + 1)));
    i = end;
  }
  return std::nullopt;
}

enum class Section { plain, env, headers };

// The server and section a header opens, or nothing for any other table.
std::optional<std::pair<std::string, Section>> server_header(std::string_view line) {
  const auto inner = trim_unicode(line.substr(1, line.size() - 2));
  constexpr std::string_view prefix = "mcp_servers.";
  if (inner.size() < prefix.size() || !inner.starts_with(prefix)) return std::nullopt;
  const auto rest = inner.substr(prefix.size());
  std::string_view name = rest;
  Section section = Section::plain;
  if (rest.size() > 3 && rest.ends_with(".env")) {
    name = rest.substr(0, rest.size() - 4);
    section = Section::env;
  } else if (rest.size() >= 8 && rest.ends_with(".headers")) {
    name = rest.substr(0, rest.size() - 8);
    section = Section::headers;
  }
  name = trim_unicode(name);
  if (name.empty()) return std::nullopt;
  return std::pair{std::string(name), section};
}

void read_key(McpServerEntry& e, Section section, std::string_view key, std::string_view value,
              std::optional<std::string>& pending_args) {
  if (section != Section::plain) {
    // A name as the key it is (quotes taken off), so that it is written back as that one key.
    const auto path = agent_home_config::key_path(key);
    if (auto s = string_value(value); s && path && path->size() == 1) {
      auto& map = section == Section::env ? e.env : e.headers;
      if (!map) map.emplace();
      (*map)[path->front()] = std::move(*s);
    }
    return;
  }
  if (key == "url" || key == "command") {
    if (auto s = string_value(value)) {
      (key == "url" ? e.url : e.command) = std::move(*s);
      if (!e.transport) e.transport = key == "url" ? "http" : "stdio";
    }
  } else if (key == "transport") {
    if (auto s = string_value(value)) e.transport = std::move(*s);
  } else if (key == "args") {
    if (value.find('[') != std::string_view::npos && !closed_array(value))
      pending_args = std::string(value);
    else if (auto list = string_array(value))
      e.args = std::move(*list);
  } else if (key == "enabled") {
    std::string v(trim_unicode(value));
    while (!v.empty() && v.back() == ',') v.pop_back();
    v = core::text::ascii_lower(v);
    e.enabled = v == "true"    ? std::optional(true)
                : v == "false" ? std::optional(false)
                               : std::nullopt;
  }
}

// A header-like line naming the server's table or one of its sub-tables.
bool opens_server_table(std::string_view line, std::string_view name) {
  if (!header_like(line)) return false;
  const auto inner = trim_unicode(line.substr(1, line.size() - 2));
  constexpr std::string_view prefix = "mcp_servers.";
  if (inner.size() < prefix.size() || !inner.starts_with(prefix)) return false;
  const auto rest = trim_unicode(inner.substr(prefix.size()));
  return rest == name ||
         (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '.');
}

}  // namespace

std::vector<McpServerEntry> parse_mcp_servers_toml(std::string_view text) {
  std::map<std::string, McpServerEntry> servers;
  McpServerEntry* current = nullptr;
  Section section = Section::plain;
  std::optional<std::string> pending_args;
  for (auto raw : core::text::split_lines(text)) {
    const auto line = trim_unicode(raw);
    if (pending_args) {
      const bool bare_header = header_like(line) && line.find('"') == std::string_view::npos &&
                               line.find('\'') == std::string_view::npos;
      if (bare_header) {
        pending_args.reset();
      } else {
        (*pending_args += ' ') += line;
        if (closed_array(*pending_args)) {
          if (auto list = string_array(*pending_args); list && current) current->args = *list;
          pending_args.reset();
        }
        continue;
      }
    }
    if (line.empty()) continue;
    if (header_like(line)) {
      current = nullptr;
      if (auto header = server_header(line)) {
        current = &servers[header->first];
        current->name = header->first;
        section = header->second;
      }
      continue;
    }
    if (line.starts_with('#') || !current) continue;
    const auto eq = agent_home_config::key_end(line);
    if (eq == std::string_view::npos) continue;
    const auto key = trim_unicode(line.substr(0, eq));
    if (key.empty()) continue;
    read_key(*current, section, key, trim_unicode(line.substr(eq + 1)), pending_args);
  }
  std::vector<McpServerEntry> out;
  for (auto& [name, entry] : servers)
    if (entry.command || entry.url) out.push_back(std::move(entry));
  return out;
}

std::string set_mcp_enabled_toml(std::string_view text, std::string_view name, bool enabled) {
  const auto trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::string(text);
  return agent_home_config::upsert_table_key(text, "mcp_servers." + std::string(trimmed), "enabled",
                                             enabled ? "true" : "false", false);
}

std::string remove_mcp_server_toml(std::string_view text, std::string_view name) {
  const auto trimmed = trim_unicode(name);
  if (trimmed.empty()) return std::string(text);
  std::vector<std::string_view> kept;
  bool skipping = false;
  for (auto raw : core::text::split_lines(text)) {
    const auto line = trim_unicode(raw);
    if (opens_server_table(line, trimmed)) {
      skipping = true;
      continue;
    }
    if (skipping && header_like(line)) skipping = false;
    if (!skipping) kept.push_back(raw);
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined += kept[i];
  }
  std::string out;
  bool previous_blank = false;
  for (auto line : core::text::split_lines(joined)) {
    const bool blank = trim_unicode(line).empty();
    if (blank && previous_blank) continue;
    previous_blank = blank;
    out.append(line);
    out += '\n';
  }
  if (!text.empty() && text.back() != '\n')
    while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string append_http_mcp_server_toml(
    std::string_view text, std::string_view name, std::string_view url,
    const std::optional<std::map<std::string, std::string>>& headers,
    const std::optional<std::string>& transport) {
  const auto trimmed = std::string(trim_unicode(name));
  if (trimmed.empty()) return std::string(text);
  const auto rest = remove_mcp_server_toml(text, trimmed);
  const auto base = files::trim_end(rest);
  std::string block = "[mcp_servers." + trimmed + "]\n";
  block += "url = " + agent_home_config::quote_basic_string(trim_unicode(url)) + "\n";
  block += "enabled = true\n";
  if (transport && !trim_unicode(*transport).empty())
    block += "transport = " + agent_home_config::quote_basic_string(*transport) + "\n";
  if (headers && !headers->empty()) {
    block += "\n[mcp_servers." + trimmed + ".headers]\n";
    for (const auto& [key, value] : *headers)
      block += agent_home_config::quote_key(key) + " = " +
               agent_home_config::quote_basic_string(value) + "\n";
  }
  if (base.empty()) return block;
  return std::string(base) + "\n\n" + block;
}

std::filesystem::path agent_config_toml_path(std::string_view session_data_mode) {
  if (session_data_mode == "shared")
    return store::agent_home_dir(session_data_mode) / "config.toml";
  (void)store::ensure_data_dirs();
  return agent_home_config::app_agent_home_config_path();
}

std::filesystem::path user_config_toml_path() {
  return platform::paths::home_dir() / ".vorrel" / "config.toml";
}

}  // namespace vorrel::extensions
