#include "skins/skin_catalog.hpp"

#include <fstream>
#include <mutex>
#include <set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "skins/skin_deeplink.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_presets.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_catalog {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using skins::fail;

namespace {

std::mutex& sources_mutex() {
  static std::mutex m;
  return m;
}

fs::path sources_path() {
  return store::skin_presets_dir() / "sources.json";
}

SkinSource official(bool enabled) {
  return {"official", std::string(skin_deeplink::official_catalog_url()), enabled, true,
          "Official"};
}

// The stored entries, or nothing when the text is not a valid list (duplicate keys included).
std::optional<std::vector<SkinSource>> parse_sources(const std::string& text) {
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == Json::parse_event_t::key && !open.empty() &&
        !open.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  Json list = Json::parse(text, watch, false);
  if (duplicate || list.is_discarded() || !list.is_array()) return std::nullopt;
  std::vector<SkinSource> out;
  for (const auto& v : list) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id"), url = v.find("url"), en = v.find("enabled"), off = v.find("official");
    if (id == v.end() || !id->is_string() || url == v.end() || !url->is_string() || en == v.end() ||
        !en->is_boolean() || off == v.end() || !off->is_boolean())
      return std::nullopt;
    SkinSource s{id->get<std::string>(), url->get<std::string>(), en->get<bool>(), off->get<bool>(),
                 ""};
    if (auto label = v.find("label"); label != v.end()) {
      if (!label->is_string()) return std::nullopt;
      s.label = label->get<std::string>();
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<SkinSource> load_locked() {
  return load_sources();
}

}  // namespace

OJson source_to_json(const SkinSource& s) {
  OJson o = OJson::object();
  o["id"] = s.id;
  o["url"] = s.url;
  o["enabled"] = s.enabled;
  o["official"] = s.official;
  o["label"] = s.label;
  return o;
}

std::vector<SkinSource> load_sources() {
  const auto path = sources_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return {official(true)};
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto stored = in ? parse_sources(text) : std::nullopt;
  if (!stored) {
    // Kept for the user to look at; the next change writes a fresh list.
    fs::rename(path, store::skin_presets_dir() / "sources.json.bad", ec);
    return {official(true)};
  }
  bool official_enabled = true;
  std::vector<SkinSource> users;
  for (auto& s : *stored) {
    if (s.official || s.id == "official")
      official_enabled = s.enabled;
    else
      users.push_back(std::move(s));
  }
  std::vector<SkinSource> out{official(official_enabled)};
  out.insert(out.end(), users.begin(), users.end());
  return out;
}

std::expected<void, std::string> save_sources(const std::vector<SkinSource>& sources) {
  OJson list = OJson::array();
  for (const auto& s : sources) list.push_back(source_to_json(s));
  std::error_code ec;
  fs::create_directories(store::skin_presets_dir(), ec);
  if (auto w = core::fs::atomic_write(sources_path(),
                                      list.dump(2, ' ', false, OJson::error_handler_t::replace));
      !w)
    return fail("invalid_pack", core::fs::error_text(w.error().code));
  return {};
}

std::vector<SkinSource> list_sources() {
  std::lock_guard lock(sources_mutex());
  return load_locked();
}

std::expected<SkinSource, std::string> add_source(std::string_view url,
                                                  const std::optional<std::string>& label,
                                                  const skin_net::Resolver& resolve) {
  auto checked = skin_net::check_url(url, {}, resolve);
  if (!checked) return std::unexpected(checked.error());
  // Plain http only for the loopback origins tests name.
  if (!url.starts_with("https://") && !checked->test_origin)
    return fail("url_blocked", "https required");
  std::lock_guard lock(sources_mutex());
  auto sources = load_locked();
  std::size_t users = 0;
  for (const auto& s : sources) users += s.official ? 0 : 1;
  if (users >= kMaxUserSources) return fail("preset_limit", "max 5 user sources");
  for (const auto& s : sources)
    if (s.url == url) return fail("invalid_pack", "source exists");
  auto id = store::new_uuid_v4();
  if (!id) return fail("invalid_pack", id.error());
  SkinSource added{*id, std::string(url), true, false, ""};
  if (label) {
    std::size_t count = 0;
    const std::string trimmed = skin_presets::trim_unicode(*label, count);
    // The first 80 code points.
    std::size_t at = 0;
    for (std::size_t n = 0; n < 80 && at < trimmed.size(); ++n) {
      std::size_t len = 0;
      (void)core::text::decode_utf8_at(trimmed, at, len);
      at += len == 0 ? 1 : len;
    }
    added.label = trimmed.substr(0, at);
  }
  sources.push_back(added);
  if (auto s = save_sources(sources); !s) return std::unexpected(s.error());
  return added;
}

std::expected<void, std::string> remove_source(std::string_view id) {
  if (id == "official") return fail("invalid_pack", "official source cannot be removed");
  std::lock_guard lock(sources_mutex());
  auto sources = load_locked();
  std::erase_if(sources, [&](const auto& s) { return s.id == id; });
  return save_sources(sources);
}

std::expected<SkinSource, std::string> set_source_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(sources_mutex());
  auto sources = load_locked();
  std::optional<SkinSource> changed;
  for (auto& s : sources) {
    if (s.id != id) continue;
    s.enabled = enabled;
    if (s.official) s.url = std::string(skin_deeplink::official_catalog_url());
    changed = s;
  }
  if (!changed) return fail("not_found", "source");
  if (auto s = save_sources(sources); !s) return std::unexpected(s.error());
  return *changed;
}

}  // namespace vorrel::skin_catalog
