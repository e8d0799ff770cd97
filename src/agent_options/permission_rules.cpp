#include "agent_options/permission_rules.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "agent_cli/agent_home_config.hpp"
#include "agent_options/config_frame.hpp"
#include "agent_options/option_sync.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"

namespace vorrel::permission_rules {

namespace fs = std::filesystem;

namespace {

struct Brackets {
  bool open = false;   // an unquoted "["
  bool close = false;  // an unquoted "]" after it (or anywhere, for a continuation line)
};

// Brackets outside quoted strings, so that a rule holding "[" or "]" is never taken for the
// array's own bracket.
Brackets scan_brackets(std::string_view text) {
  Brackets b;
  char quote = 0;
  bool escape = false;
  for (char c : text) {
    if (quote) {
      if (escape)
        escape = false;
      else if (c == '\\')
        escape = true;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'')
      quote = c;
    else if (c == '[')
      b.open = true;
    else if (c == ']')
      b.close = true;
    else if (c == '#')
      break;
  }
  return b;
}

bool opens_multiline(std::string_view value) {
  const auto b = scan_brackets(value);
  return b.open && !b.close;
}

constexpr std::string_view kUnclosedList =
    "config.toml: a rule list of [permission] has no closing \"]\" before the next table; "
    "nothing was written";

bool is_rule_key(std::string_view key) {
  return key == "allow" || key == "deny" || key == "ask";
}

std::expected<std::string, std::string> read_text(const fs::path& path, bool& exists) {
  std::error_code ec;
  exists = fs::is_regular_file(path, ec);
  if (!exists) return std::string();
  auto read = core::fs::read_file(path);
  if (!read)
    return std::unexpected("read config: " + path.string() + ": " +
                           core::fs::error_text(read.error()));
  auto text = std::move(*read);
  if (!core::text::is_valid_utf8(text))
    return std::unexpected("read config: stream did not contain valid UTF-8");
  return text;
}

core::records::PermissionRulesView view(const PermissionRules& r, const fs::path& path,
                                        const std::string& mode, bool exists) {
  core::records::PermissionRulesView v{r};
  v.config_path = core::text::lossy_utf8(path.string());
  v.session_data_mode = mode;
  v.file_exists = exists;
  return v;
}

std::string trim_u(std::string_view s) {
  return std::string(core::text::trim_unicode(s));
}

}  // namespace

std::vector<std::string> normalize_rule_list(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& entry : list) {
    const auto t = core::text::trim_unicode(entry);
    if (t.empty() || !seen.insert(t).second) continue;
    out.emplace_back(t);
  }
  return out;
}

std::optional<std::vector<std::string>> parse_rule_array(std::string_view raw) {
  const auto text = core::text::trim_unicode(raw);
  const auto first = text.find('[');
  const auto last = text.rfind(']');
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first)
    return std::nullopt;
  // Each element is read as TOML reads it: escapes in a basic string, none in a literal one.
  const auto body = text.substr(first + 1, last - first - 1);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char quote = body[i];
    if (quote != '"' && quote != '\'') continue;
    std::size_t end = i + 1;
    while (end < body.size() && body[end] != quote)
      end += quote == '"' && body[end] == '\\' ? 2 : 1;
    if (end >= body.size()) break;
    out.push_back(agent_home_config::read_string_value(body.substr(i, end - i + 1)));
    i = end;
  }
  return out;
}

std::string render_rule_array(std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return std::string(key) + " = []";
  std::string out = std::string(key) + " = [\n";
  for (const auto& rule : list) out += "    " + agent_home_config::quote_basic_string(rule) + ",\n";
  return out + "]";
}

void set_rule_list(PermissionRules& rules, std::string_view key, std::vector<std::string> list) {
  if (key == "allow")
    rules.allow = std::move(list);
  else if (key == "deny")
    rules.deny = std::move(list);
  else if (key == "ask")
    rules.ask = std::move(list);
}

namespace {

PermissionRules read_rules(std::string_view text) {
  PermissionRules rules;
  std::optional<std::string> pending_key;
  std::string buffer;
  bool inside = false;
  for (const auto& raw : agent_home_config::config_lines(text)) {
    const auto line = trim_u(raw);
    // A list still open at the next table header never closed: the header starts that table.
    if (pending_key && agent_home_config::parse_table_header(line)) pending_key.reset();
    if (pending_key) {
      buffer += " " + line;
      if (scan_brackets(line).close) {
        if (auto list = parse_rule_array(buffer)) set_rule_list(rules, *pending_key, *list);
        pending_key.reset();
      }
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[') {
      inside = line == "[permission]";
      continue;
    }
    if (!inside || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const auto key = trim_u(std::string_view(line).substr(0, eq));
    const auto value = trim_u(std::string_view(line).substr(eq + 1));
    if (!is_rule_key(key)) continue;
    if (opens_multiline(value)) {
      pending_key = key;
      buffer = value;
    } else if (auto list = parse_rule_array(value)) {
      set_rule_list(rules, key, *list);
    }
  }
  return {normalize_rule_list(rules.allow), normalize_rule_list(rules.deny),
          normalize_rule_list(rules.ask)};
}

}  // namespace

std::expected<std::string, std::string> patch_rules_text(std::string_view text,
                                                         const PermissionRules& given) {
  const PermissionRules r{normalize_rule_list(given.allow), normalize_rule_list(given.deny),
                          normalize_rule_list(given.ask)};
  const std::string assignments[] = {render_rule_array("deny", r.deny),
                                     render_rule_array("ask", r.ask),
                                     render_rule_array("allow", r.allow)};
  std::vector<std::string> out;
  bool skipping = false, inside = false, written = false, seen = false;
  auto write = [&] {
    for (const auto& a : assignments) out.push_back(a);
    written = true;
  };
  for (const auto& raw : agent_home_config::config_lines(text)) {
    const auto line = trim_u(raw);
    if (skipping) {
      // The old list ends before the next table: a header here means it never closed, and
      // guessing its end could move another table's keys into this one.
      if (agent_home_config::parse_table_header(line))
        return std::unexpected(std::string(kUnclosedList));
      if (scan_brackets(line).close) skipping = false;
      continue;
    }
    if (auto header = agent_home_config::parse_table_header(line)) {
      if (inside && !written) write();
      inside = header->kind == agent_home_config::HeaderKind::Table && header->name == "permission";
      if (inside) {
        seen = true;
        written = false;
      }
      out.push_back(raw);
      continue;
    }
    if (!inside) {
      out.push_back(raw);
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos || !is_rule_key(trim_u(std::string_view(line).substr(0, eq)))) {
      out.push_back(raw);
      continue;
    }
    if (opens_multiline(trim_u(std::string_view(line).substr(eq + 1)))) skipping = true;
  }
  if (skipping) return std::unexpected(std::string(kUnclosedList));
  if (inside && !written) write();
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '\n';
    joined += out[i];
  }
  if (seen) {
    if (text.empty() || text.back() == '\n') {
      if (joined.empty() || joined.back() != '\n') joined += '\n';
    } else {
      while (!joined.empty() && joined.back() == '\n') joined.pop_back();
    }
    return joined;
  }
  const std::string block =
      "[permission]\n" + assignments[0] + "\n" + assignments[1] + "\n" + assignments[2] + "\n";
  while (!joined.empty() && core::text::is_unicode_space(static_cast<unsigned char>(joined.back())))
    joined.pop_back();
  return joined.empty() ? block : joined + "\n\n" + block;
}

std::expected<core::records::PermissionRulesView, std::string> load_view() {
  const auto mode = store::load_settings().session_data_mode;
  const auto path = config_view_frame::agent_config_toml_path(mode);
  bool exists = false;
  auto text = read_text(path, exists);
  if (!text) return std::unexpected(text.error());
  return view(read_rules(*text), path, mode, exists);
}

std::expected<core::records::PermissionRulesView, std::string> save_rules(
    const PermissionRules& rules) {
  for (const auto& [key, list] : {std::pair{"allow", &rules.allow}, std::pair{"deny", &rules.deny},
                                  std::pair{"ask", &rules.ask}})
    if (auto ok = core::limits::check_list(key, *list, core::limits::kMaxNameBytes); !ok)
      return std::unexpected(ok.error());
  const auto mode = store::load_settings().session_data_mode;
  const auto path = config_view_frame::agent_config_toml_path(mode);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("create config dir: " + ec.message());
  }
  // A text that cannot be patched is written back as it was read, and the save fails.
  std::optional<std::string> refused;
  auto written = agent_options::rewrite_config(path, [&](std::string text) {
    auto patched = patch_rules_text(text, rules);
    if (patched) return std::move(*patched);
    refused = patched.error();
    return text;
  });
  if (!written) return std::unexpected(written.error());
  if (refused) return std::unexpected(*refused);
  const PermissionRules saved{normalize_rule_list(rules.allow), normalize_rule_list(rules.deny),
                              normalize_rule_list(rules.ask)};
  logging::info(
      "vorrel_app_lib::permission_rules", "permission_rules: saved compact rules",
      {logging::field("allow", saved.allow.size()), logging::field("deny", saved.deny.size()),
       logging::field("ask", saved.ask.size()), logging::field("path", path.string())});
  return view(saved, path, mode, true);
}

}  // namespace vorrel::permission_rules
