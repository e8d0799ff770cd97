#include "extensions/mcp_flags.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "agent_cli/agent_home_config.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "extensions/mcp_cache.hpp"
#include "extensions/mcp_config_edit.hpp"
#include "extensions/mcp_files.hpp"
#include "extensions/mcp_tables.hpp"
#include "providers/route.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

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

// One of the record's keys given twice at the top level makes the file unusable; inside a map
// the last value of a name counts.
bool repeats_a_record_key(const std::string& text) {
  bool repeated = false;
  std::set<std::string> seen;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const auto key = value.get<std::string>();
      const bool record_key = key == "mcp" || key == "skills" || key == "discoverExternalSkills";
      if (record_key && !seen.insert(key).second) repeated = true;
    }
    return true;
  };
  [[maybe_unused]] const auto walked = nlohmann::json::parse(text, watch, false);
  return repeated;
}

// The record a file's text holds; nothing when it holds none.
std::optional<ExtensionsPrefs> prefs_of(const std::string& text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return std::nullopt;
  // The record may also be written as an array of its fields in order.
  const core::json::Json* mcp = nullptr;
  const core::json::Json* skills = nullptr;
  const core::json::Json* discover = nullptr;
  if (parsed->is_object()) {
    if (repeats_a_record_key(text)) return std::nullopt;
    auto member = [&](const char* key) -> const core::json::Json* {
      auto it = parsed->find(key);
      return it == parsed->end() ? nullptr : &*it;
    };
    mcp = member("mcp");
    skills = member("skills");
    discover = member("discoverExternalSkills");
  } else if (parsed->is_array() && parsed->size() <= 3) {
    const auto n = parsed->size();
    if (n > 0) mcp = &(*parsed)[0];
    if (n > 1) skills = &(*parsed)[1];
    if (n > 2) discover = &(*parsed)[2];
  } else {
    return std::nullopt;
  }
  ExtensionsPrefs prefs;
  for (auto [value, field] : {std::pair{mcp, &prefs.mcp}, std::pair{skills, &prefs.skills}}) {
    if (!value) continue;
    auto map = switch_map(*value);
    if (!map) return std::nullopt;
    *field = std::move(*map);
  }
  if (discover && !discover->is_null()) {
    if (!discover->is_boolean()) return std::nullopt;
    prefs.discover_external_skills = discover->get<bool>();
  }
  return prefs;
}

std::optional<ExtensionsPrefs> read_prefs(const std::filesystem::path& path) {
  auto text = files::read_text(path);
  if (!text) return std::nullopt;
  return prefs_of(*text);
}

using files::kLogTarget;

std::filesystem::path prefs_path() {
  return store::app_data_root() / "extensions.json";
}

std::expected<void, std::string> write_prefs(const ExtensionsPrefs& prefs) {
  (void)store::ensure_data_dirs();
  const auto path = prefs_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return store::atomic_write(path, prefs_json_text(prefs, true));
}

void store_switch(std::map<std::string, bool>& map, std::string_view name, bool on) {
  const auto trimmed = core::text::trim_unicode(name);
  if (!trimmed.empty()) map[std::string(trimmed)] = on;
}

}  // namespace

ExtensionsPrefs load_prefs() {
  return read_prefs(prefs_path()).value_or(ExtensionsPrefs{});
}

std::string prefs_json_text(const ExtensionsPrefs& prefs, bool pretty) {
  using core::json::OrderedJson;
  // The map's names are distinct and in order already: they go in as they are, not looked up one
  // by one in the ordered object (which takes the square of their number).
  auto object_of = [](const std::map<std::string, bool>& switches) {
    std::vector<std::pair<std::string, OrderedJson>> members;
    members.reserve(switches.size());
    for (const auto& [name, on] : switches) members.emplace_back(name, on);
    return OrderedJson(OrderedJson::object_t(members.begin(), members.end()));
  };
  OrderedJson out = OrderedJson::object();
  out["mcp"] = object_of(prefs.mcp);
  out["skills"] = object_of(prefs.skills);
  if (prefs.discover_external_skills)
    out["discoverExternalSkills"] = *prefs.discover_external_skills;
  return pretty ? core::json::pretty(out) : core::json::compact(out);
}

std::expected<void, std::string> save_prefs(const ExtensionsPrefs& prefs) {
  (void)store::ensure_data_dirs();
  auto guard = store_lock::acquire(prefs_path());
  if (!guard) return std::unexpected(guard.error());
  return write_prefs(prefs);
}

std::expected<ExtensionsPrefs, std::string> edit_prefs(
    const std::function<void(ExtensionsPrefs&)>& change) {
  (void)store::ensure_data_dirs();
  auto guard = store_lock::acquire(prefs_path());
  if (!guard) return std::unexpected(guard.error());
  // Switches that are there but cannot be read now are never replaced by the defaults.
  auto bytes = core::fs::read_file_or_empty(prefs_path());
  if (!bytes)
    return std::unexpected("read " + prefs_path().string() + ": " +
                           core::fs::error_text(bytes.error()));
  auto prefs = prefs_of(*bytes).value_or(ExtensionsPrefs{});
  change(prefs);
  if (auto saved = write_prefs(prefs); !saved) return std::unexpected(saved.error());
  return prefs;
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
  invalidate_mcp_caches();
  logging::info("official_aux", "synced agent-home MCP enabled flags for official-aux inject",
                {logging::field("solo_inject", solo)});
  return {};
}

std::expected<void, std::string> sync_mcp_enabled_flags(std::string_view mode,
                                                        const std::map<std::string, bool>& mcp) {
  const auto path = agent_config_toml_path(mode);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::optional<std::string> refused;
  auto changed = agent_home_config::edit_config_file(path, [&](std::string text) {
    if (!core::text::is_valid_utf8(text)) {
      refused = "read " + path.string() + ": stream did not contain valid UTF-8";
      return text;
    }
    return set_mcp_flags_toml(text, mcp);
  });
  if (refused) return std::unexpected(*refused);
  if (!changed) return std::unexpected(changed.error());
  if (*changed)
    logging::info(kLogTarget, "extensions: synced mcp enabled flags → " + path.string());
  invalidate_mcp_caches();
  return {};
}

namespace {

// The tables a switch line may be written into: a table under `mcp_servers` given again with
// nothing but a switch in it (what an earlier writer appended while it could not find the table
// it had written) is dropped, so the file reads again; any other repeated table is left as it is.
std::vector<std::string> drop_repeated_switch_tables(std::vector<std::string> lines) {
  namespace config = agent_home_config;
  std::set<std::vector<std::string>> seen;
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size();) {
    const auto header = config::parse_table_header(lines[i]);
    const auto path = header && header->kind == config::HeaderKind::Table
                          ? config::key_path(header->name)
                          : std::nullopt;
    std::size_t next = i + 1;
    while (next < lines.size() && !config::parse_table_header(lines[next])) ++next;
    if (path && !path->empty() && path->front() == "mcp_servers" && !seen.insert(*path).second) {
      bool only_switch = true;
      for (std::size_t k = i + 1; k < next && only_switch; ++k) {
        const auto t = core::text::trim_unicode(lines[k]);
        only_switch = t.empty() || t.front() == '#' || config::parse_line_key(t) == "enabled";
      }
      if (only_switch) {
        i = next;
        continue;
      }
    }
    for (; i < next; ++i) out.push_back(std::move(lines[i]));
  }
  return out;
}

}  // namespace

std::string set_mcp_flags_toml(std::string_view text, const std::map<std::string, bool>& mcp) {
  namespace config = agent_home_config;
  struct Flag {
    std::string header, line;
    bool done = false;
    bool may_add = false;  // a name `mcp_add` takes: its table is added when missing
  };
  // By the keys of the table; of two names of one table the later one counts. A name `mcp_add`
  // would not take switches only a server the text holds by that name, and adds no table.
  std::set<std::string> listed;
  for (const auto& entry : parse_mcp_servers_toml(text)) listed.insert(entry.name);
  std::map<std::vector<std::string>, Flag> flags;
  for (const auto& [name, on] : mcp) {
    const auto trimmed = std::string(core::text::trim_unicode(name));
    const bool takes = validate_mcp_server_name(trimmed).has_value();
    if (!takes && !listed.contains(trimmed)) continue;
    const auto table =
        takes ? "mcp_servers." + config::quote_key(trimmed) : "mcp_servers." + trimmed;
    const auto path = config::key_path(table);
    if (!path) continue;
    flags[*path] = {"[" + table + "]", on ? "enabled = true" : "enabled = false", false, takes};
  }
  auto lines = drop_repeated_switch_tables(config::config_lines(text));
  const bool repaired = lines.size() != config::config_lines(text).size();
  if (flags.empty() && !repaired) return std::string(text);
  std::vector<std::string> out;
  out.reserve(lines.size() + 2 * flags.size());
  Flag* inside = nullptr;         // the table of a switch whose line is still to be written
  std::size_t inside_header = 0;  // where its header is in `out`
  bool changed = repaired;
  for (auto& line : lines) {
    if (auto header = config::parse_table_header(line)) {
      if (inside) {
        out.push_back(inside->line);
        inside->done = changed = true;
      }
      inside = nullptr;
      if (header->kind == config::HeaderKind::Table) {
        const auto path = config::key_path(header->name);
        auto it = path ? flags.find(*path) : flags.end();
        if (it != flags.end() && !it->second.done) {
          inside = &it->second;
          inside_header = out.size();
        }
      }
      out.push_back(std::move(line));
      continue;
    }
    if (inside && config::parse_line_key(line) == "enabled") {
      out.push_back(inside->line);
      inside->done = true;
      inside = nullptr;
      continue;
    }
    out.push_back(std::move(line));
  }
  // The last table of the text takes its line right below its header.
  if (inside) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(inside_header + 1), inside->line);
    inside->done = changed = true;
  }
  std::string result = config::join_config_lines(out, changed || text.ends_with('\n'));
  std::string added;
  for (const auto& [table, flag] : flags)
    if (!flag.done && flag.may_add) added += flag.header + "\n" + flag.line + "\n";
  if (added.empty()) return result;
  const auto kept = core::text::trim_unicode(result);
  if (kept.empty()) return added;
  result.resize(static_cast<std::size_t>(kept.data() - result.data()) + kept.size());
  return result + "\n" + added;
}

std::expected<void, std::string> check_enable_all_names(const std::vector<std::string>& names) {
  return core::limits::check_list("names", names, core::limits::kMaxNameBytes);
}

namespace {

std::expected<ExtensionsPrefs, std::string> change_mcp_and_sync(
    const std::function<void(std::map<std::string, bool>&)>& change) {
  auto saved = edit_prefs([&](ExtensionsPrefs& prefs) { change(prefs.mcp); });
  if (!saved) return saved;
  if (auto synced = sync_mcp_enabled_flags(store::load_settings().session_data_mode, saved->mcp);
      !synced)
    logging::warn(kLogTarget, "extensions: sync mcp enabled flags: " + synced.error());
  return saved;
}

}  // namespace

namespace {

// The names servers are listed under in the agent's config file and the user's.
std::set<std::string> listed_server_names() {
  std::set<std::string> names;
  for (const auto& path :
       {agent_config_toml_path(store::load_settings().session_data_mode), user_config_toml_path()})
    if (auto text = files::read_text(path))
      for (const auto& entry : parse_mcp_servers_toml(*text)) names.insert(entry.name);
  return names;
}

// The names switches are stored under: each one `mcp_add` takes, or the listed name of a server
// the files hold (one written by hand under a name `mcp_add` would not take). Any other name
// names no server, and would be written as a table of its own: the first is refused.
std::expected<std::vector<std::string>, std::string> switch_names(
    const std::vector<std::string>& names) {
  std::optional<std::set<std::string>> listed;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    if (core::text::trim_unicode(name).empty()) continue;  // names no switch
    auto valid = validate_mcp_server_name(name);
    if (!valid) {
      if (!listed) listed = listed_server_names();
      const std::string trimmed(core::text::trim_unicode(name));
      if (!listed->contains(trimmed)) return std::unexpected(valid.error());
      valid = trimmed;
    }
    out.push_back(std::move(*valid));
  }
  return out;
}

}  // namespace

std::expected<ExtensionsPrefs, std::string> set_mcp_enabled(std::string_view name, bool enabled) {
  auto checked = switch_names({std::string(name)});
  if (!checked) return std::unexpected(checked.error());
  return change_mcp_and_sync([&](std::map<std::string, bool>& mcp) {
    for (const auto& one : *checked) store_switch(mcp, one, enabled);
  });
}

std::expected<ExtensionsPrefs, std::string> enable_all_mcp(const std::vector<std::string>& names) {
  if (auto ok = check_enable_all_names(names); !ok) return std::unexpected(ok.error());
  auto checked = switch_names(names);
  if (!checked) return std::unexpected(checked.error());
  return change_mcp_and_sync([&](std::map<std::string, bool>& mcp) {
    for (const auto& name : *checked) store_switch(mcp, name, true);
  });
}

}  // namespace vorrel::extensions
