/*
 * Turns a loosely shaped JSON report about a project into one typed inspection record.
 * build_project_inspection puts an empty object in place of an absent or non-object document, then
 * passes it to one reader for each section. A section that is missing or of the wrong type leaves
 * its part of the record empty, and most readers drop entries that lack their identifying text, so
 * odd input thins the result instead of failing it. Model hints are gathered across several keys
 * instead, through a list and a set of seen names that start from the caller's seed ids. The
 * caller's redactor is applied to the error text and the managed settings path.
 */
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
namespace records = core::records;

namespace {

// A blank string counts as absent, so callers can use an empty result both to drop an entry and to
// try another key.
std::optional<std::string> text_of(const json& object, std::string_view key) {
  const auto* v = core::json::member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  const auto t = trim_unicode(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The second key is tried whenever the first gives no usable text, not only when it is missing:
// `{"fileType": " ", "file_type": "md"}` gives "md".
std::optional<std::string> text_or(const json& object, std::string_view first,
                                   std::string_view second) {
  if (auto v = text_of(object, first)) return v;
  return text_of(object, second);
}

std::optional<std::uint64_t> count_of(const json* v) {
  // This holds for signed and unsigned integers alike but not for floating-point numbers, so 3.0
  // is refused.
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are read first because those above the signed 64-bit maximum would not fit the
  // signed read below.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto n = v->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// An empty result keeps "not stated" apart from false; callers comparing with `== true` or using
// value_or fold the two together.
std::optional<bool> bool_of(const json* v) {
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const json* array_of(const json& doc, std::string_view key) {
  const auto* v = core::json::member(doc, key);
  return v && v->is_array() ? v : nullptr;
}

std::vector<records::InspectedRule> rules_of(const json& doc) {
  std::vector<records::InspectedRule> out;
  // The presence of the first key decides, not its type: a `projectInstructions` that is not an
  // array yields no rules, and `rules` is not consulted.
  const auto* list = core::json::member(doc, "projectInstructions")
                         ? array_of(doc, "projectInstructions")
                         : array_of(doc, "rules");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto path = text_of(e, "path");
    if (!e.is_object() || !path) continue;
    auto size = count_of(core::json::member(e, "sizeBytes"));
    // Also reached when `sizeBytes` is present but unusable, such as -1 or a string.
    if (!size) size = count_of(core::json::member(e, "size_bytes"));
    out.push_back({.path = *path,
                   .scope = text_of(e, "scope"),
                   .file_type = text_or(e, "fileType", "file_type"),
                   .size_bytes = size});
  }
  return out;
}

std::vector<records::InspectedPlugin> plugins_of(const json& doc) {
  std::vector<records::InspectedPlugin> out;
  const auto* list = array_of(doc, "plugins");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto name = text_of(e, "name");
    if (!e.is_object() || !name) continue;
    // Stays empty when the plugin has no `provides` key, whereas an empty `provides` object gives
    // zero counts and false. The record thus tells "nothing reported" from "provides nothing".
    std::optional<records::InspectedPluginProvides> provides;
    if (const auto* p = core::json::member(e, "provides")) {
      const auto* mcp = core::json::member(*p, "mcpServers")
                            ? core::json::member(*p, "mcpServers")
                            : core::json::member(*p, "mcp_servers");
      // Each count has to be a non-negative integer in the document; anything else reads as 0.
      provides = records::InspectedPluginProvides{
          .skills = count_of(core::json::member(*p, "skills")).value_or(0),
          .agents = count_of(core::json::member(*p, "agents")).value_or(0),
          .hooks = bool_of(core::json::member(*p, "hooks")).value_or(false),
          .mcp_servers = count_of(mcp).value_or(0)};
    }
    out.push_back({.name = *name,
                   .scope = text_of(e, "scope"),
                   .enabled = bool_of(core::json::member(e, "enabled")),
                   .path = text_of(e, "path"),
                   .provides = provides});
  }
  return out;
}

records::InspectedSkills skills_of(const json& doc) {
  records::InspectedSkills out;
  auto& by_source = out.by_source.value;
  if (const auto* list = array_of(doc, "skills")) {
    // The total takes in every array element, including those skipped below for want of a name, so
    // it can exceed the number of names.
    out.total = list->size();
    for (const auto& e : *list) {
      const auto name = text_of(e, "name");
      if (!e.is_object() || !name) continue;
      out.names.push_back(*name);
      const auto label = source_label(core::json::member(e, "source"));
      // A label not met before starts from 0. Sources "a", "b", "a" end as 2 for "a" and 1 for
      // "b".
      by_source[label] = by_source.value(label, std::uint64_t{0}) + 1;
      // As with the other paired keys here, the camel-case spelling wins by being present, even if
      // its value is not a boolean.
      const bool user = core::json::member(e, "userInvocable")
                            ? bool_of(core::json::member(e, "userInvocable")) == true
                            : bool_of(core::json::member(e, "user_invocable")) == true;
      if (user) {
        ++out.user_invocable;
        out.sample.push_back(*name);
      }
    }
  }
  // Sorting before the cut makes the sample the first 12 names in byte order, whatever the
  // document's order. With 15 user-invocable skills the counter says 15 and the sample holds 12.
  std::stable_sort(out.sample.begin(), out.sample.end());
  if (out.sample.size() > 12) out.sample.resize(12);
  std::stable_sort(out.names.begin(), out.names.end());
  return out;
}

std::vector<records::InspectedMcpServer> mcp_of(const json& doc) {
  std::vector<records::InspectedMcpServer> out;
  const auto* list =
      core::json::member(doc, "mcpServers") ? array_of(doc, "mcpServers") : array_of(doc, "mcp");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto name = text_of(e, "name");
    if (!e.is_object() || !name) continue;
    std::optional<std::string> source;
    if (const auto* s = core::json::member(e, "source")) {
      auto label = source_label(s);
      // An unknown source is left out of the record here, while agents_of stores the word
      // "unknown" itself.
      if (label != "unknown") source = std::move(label);
    }
    out.push_back({.name = *name,
                   .transport = text_of(e, "transport"),
                   .target = text_of(e, "target"),
                   .source = std::move(source)});
  }
  return out;
}

std::vector<records::InspectedAgent> agents_of(const json& doc) {
  std::vector<records::InspectedAgent> out;
  const auto* list = array_of(doc, "agents");
  if (!list) return out;
  for (const auto& e : *list) {
    const auto name = text_of(e, "name");
    if (!e.is_object() || !name) continue;
    out.push_back({.name = *name, .source = source_label(core::json::member(e, "source"))});
  }
  return out;
}

// An entry may be a plain string, which becomes the event alone, or an object, whose fields are
// looked up under several spellings.
std::vector<records::InspectedHook> hooks_of(const json& doc) {
  std::vector<records::InspectedHook> out;
  const auto* list = array_of(doc, "hooks");
  if (!list) return out;
  for (const auto& e : *list) {
    if (e.is_string()) {
      const auto t = trim_unicode(e.get_ref<const std::string&>());
      if (!t.empty()) out.push_back({.event = std::string(t)});
      continue;
    }
    if (!e.is_object()) continue;
    const auto event = text_or(e, "event", "name");
    auto type = text_or(e, "hookType", "hook_type");
    if (!type) type = text_of(e, "type");
    const auto target = text_or(e, "target", "path");
    // One of the three is enough to keep the entry; a source or matcher alone says too little to
    // identify a hook.
    if (!event && !type && !target) continue;
    std::optional<std::string> source;
    // A `source` key takes precedence over `plugin` even when its label comes out as "unknown";
    // the plugin's name is used only when there is no such key.
    if (const auto* s = core::json::member(e, "source"))
      source = source_label(s);
    else if (auto plugin = text_of(e, "plugin"))
      source = *plugin;
    out.push_back({.event = event,
                   .hook_type = type,
                   .target = target,
                   .source = source,
                   .matcher = text_of(e, "matcher")});
  }
  return out;
}

std::vector<records::InspectedConfigLayer> layers_of(const json& doc) {
  std::vector<records::InspectedConfigLayer> out;
  const auto* sources = core::json::member(doc, "configSources");
  const auto* list = sources && sources->is_object() ? array_of(*sources, "layers") : nullptr;
  if (!list) return out;
  // No entry is dropped here, even one with neither role nor path, so the layers keep the
  // document's number and order.
  for (const auto& e : *list)
    out.push_back({.role = text_of(e, "role"), .path = text_of(e, "path")});
  return out;
}

// Without a `permissions` object the record keeps its defaults. Only the number of sources is
// taken over, not their contents.
records::InspectedPermissions permissions_of(const json& doc, const Redactor& redact) {
  records::InspectedPermissions out;
  const auto* p = core::json::member(doc, "permissions");
  if (!p || !p->is_object()) return out;
  out.loaded = count_of(core::json::member(*p, "loaded")).value_or(0);
  const auto* sources = core::json::member(*p, "sources");
  out.sources_count = sources && sources->is_array() ? sources->size() : 0;
  // An absent flag becomes false here, while the next line keeps it absent, so a reader can still
  // tell "does not exist" from "not reported".
  out.managed_settings_active = bool_of(core::json::member(*p, "managedSettingsActive")) == true;
  out.managed_settings_exists = bool_of(core::json::member(*p, "managedSettingsExists"));
  // Redaction comes before truncation, since a cut at 400 characters could split a passage and
  // leave a piece the redactor no longer recognises.
  if (auto path = text_of(*p, "managedSettingsPath"))
    out.managed_settings_path = core::text::truncate_chars(trim_unicode(redact(*path)), 400);
  return out;
}

}  // namespace

// The default goes first, followed by those of the first 8 catalog models not already listed, so
// at most 9 ids result. The bound counts catalog positions, not additions: with default m3 and
// models m1 to m10 the list is m3, m1, m2, m4 to m8, and m9 is not drawn in to fill the place.
std::vector<std::string> seed_model_ids(const models_catalog::ModelCatalog& catalog) {
  std::vector<std::string> ids;
  if (!trim_unicode(catalog.default_model_id).empty()) ids.push_back(catalog.default_model_id);
  for (std::size_t i = 0; i < catalog.models.size() && i < 8; ++i)
    if (std::find(ids.begin(), ids.end(), catalog.models[i].id) == ids.end())
      ids.push_back(catalog.models[i].id);
  return ids;
}

// A string is returned trimmed even if nothing remains, so a blank source gives an empty label;
// "unknown" is for a missing value, another type, or an object without a string `type`.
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
  // insert reports false for a name already seen. The set only answers that question, while the
  // vector keeps the order of first appearance, so both must be updated together.
  if (trimmed.empty() || !seen.insert(trimmed).second) return;
  hints.push_back(trimmed);
}

records::ProjectInspection build_project_inspection(const json* document,
                                                    const std::optional<std::string>& project_path,
                                                    std::optional<std::string> error,
                                                    std::vector<std::string> seed_ids,
                                                    const Redactor& redact) {
  // A blank path is treated like none at all: no directory is probed and the document's own root
  // fills the path field.
  const auto project = project_path ? std::string(trim_unicode(*project_path)) : std::string();
  std::optional<std::string> vorrel_dir;
  if (!project.empty()) {
    const auto dir = fs::path(project) / ".vorrel";
    // With the error code, a directory that cannot be examined counts as absent instead of ending
    // the inspection with an exception.
    std::error_code ec;
    if (fs::is_directory(dir, ec)) vorrel_dir = core::text::lossy_utf8(dir.string());
  }
  // The set has to be filled before the next line moves the ids away; in the reverse order it
  // would start empty and seeds could be listed twice.
  std::set<std::string> seen(seed_ids.begin(), seed_ids.end());
  auto hints = std::move(seed_ids);
  // Being static, the empty object outlives the reference bound to it below, and the readers need
  // no null check of the document.
  static const json kNoKeys = json::object();
  const json& doc = document && document->is_object() ? *document : kNoKeys;

  if (const auto* models = array_of(doc, "models")) {
    for (const auto& m : *models) {
      if (m.is_string()) {
        add_model_hint(seen, hints, m.get_ref<const std::string&>());
      } else if (m.is_object()) {
        auto id = text_of(m, "id");
        // The keys are tried from `id` through `name` to `model`, and an object with none of them
        // adds no hint.
        if (!id) id = text_of(m, "name");
        if (!id) id = text_of(m, "model");
        if (id) add_model_hint(seen, hints, *id);
      }
    }
  }
  const auto channel = text_of(doc, "channel");
  // The prefix keeps a channel apart from model ids in the shared list: "beta" becomes
  // "channel:beta". The value "unknown" adds no hint but is still stored in the record's channel
  // field.
  if (channel && *channel != "unknown") add_model_hint(seen, hints, "channel:" + *channel);
  if (auto def = text_or(doc, "defaultModel", "default_model")) add_model_hint(seen, hints, *def);

  const auto root = text_of(doc, "projectRoot");
  auto hooks = hooks_of(doc);
  std::uint64_t hooks_count = hooks.size();
  // When no entry could be read, the raw array length is reported, so three unreadable hooks give
  // an empty list with a count of 3. If at least one was read, only the readable ones count.
  if (hooks_count == 0)
    if (const auto* list = array_of(doc, "hooks")) hooks_count = list->size();
  // The caller's error text passes through the redactor before it enters the record, and an absent
  // error stays absent.
  if (error) error = std::string(trim_unicode(redact(*error)));

  // The path asked for by the caller takes precedence; the document's root stands in only when
  // that path is blank or absent, and it is also kept in its own field.
  return {.project_path = !project.empty() ? std::optional<std::string>(project) : root,
          .project_root = root,
          .project_trusted = bool_of(core::json::member(doc, "projectTrusted")),
          .cwd = text_of(doc, "cwd"),
          .vorrel_version = text_or(doc, "vorrelVersion", "vorrel_version"),
          .channel = channel,
          .has_project_vorrel_dir = vorrel_dir.has_value(),
          .project_vorrel_path = std::move(vorrel_dir),
          .rules = rules_of(doc),
          .plugins = plugins_of(doc),
          .skills = skills_of(doc),
          .mcp = mcp_of(doc),
          .agents = agents_of(doc),
          .hooks = std::move(hooks),
          .hooks_count = hooks_count,
          .config_layers = layers_of(doc),
          .models_hints = std::move(hints),
          .permissions = permissions_of(doc, redact),
          .error = std::move(error)};
}

}  // namespace vorrel::extensions
