/*
 * Builds the list of skills shown to the user and manages the switch for skills of other tools.
 * Skills come from two sources, the agent's inspection document and a scan of the project's own
 * folder; they are merged by name, filtered by a visibility callback and marked enabled or not
 * from the preferences. The switch is kept in two places, the application's preferences and two
 * tables of the agent's config file, and the state handed out combines both. Unreadable files and
 * malformed entries are skipped or count as empty, so one bad skill does not spoil the list.
 */
#include "extensions/skills_listing.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "agent_cli/agent_home_config.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "extensions/mcp_flags.hpp"
#include "extensions/mcp_tables.hpp"
#include "settings/file.hpp"

namespace vorrel::extensions {

namespace fs = std::filesystem;
using core::text::ascii_lower;
using core::text::trim;
using core::text::trim_unicode;
using nlohmann::json;

namespace {

// Takes off one matching pair: "'a'" gives "a", while a lone quote or two different ones stay.
std::string unquote_once(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Whatever is not one of these words counts as true, an empty value included.
bool falsy(std::string_view value) {
  const auto v = ascii_lower(trim_unicode(value));
  return v == "false" || v == "no" || v == "0" || v == "off";
}

// The first of the keys present decides: its boolean, else true.
bool first_flag(const json& object, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const auto it = object.find(key);
    if (it != object.end()) return it->is_boolean() ? it->get<bool>() : true;
  }
  return true;
}

// The error_code form does not throw: a folder that cannot be examined counts as absent. Links are
// followed.
bool listed_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool listed_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Reads at most limit bytes, as the front matter stands at the start. The cut may fall inside a
// character, so the text goes through lossy_utf8. A file that cannot be opened gives an empty
// text.
std::string read_head(const fs::path& p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return core::text::lossy_utf8(text);
}

// A config file that cannot be read (a folder in its place, a failing disk) holds no settings,
// as a missing one.
std::string read_config_text(const fs::path& p) {
  return core::fs::read_file(p).value_or(std::string());
}

}  // namespace

// Reads simple "key: value" lines between two "---" lines. Without the opening line the defaults
// are returned; without the closing one, reading goes on to the end of the text given.
FrontMatter parse_skill_front_matter(std::string_view text) {
  FrontMatter fm;
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto lines = core::text::split_lines(text);
  auto line_at = [&](std::size_t i) {
    auto l = lines[i];
    if (l.ends_with('\r')) l.remove_suffix(1);
    return trim_unicode(l);
  };
  if (lines.empty() || line_at(0) != "---") return fm;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = line_at(i);
    if (line == "---") break;
    if (line.empty() || line.starts_with('#')) continue;
    // The first colon splits the line, so "description: Use when: asked" keeps "Use when: asked"
    // as its value.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Keys are lowercased, so "userInvocable" arrives as "userinvocable" in the tests below.
    const auto key = ascii_lower(trim_unicode(line.substr(0, colon)));
    const auto value = unquote_once(std::string(trim_unicode(line.substr(colon + 1))));
    if (key == "name") {
      // A blank name is ignored, which lets the caller fall back to the folder's name.
      if (const auto n = trim_unicode(value); !n.empty()) fm.name = std::string(n);
    } else if (key == "description") {
      fm.description = value;
    } else if (key == "userinvocable" || key == "user-invocable" || key == "user_invocable") {
      fm.user_invocable = !falsy(value);
    }
  }
  return fm;
}

// Lists the direct sub-folders of the project's skill folder that hold a SKILL.md. An absent,
// blank or refused project path gives an empty list, not an error.
std::vector<SkillEntry> scan_project_skills(const std::optional<std::string>& project_path,
                                            std::size_t limit) {
  std::vector<SkillEntry> out;
  if (!project_path) return out;
  const std::string project(trim_unicode(*project_path));
  if (project.empty() || project.find('\0') != std::string::npos) return out;
  // A path with ".." is refused anywhere in it, before the disk is touched.
  for (const auto& part : fs::path(project))
    if (part == "..") return out;
  const auto folder = fs::path(project) / ".vorrel" / "skills";
  if (!listed_dir(folder)) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // The error_code form of increment ends the loop on a failure and keeps what was found so far.
  // The order is the file system's own, so at the limit it is not fixed which skills are listed.
  for (; !ec && it != end; it.increment(ec)) {
    if (out.size() >= limit) break;
    const auto& dir = it->path();
    const auto raw = dir.filename().string();
    if (!core::text::is_valid_utf8(raw)) continue;
    const auto name = trim_unicode(raw);
    // Hidden folders are passed over, as are plain files beside the skill folders.
    if (name.empty() || name.starts_with('.') || !listed_dir(dir)) continue;
    fs::path file = dir / "SKILL.md";
    // The lowercase name is tried second, for file systems that tell the two apart.
    if (!listed_file(file)) file = dir / "skill.md";
    if (!listed_file(file)) continue;
    const auto fm = parse_skill_front_matter(read_head(file, kSkillFileReadBytes));
    out.push_back({fm.name.value_or(std::string(name)), fm.description, "project",
                   core::text::lossy_utf8(file.string()), std::nullopt, fm.user_invocable});
  }
  return out;
}

// Takes the folder name after a plugin marker: "/h/Installed-Plugins/fmt/skills/a" gives "fmt".
// The search ignores ASCII case, but the name is returned as written.
std::optional<std::string> plugin_from_path(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string normal;
  for (std::size_t i = 0; i < text.size();) {
    const auto next = text.find('/', i);
    const auto piece = text.substr(i, next == std::string::npos ? std::string::npos : next - i);
    // Each piece gets one slash in front, so doubled slashes vanish and a relative "plugins/fmt"
    // still matches a marker that starts with a slash.
    if (!piece.empty()) normal += "/" + piece;
    if (next == std::string::npos) break;
    i = next + 1;
  }
  if (normal.empty()) normal = "/";
  const auto lower = ascii_lower(normal);
  for (const std::string_view marker : {"/installed-plugins/", "/plugins/"}) {
    const auto at = lower.find(marker);
    if (at == std::string::npos) continue;
    // Lowercasing ASCII keeps the length, so a position found in lower is valid in normal too.
    const auto start = at + marker.size();
    const auto stop = normal.find('/', start);
    const auto segment = trim_unicode(std::string_view(normal).substr(
        start, stop == std::string::npos ? std::string::npos : stop - start));
    // "skills" right after the marker is a folder of skills, not a plugin's name. The first marker
    // found decides; the other is then not tried.
    if (!segment.empty() && !core::text::iequals_ascii(segment, "skills"))
      return std::string(segment);
    return std::nullopt;
  }
  return std::nullopt;
}

// Reads the document's "skills" array leniently: an entry that is not an object or has no usable
// name is skipped, and other missing fields get defaults.
std::vector<SkillEntry> skills_from_inspect(const json& inspection) {
  std::vector<SkillEntry> out;
  if (!inspection.is_object()) return out;
  const auto list = inspection.find("skills");
  if (list == inspection.end() || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    const auto raw_name = core::json::get_string(element, "name");
    if (!raw_name || trim_unicode(*raw_name).empty()) continue;
    SkillEntry e;
    e.name = std::string(trim_unicode(*raw_name));
    e.description = core::json::get_string(element, "description").value_or("");
    std::optional<std::string> fallback_path;
    e.source = "unknown";
    if (const auto src = element.find("source"); src != element.end()) {
      // The source is either a plain string or an object with a type and perhaps a path. That path
      // is used below when the entry has none of its own.
      if (src->is_string()) {
        e.source = src->get<std::string>();
      } else if (src->is_object()) {
        e.source = core::json::get_string(*src, "type").value_or("unknown");
        fallback_path = core::json::get_string(*src, "path");
      }
    }
    e.path = core::json::get_string(element, "path");
    if (!e.path) e.path = fallback_path;
    e.user_invocable = first_flag(element, {"userInvocable", "user_invocable", "user-invocable"});
    bool decided = false;
    for (const std::string_view key : {"pluginName", "plugin_name", "plugin"}) {
      const auto it = element.find(key);
      // The first key present ends the search, even when its value is blank or no string.
      if (it == element.end()) continue;
      decided = true;
      if (it->is_string() && !trim_unicode(it->get<std::string>()).empty())
        e.plugin_name = std::string(trim_unicode(it->get<std::string>()));
      break;
    }
    // With no plugin name from the keys, the path is tried: a null "plugin" with a path under
    // "/plugins/fmt/" gives "fmt".
    if ((!decided || !e.plugin_name) && e.path) e.plugin_name = plugin_from_path(*e.path);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SkillEntry> merge_skills(const std::vector<SkillEntry>& inspected,
                                     const std::vector<SkillEntry>& project) {
  std::map<std::string, SkillEntry> by_name;
  // The project list comes second and overwrites, so a project's "review" replaces an inspected
  // "Review". The same holds for two equal names within one list: the later one stays. The map
  // also sorts the result by lowercased name.
  for (const auto* list : {&inspected, &project})
    for (const auto& e : *list) by_name.insert_or_assign(ascii_lower(e.name), e);
  std::vector<SkillEntry> out;
  out.reserve(by_name.size());
  for (auto& [_, e] : by_name) out.push_back(std::move(e));
  return out;
}

// Accepts the word with or without quotes and in any case. Other text gives no value, which
// callers treat as not set rather than as false.
std::optional<bool> parse_toml_bool(std::string_view text) {
  auto t = trim(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  while (!t.empty() && t.front() == '\'') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\'') t.remove_suffix(1);
  const auto lower = ascii_lower(t);
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

// "shared" is recognised in any case and with spaces around it; everything else, an empty text
// included, means "independent".
std::string session_mode_name(std::string_view session_data_mode) {
  return core::text::iequals_ascii(trim_unicode(session_data_mode), "shared") ? "shared"
                                                                              : "independent";
}

// Fills the preference and the two table flags; compat_state adds the rest. A table without the
// key stays unset, which is different from false.
CompatFlags read_compat_flags() {
  const auto prefs = load_prefs();
  const auto mode = session_mode_name(store::load_settings().session_data_mode);
  const auto text = read_config_text(agent_config_toml_path(mode));
  auto flag = [&](std::string_view table) -> std::optional<bool> {
    const auto value = agent_home_config::get_table_value(text, table, "skills");
    return value ? parse_toml_bool(*value) : std::nullopt;
  };
  return {prefs.discover_external_skills.value_or(true), flag("compat.claude"),
          flag("compat.cursor")};
}

core::records::SkillCompatState compat_state(CompatFlags flags, std::uint32_t hidden_count) {
  flags.mode = session_mode_name(store::load_settings().session_data_mode);
  const auto path = agent_config_toml_path(flags.mode);
  // An unset flag compares unequal to false, so just an explicit false turns the result off:
  // preference true, claude unset and cursor false give false.
  flags.effective = flags.app_pref && flags.claude_skills != false && flags.cursor_skills != false;
  flags.hidden_count = hidden_count;
  // set_skills_compat leaves the config file alone in shared mode, and this tells the page so.
  flags.writable = flags.mode == "independent";
  flags.path = core::text::lossy_utf8(path.string());
  flags.file_exists = listed_file(path);
  return flags;
}

std::expected<core::records::SkillCompatState, std::string> set_skills_compat(bool enabled) {
  // The preference is stored first and stays stored when a later step on the config file fails.
  auto saved = edit_prefs([&](ExtensionsPrefs& p) { p.discover_external_skills = enabled; });
  if (!saved) return std::unexpected(saved.error());
  const auto settings = store::load_settings();
  if (session_mode_name(settings.session_data_mode) != "shared") {
    auto path = agent_home_config::writable_config_path(settings.session_data_mode);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Without this the first edit would fail where the config folder does not exist yet.
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected("create agent-home: " + ec.message());
    const std::string value = enabled ? "true" : "false";
    bool not_text = false;
    auto edited = agent_home_config::edit_config_file(*path, [&](std::string text) {
      // A file that is not UTF-8 text is not ours to rewrite line by line.
      if (!core::text::is_valid_utf8(text)) {
        not_text = true;
        return text;
      }
      // Both tables change within one edit, the second working on the result of the first.
      text = agent_home_config::upsert_table_key(text, "compat.claude", "skills", value, false);
      return agent_home_config::upsert_table_key(text, "compat.cursor", "skills", value, false);
    });
    if (!edited) return std::unexpected("write config: " + edited.error());
    // The edit hands back the text unchanged in this case and so reports no error; the flag
    // carries the refusal out of the callback.
    if (not_text)
      return std::unexpected("write config: " + path->string() +
                             " is not UTF-8 text and was left unchanged");
  }
  // Read again from disk, so the answer shows what was really stored. No listing is made here,
  // hence a hidden count of 0.
  return compat_state(read_compat_flags(), 0);
}

core::records::SkillsListing skills_answer(const SkillSources& sources,
                                           const std::vector<std::string>& skill_roots,
                                           const SkillVisibility& visible) {
  const auto inspected =
      sources.inspection ? skills_from_inspect(*sources.inspection) : std::vector<SkillEntry>{};
  // Read once, so each skill is judged by the same flags and the returned state matches the list.
  const auto flags = read_compat_flags();
  const auto prefs = load_prefs();
  std::uint32_t hidden = 0;
  // The inspection's error travels with the answer, so project skills are still listed when the
  // inspection failed.
  core::records::SkillsListing answer{.skill_roots = skill_roots, .error = sources.error};
  for (const auto& e : merge_skills(inspected, sources.project)) {
    if (!visible(e.source, e.path, flags)) {
      // Hidden skills are counted but not listed; disabled ones are listed with enabled set to
      // false.
      ++hidden;
      continue;
    }
    answer.skills.push_back(e);
    answer.skills.back().enabled = is_enabled(prefs.skills, e.name);
  }
  answer.discover_external = compat_state(flags, hidden);
  return answer;
}

}  // namespace vorrel::extensions
