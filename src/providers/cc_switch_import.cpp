#include "providers/cc_switch_import.hpp"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "providers/base_url.hpp"
#include "providers/connectivity.hpp"
#include "providers/route.hpp"
#include "providers/writer.hpp"

namespace vorrel::cc_switch_import {

namespace fs = std::filesystem;
using core::text::trim;
using core::text::trim_unicode;
using OJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kDbName = "cc-switch.db";
constexpr const char* kQuery =
    "SELECT id, name, website_url, category, settings_config, COALESCE(is_current, 0) FROM "
    "providers WHERE app_type = 'vorrelbuild' ORDER BY sort_index IS NULL, sort_index, name";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string read_text(const fs::path& p) {
  auto bytes = core::fs::read_file(p);
  if (!bytes) return {};
  return std::move(*bytes);
}

std::optional<fs::path> override_folder() {
  const auto home = platform::paths::home_dir();
  auto parsed = core::json::parse(
      read_text(home / "Library/Application Support/com.ccswitch.desktop/app_paths.json"));
  if (!parsed || !parsed->is_object() || !parsed->contains("app_config_dir_override"))
    return std::nullopt;
  const auto& v = (*parsed)["app_config_dir_override"];
  std::string text;
  if (v.is_string())
    text = v.get<std::string>();
  else if (v.is_object() && v.contains("value") && v["value"].is_string())
    text = v["value"].get<std::string>();
  std::string t(trim(text));
  if (t.empty()) return std::nullopt;
  fs::path p = t == "~"                                        ? home
               : (t.starts_with("~/") || t.starts_with("~\\")) ? home / t.substr(2)
                                                               : fs::path(t);
  std::error_code ec;
  if (is_file(p / kDbName)) return p;
  if (is_file(p) && p.filename() == kDbName) {
    if (p.has_parent_path()) return p.parent_path();
    return std::nullopt;
  }
  if (fs::is_directory(p, ec)) return p;
  return std::nullopt;
}

std::string comparison_key(const fs::path& p) {
  std::string key = p.string();
  for (auto& c : key)
    if (c == '\\') c = '/';
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

std::string unquote_cc_value(std::string v) {
  if (auto cut = v.find(" #"); cut != std::string::npos) v = std::string(trim(v.substr(0, cut)));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '"') {
        out += '"';
        ++i;
      } else {
        out += v[i];
      }
    }
    v.clear();
    for (std::size_t i = 0; i < out.size(); ++i) {
      v += out[i];
      if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '\\') ++i;
    }
  }
  return v;
}

std::string value_or_empty(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string key_hint(std::string_view key) {
  auto t = std::string(trim_unicode(key));
  if (t.empty()) return {};
  const auto n = core::text::char_count(t);
  std::size_t skip = n > 4 ? n - 4 : 0;
  std::size_t i = 0;
  while (skip > 0 && i < t.size()) {
    std::size_t len = 1;
    core::text::decode_utf8_at(t, i, len);
    i += len;
    --skip;
  }
  return "\xE2\x80\xA6" + t.substr(i);
}

// The provider's mode as the endpoint allows, or the reason it cannot be imported.
std::expected<std::string, std::string> decide_mode(const ConvertedProvider& c) {
  const bool given = c.app_provider_mode.has_value();
  if (given && providers::normalize_provider_mode(c.app_provider_mode) == "generic")
    return std::string("generic");
  if (providers::normalize_api_backend(c.api_backend) != "responses") {
    if (given) return std::unexpected("vorrel_build_proxy requires api_backend=responses");
    return std::string("generic");
  }
  const auto url =
      std::string(trim_unicode(providers::normalize_base_url(c.base_url, "responses", false)));
  std::expected<void, std::string> checked;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    checked = std::unexpected("base_url must start with http:// or https://");
  } else {
    auto listing =
        providers::fetch_provider_models(url, std::string(trim(c.api_key)), std::nullopt);
    if (!listing) {
      checked = std::unexpected(listing.error());
      if (!given) {
        logging::warn(kLogTarget,
                      "model capability probe failed; preserving generic provider semantics: " +
                          listing.error());
        return std::string("generic");
      }
    } else {
      checked =
          providers::check_build_proxy_models(listing->models, {{.id = c.model, .name = c.model}});
    }
  }
  if (checked) return std::string("vorrel_build_proxy");
  if (given)
    return std::unexpected("explicit vorrel_build_proxy capability check failed: " +
                           checked.error());
  return std::string("generic");
}

}  // namespace

CcSwitchLocation locate_database() {
  std::vector<fs::path> candidates;
  std::set<std::string> keys;
  auto add = [&](const fs::path& p) {
    if (keys.insert(comparison_key(p)).second) candidates.push_back(p);
  };
  for (const char* name : {"VORREL_APP_CC_SWITCH_DIR", "CC_SWITCH_HOME"}) {
    if (auto v = core::text::env_utf8(name); v && !trim(*v).empty())
      add(fs::path(std::string(trim(*v))));
  }
  if (auto o = override_folder()) add(*o);
  add(platform::paths::home_dir() / ".cc-switch");
  CcSwitchLocation out;
  for (const auto& folder : candidates) {
    const auto db = folder / kDbName;
    out.tried_paths.push_back(db.string());
    if (is_file(db)) {
      out.db_path = db;
      break;
    }
  }
  return out;
}

std::expected<std::vector<CcSwitchRow>, std::string> read_provider_rows(const fs::path& db) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn(raw, sqlite3_close);
  if (rc != SQLITE_OK)
    return std::unexpected(std::string("open CC Switch db (read-only): ") +
                           (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(raw, 1500);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(raw, kQuery, -1, &st, nullptr) != SQLITE_OK)
    return std::unexpected(std::string("query providers: ") + sqlite3_errmsg(raw));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(st, sqlite3_finalize);
  std::vector<CcSwitchRow> rows;
  auto text = [&](int col) -> std::optional<std::string> {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                       static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
  };
  for (;;) {
    const int step = sqlite3_step(st);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return std::unexpected(std::string("row: ") + sqlite3_errmsg(raw));
    auto id = text(0), name = text(1), settings = text(4);
    if (!id || !name || !settings)
      return std::unexpected("row: a required column is NULL or not text");
    auto optional_text = [&](int col) -> std::expected<std::optional<std::string>, std::string> {
      if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::optional<std::string>{};
      auto t = text(col);
      if (!t) return std::unexpected("row: a text column holds another type");
      return t;
    };
    auto website = optional_text(2), category = optional_text(3);
    if (!website) return std::unexpected(website.error());
    if (!category) return std::unexpected(category.error());
    rows.push_back({.id = *id,
                    .name = *name,
                    .website_url = *website,
                    .category = *category,
                    .settings_config = *settings,
                    .is_current = sqlite3_column_type(st, 5) == SQLITE_INTEGER &&
                                  sqlite3_column_int64(st, 5) != 0});
  }
  return rows;
}

bool looks_like_api_key_variable(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isupper(c) || std::isdigit(c) || c == '_')) return false;
  return name == "API_KEY" || name.ends_with("_API_KEY") || name.ends_with("_KEY") ||
         name.ends_with("_TOKEN");
}

std::expected<ConvertedProvider, std::string> convert_settings_config(
    std::string_view settings_config, std::string_view fallback_name) {
  auto parsed = core::json::parse(settings_config);
  if (!parsed) return std::unexpected("settings_config json: " + parsed.error());
  if (!parsed->is_object() || !parsed->contains("config") || !(*parsed)["config"].is_string())
    return std::unexpected("settings_config missing config string");
  const auto config = (*parsed)["config"].get<std::string>();
  if (trim(config).empty()) return std::unexpected("empty config.toml");
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> tables;
  std::optional<std::string> default_id;
  bool in_models = false;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current = kNone;
  for (auto raw : core::text::split_lines(config)) {
    const auto line = trim(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      in_models = false;
      current = kNone;
      if (line == "[models]") {
        in_models = true;
      } else if (line.starts_with("[model.") && line.ends_with(']') && line.size() >= 8) {
        std::string id(trim(line.substr(7, line.size() - 8)));
        if (id.size() >= 2 && (id.front() == '"' || id.front() == '\'') && id.back() == id.front())
          id = id.substr(1, id.size() - 2);
        if (!id.empty()) {
          auto it =
              std::find_if(tables.begin(), tables.end(), [&](auto& t) { return t.first == id; });
          if (it == tables.end()) {
            tables.push_back({id, {}});
            current = tables.size() - 1;
          } else {
            current = static_cast<std::size_t>(it - tables.begin());
          }
        }
      }
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim(line.substr(0, eq)));
    auto value = unquote_cc_value(std::string(trim(line.substr(eq + 1))));
    if (in_models) {
      if (key == "default") default_id = value;
    } else if (current != kNone) {
      tables[current].second[key] = value;
    }
  }
  if (tables.empty()) return std::unexpected("no [model.<id>] table found");
  const auto* chosen = &tables.front();
  if (default_id)
    for (const auto& t : tables)
      if (t.first == *default_id) chosen = &t;
  const auto& m = chosen->second;
  ConvertedProvider c;
  c.id = chosen->first;
  c.model = value_or_empty(m, "model").empty() ? c.id : value_or_empty(m, "model");
  c.base_url = value_or_empty(m, "base_url");
  c.name =
      value_or_empty(m, "name").empty() ? std::string(fallback_name) : value_or_empty(m, "name");
  c.api_key = value_or_empty(m, "api_key");
  if (c.api_key.empty()) {
    const std::string env_key(trim(value_or_empty(m, "env_key")));
    if (looks_like_api_key_variable(env_key)) {
      if (auto v = core::text::env_utf8(env_key.c_str())) c.api_key = std::string(trim(*v));
    } else if (!env_key.empty()) {
      logging::warn(kLogTarget, "env_key does not name an API key variable; not read",
                    {logging::field("env_key", env_key)});
    }
  }
  c.api_backend =
      value_or_empty(m, "api_backend").empty() ? "responses" : value_or_empty(m, "api_backend");
  if (auto mode = value_or_empty(m, "app_provider_mode"); !trim(mode).empty())
    c.app_provider_mode = mode;
  return c;
}

bool is_proxy_managed(const ConvertedProvider& p) {
  if (core::text::iequals_ascii(trim(p.api_key), "proxy_managed")) return true;
  const auto url = core::text::ascii_lower(p.base_url);
  return url.find("127.0.0.1:") != std::string::npos || url.find("localhost:") != std::string::npos;
}

std::string suggest_provider_id(std::string_view primary, std::string_view fallback) {
  auto slug = providers::provider_id_slug(trim_unicode(primary).empty() ? fallback : primary);
  std::string id = slug.substr(0, 48);
  if (id.empty() || !std::isalnum(static_cast<unsigned char>(id.front()))) return "imported";
  return id;
}

std::set<std::string> existing_provider_ids() {
  std::set<std::string> ids;
  if (auto view = providers::load_providers_view())
    for (const auto& p : view->providers) ids.insert(p.id);
  return ids;
}

ImportScan scan() {
  const auto location = locate_database();
  ImportScan out;
  if (location.db_path) out.db_path = location.db_path->string();
  out.tried_paths = location.tried_paths;
  auto failed = [&](std::string status, std::string error) {
    out.status = std::move(status);
    out.error = std::move(error);
    return out;
  };
  if (!location.db_path) return failed("not_found", "CC Switch database not found");
  auto rows = read_provider_rows(*location.db_path);
  if (!rows) return failed("error", rows.error());
  const auto existing = existing_provider_ids();
  for (const auto& row : *rows) {
    ImportItem item{.source_id = row.id,
                    .name = row.name,
                    .website_url = row.website_url,
                    .category = row.category,
                    .is_current = row.is_current,
                    .suggested_id = suggest_provider_id(row.name, "")};
    const auto& suggested = item.suggested_id;
    auto& status = item.status;
    auto& detail = item.status_detail;
    if (row.category == "official") {
      status = "official";
      detail = "Official Vorrel login \xE2\x80\x94 use Account tab";
    } else if (auto c = convert_settings_config(row.settings_config, row.name); !c) {
      detail = c.error();
    } else {
      item.model = c->model;
      item.base_url = c->base_url;
      item.api_backend = c->api_backend;
      item.has_api_key = !c->api_key.empty();
      if (auto hint = key_hint(c->api_key); !hint.empty()) item.key_hint = std::move(hint);
      if (trim_unicode(item.base_url).empty()) {
        detail = "missing base_url";
      } else if (trim_unicode(c->api_key).empty()) {
        status = "missing_key";
        detail = "missing api_key";
      } else if (is_proxy_managed(*c)) {
        status = "proxy_managed";
        detail = "local proxy takeover \xE2\x80\x94 import may not work";
      } else if (existing.contains(suggested)) {
        status = "exists";
        detail = fmt::format("id `{}` already present \xE2\x80\x94 will overwrite", suggested);
      } else {
        status = "importable";
      }
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

std::expected<ImportOutcome, std::string> import_providers(const ImportRequest& request) {
  const auto policy = core::text::ascii_lower(trim(request.on_conflict.value_or("overwrite")));
  if (request.source_ids.empty()) return std::unexpected("no providers selected");
  const auto location = locate_database();
  if (!location.db_path) return std::unexpected("CC Switch database not found");
  auto rows = read_provider_rows(*location.db_path);
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, CcSwitchRow> by_id;
  for (const auto& r : *rows) by_id[r.id] = r;
  auto existing = existing_provider_ids();
  ImportOutcome out;
  // The latest view, with the saves that failed on the way to every earlier one.
  auto keep_view = [&out](providers::ProvidersView view) {
    if (out.view)
      view.save_failures.insert(view.save_failures.begin(), out.view->save_failures.begin(),
                                out.view->save_failures.end());
    out.view = std::move(view);
  };
  for (const auto& source : request.source_ids) {
    auto fail = [&](std::string reason) { out.failed.push_back({source, std::move(reason)}); };
    auto it = by_id.find(source);
    if (it == by_id.end()) {
      fail("provider not found in CC Switch database");
      continue;
    }
    const auto& row = it->second;
    auto c = convert_settings_config(row.settings_config, row.name);
    if (!c) {
      fail(c.error());
      continue;
    }
    if (row.category == "official" || trim_unicode(c->base_url).empty()) {
      fail("official or empty base_url cannot be imported as custom");
      continue;
    }
    if (trim_unicode(c->api_key).empty()) {
      fail("missing api_key");
      continue;
    }
    if (is_proxy_managed(*c)) {
      fail("proxy-managed config (local proxy URL or placeholder key)");
      continue;
    }
    auto mode = decide_mode(*c);
    if (!mode) {
      fail(mode.error());
      continue;
    }
    auto id = suggest_provider_id(row.name, c->id);
    if (existing.contains(id)) {
      if (policy == "rename") {
        std::string renamed = id + "-x";
        for (int n = 2; n <= 999; ++n) {
          if (!existing.contains(fmt::format("{}-{}", id, n))) {
            renamed = fmt::format("{}-{}", id, n);
            break;
          }
        }
        id = renamed;
      } else if (policy != "overwrite") {
        ++out.skipped;
        continue;
      }
    }
    const std::string entry_name = trim_unicode(c->model).empty() ? c->name : c->model;
    auto view = providers::upsert_provider(
        {.id = id,
         .model = c->model,
         .base_url = c->base_url,
         .name = c->name,
         .api_key = c->api_key,
         .api_backend = c->api_backend.empty() ? std::string("responses") : c->api_backend,
         .provider_mode = *mode,
         .models =
             std::vector<providers::ProviderModelEntry>{{.id = c->model, .name = entry_name}}});
    if (!view) {
      fail(view.error());
      continue;
    }
    existing.insert(id);
    ++out.imported;
    keep_view(std::move(*view));
  }
  if (request.activate_id && !trim_unicode(*request.activate_id).empty()) {
    const std::string id(trim_unicode(*request.activate_id));
    auto view = providers::activate_route("custom", id);
    if (view)
      keep_view(std::move(*view));
    else
      out.failed.push_back({id, "imported but activate failed: " + view.error()});
  }
  if (!out.view)
    if (auto view = providers::load_providers_view()) out.view = std::move(*view);
  return out;
}

OJson to_json(const ImportOutcome& o) {
  return core::records::to_json(o);
}

}  // namespace vorrel::cc_switch_import
