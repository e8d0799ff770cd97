#include "extensions/project_inspection.hpp"

#include <algorithm>
#include <filesystem>

#include "core/record_json.hpp"
#include "core/text.hpp"
#include "models/catalog.hpp"

namespace vorrel::extensions {

namespace fs = std::filesystem;
using core::text::trim_unicode;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::optional<std::string> text_of(const json& object, std::string_view key) {
  const auto* v = core::json::member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  const auto t = trim_unicode(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> text_or(const json& object, std::string_view first,
                                   std::string_view second) {
  if (auto v = text_of(object, first)) return v;
  return text_of(object, second);
}

ordered_json opt(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json();
}

std::optional<std::uint64_t> count_of(const json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

ordered_json count_json(const std::optional<std::uint64_t>& v) {
  return v ? ordered_json(*v) : ordered_json();
}

std::optional<bool> bool_of(const json* v) {
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

ordered_json opt_bool(const std::optional<bool>& v) {
  return v ? ordered_json(*v) : ordered_json();
}

const json* array_of(const json& doc, std::string_view key) {
  const auto* v = core::json::member(doc, key);
  return v && v->is_array() ? v : nullptr;
}

ordered_json rules_of(const json& doc) {
  auto out = ordered_json::array();
  const auto* list = core::json::member(doc, "projectInstructions")
                         ? array_of(doc, "projectInstructions")
                         : array_of(doc, "rules");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto path = text_of(e, "path");
    if (!e.is_object() || !path) continue;
    auto size = count_of(core::json::member(e, "sizeBytes"));
    if (!size) size = count_of(core::json::member(e, "size_bytes"));
    out.push_back({{"path", *path},
                   {"scope", opt(text_of(e, "scope"))},
                   {"fileType", opt(text_or(e, "fileType", "file_type"))},
                   {"sizeBytes", count_json(size)}});
  }
  return out;
}

ordered_json plugins_of(const json& doc) {
  auto out = ordered_json::array();
  const auto* list = array_of(doc, "plugins");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto name = text_of(e, "name");
    if (!e.is_object() || !name) continue;
    ordered_json provides = nullptr;
    if (const auto* p = core::json::member(e, "provides")) {
      const auto* mcp = core::json::member(*p, "mcpServers")
                            ? core::json::member(*p, "mcpServers")
                            : core::json::member(*p, "mcp_servers");
      provides = {{"skills", count_of(core::json::member(*p, "skills")).value_or(0)},
                  {"agents", count_of(core::json::member(*p, "agents")).value_or(0)},
                  {"hooks", bool_of(core::json::member(*p, "hooks")).value_or(false)},
                  {"mcpServers", count_of(mcp).value_or(0)}};
    }
    out.push_back({{"name", *name},
                   {"scope", opt(text_of(e, "scope"))},
                   {"enabled", opt_bool(bool_of(core::json::member(e, "enabled")))},
                   {"path", opt(text_of(e, "path"))},
                   {"provides", std::move(provides)}});
  }
  return out;
}

ordered_json skills_of(const json& doc) {
  std::uint64_t total = 0, invocable = 0;
  ordered_json by_source = ordered_json::object();
  std::vector<std::string> sample, names;
  if (const auto* list = array_of(doc, "skills")) {
    total = list->size();
    for (const auto& e : *list) {
      const auto name = text_of(e, "name");
      if (!e.is_object() || !name) continue;
      names.push_back(*name);
      const auto label = source_label(core::json::member(e, "source"));
      by_source[label] = by_source.value(label, std::uint64_t{0}) + 1;
      const bool user = core::json::member(e, "userInvocable")
                            ? bool_of(core::json::member(e, "userInvocable")) == true
                            : bool_of(core::json::member(e, "user_invocable")) == true;
      if (user) {
        ++invocable;
        sample.push_back(*name);
      }
    }
  }
  std::stable_sort(sample.begin(), sample.end());
  if (sample.size() > 12) sample.resize(12);
  std::stable_sort(names.begin(), names.end());
  return {{"total", total},
          {"userInvocable", invocable},
          {"bySource", std::move(by_source)},
          {"sample", sample},
          {"names", names}};
}

ordered_json mcp_of(const json& doc) {
  auto out = ordered_json::array();
  const auto* list =
      core::json::member(doc, "mcpServers") ? array_of(doc, "mcpServers") : array_of(doc, "mcp");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto name = text_of(e, "name");
    if (!e.is_object() || !name) continue;
    ordered_json source = nullptr;
    if (const auto* s = core::json::member(e, "source")) {
      const auto label = source_label(s);
      if (label != "unknown") source = label;
    }
    out.push_back({{"name", *name},
                   {"transport", opt(text_of(e, "transport"))},
                   {"target", opt(text_of(e, "target"))},
                   {"source", std::move(source)}});
  }
  return out;
}

ordered_json agents_of(const json& doc) {
  auto out = ordered_json::array();
  const auto* list = array_of(doc, "agents");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto name = text_of(e, "name");
    if (!e.is_object() || !name) continue;
    out.push_back({{"name", *name}, {"source", source_label(core::json::member(e, "source"))}});
  }
  return out;
}

ordered_json hooks_of(const json& doc) {
  auto out = ordered_json::array();
  const auto* list = array_of(doc, "hooks");
  if (!list) return out;
  for (const auto& e : *list) {
    if (e.is_string()) {
      const auto t = trim_unicode(e.get_ref<const std::string&>());
      if (!t.empty()) out.push_back({{"event", std::string(t)}});
      continue;
    }
    if (!e.is_object()) continue;
    const auto event = text_or(e, "event", "name");
    auto type = text_or(e, "hookType", "hook_type");
    if (!type) type = text_of(e, "type");
    const auto target = text_or(e, "target", "path");
    if (!event && !type && !target) continue;
    ordered_json source = nullptr;
    if (const auto* s = core::json::member(e, "source"))
      source = source_label(s);
    else if (auto plugin = text_of(e, "plugin"))
      source = *plugin;
    out.push_back({{"event", opt(event)},
                   {"hookType", opt(type)},
                   {"target", opt(target)},
                   {"source", std::move(source)},
                   {"matcher", opt(text_of(e, "matcher"))}});
  }
  return out;
}

ordered_json layers_of(const json& doc) {
  auto out = ordered_json::array();
  const auto* sources = core::json::member(doc, "configSources");
  const auto* list = sources && sources->is_object() ? array_of(*sources, "layers") : nullptr;
  if (!list) return out;
  for (const auto& e : *list)
    out.push_back({{"role", opt(text_of(e, "role"))}, {"path", opt(text_of(e, "path"))}});
  return out;
}

ordered_json empty_permissions() {
  return {{"loaded", 0},
          {"sourcesCount", 0},
          {"managedSettingsActive", false},
          {"managedSettingsExists", nullptr},
          {"managedSettingsPath", nullptr}};
}

ordered_json permissions_of(const json& doc, const Redactor& redact) {
  auto out = empty_permissions();
  const auto* p = core::json::member(doc, "permissions");
  if (!p || !p->is_object()) return out;
  out["loaded"] = count_of(core::json::member(*p, "loaded")).value_or(0);
  const auto* sources = core::json::member(*p, "sources");
  out["sourcesCount"] = sources && sources->is_array() ? sources->size() : 0;
  out["managedSettingsActive"] = bool_of(core::json::member(*p, "managedSettingsActive")) == true;
  out["managedSettingsExists"] = opt_bool(bool_of(core::json::member(*p, "managedSettingsExists")));
  if (auto path = text_of(*p, "managedSettingsPath"))
    out["managedSettingsPath"] = core::text::truncate_chars(trim_unicode(redact(*path)), 400);
  return out;
}

}  // namespace

std::vector<std::string> seed_model_ids(const models_catalog::ModelCatalog& catalog) {
  std::vector<std::string> ids;
  if (!trim_unicode(catalog.default_model_id).empty()) ids.push_back(catalog.default_model_id);
  for (std::size_t i = 0; i < catalog.models.size() && i < 8; ++i)
    if (std::find(ids.begin(), ids.end(), catalog.models[i].id) == ids.end())
      ids.push_back(catalog.models[i].id);
  return ids;
}

std::string source_label(const json* value) {
  if (value && value->is_string())
    return std::string(trim_unicode(value->get_ref<const std::string&>()));
  if (value && value->is_object()) {
    const auto* type = core::json::member(*value, "type");
    if (type && type->is_string())
      return std::string(trim_unicode(type->get_ref<const std::string&>()));
  }
  return "unknown";
}

void add_model_hint(std::set<std::string>& seen, std::vector<std::string>& hints,
                    std::string_view text) {
  const std::string trimmed(trim_unicode(text));
  if (trimmed.empty() || !seen.insert(trimmed).second) return;
  hints.push_back(trimmed);
}

ordered_json build_project_inspection(const json* document,
                                      const std::optional<std::string>& project_path,
                                      std::optional<std::string> error,
                                      std::vector<std::string> seed_ids, const Redactor& redact) {
  const auto project = project_path ? std::string(trim_unicode(*project_path)) : std::string();
  ordered_json vorrel_dir = nullptr;
  if (!project.empty()) {
    const auto dir = fs::path(project) / ".vorrel";
    std::error_code ec;
    if (fs::is_directory(dir, ec)) vorrel_dir = core::text::lossy_utf8(dir.string());
  }
  std::set<std::string> seen(seed_ids.begin(), seed_ids.end());
  auto hints = std::move(seed_ids);
  static const json kNoKeys = json::object();
  const json& doc = document && document->is_object() ? *document : kNoKeys;

  if (const auto* models = array_of(doc, "models")) {
    for (const auto& m : *models) {
      if (m.is_string()) {
        add_model_hint(seen, hints, m.get_ref<const std::string&>());
      } else if (m.is_object()) {
        auto id = text_of(m, "id");
        if (!id) id = text_of(m, "name");
        if (!id) id = text_of(m, "model");
        if (id) add_model_hint(seen, hints, *id);
      }
    }
  }
  const auto channel = text_of(doc, "channel");
  if (channel && *channel != "unknown") add_model_hint(seen, hints, "channel:" + *channel);
  if (auto def = text_or(doc, "defaultModel", "default_model")) add_model_hint(seen, hints, *def);

  const auto root = text_of(doc, "projectRoot");
  auto hooks = hooks_of(doc);
  std::uint64_t hooks_count = hooks.size();
  if (hooks_count == 0)
    if (const auto* list = array_of(doc, "hooks")) hooks_count = list->size();
  ordered_json error_json = nullptr;
  if (error) error_json = std::string(trim_unicode(redact(*error)));

  return {{"projectPath", !project.empty() ? ordered_json(project) : opt(root)},
          {"projectRoot", opt(root)},
          {"projectTrusted", opt_bool(bool_of(core::json::member(doc, "projectTrusted")))},
          {"cwd", opt(text_of(doc, "cwd"))},
          {"vorrelVersion", opt(text_or(doc, "vorrelVersion", "vorrel_version"))},
          {"channel", opt(channel)},
          {"hasProjectVorrelDir", !vorrel_dir.is_null()},
          {"projectVorrelPath", std::move(vorrel_dir)},
          {"rules", rules_of(doc)},
          {"plugins", plugins_of(doc)},
          {"skills", skills_of(doc)},
          {"mcp", mcp_of(doc)},
          {"agents", agents_of(doc)},
          {"hooks", std::move(hooks)},
          {"hooksCount", hooks_count},
          {"configLayers", layers_of(doc)},
          {"modelsHints", hints},
          {"permissions", permissions_of(doc, redact)},
          {"error", std::move(error_json)}};
}

}  // namespace vorrel::extensions
