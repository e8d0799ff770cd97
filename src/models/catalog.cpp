/*
 * Builds the model list from cache files on disk. Each candidate file is parsed into an id-keyed
 * map, and the search stops at the first file that yields a model; the built-in model fills an
 * empty map. Context windows reported by live agents are then laid over the entries. The default
 * is chosen last, from the finished map, and marked on the matching model.
 */
#include "models/catalog.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "acp_client/handshake.hpp"
#include "acp_client/text_util.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::models_catalog {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using acp_client::at_pointer;
using acp_client::trim_ws;

namespace {

constexpr const char* kCacheFileName = "models_cache.json";
constexpr const char* kSource = "official";

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::nullopt;
  std::string text = std::move(*bytes);
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// A null pointer, a non-string and an empty string all give nullopt, so callers can pass a lookup
// result straight in and chain `value_or` for the fallback.
std::optional<std::string> non_empty_string(const Json* value) {
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
    return std::nullopt;
  return value->get<std::string>();
}

// The pointers are tried in order, and a value that does not convert falls through to the next
// one. With both present and convertible, `totalContextTokens` wins.
std::optional<std::uint64_t> context_window_of(const Json& entry) {
  for (const char* pointer : {"/info/totalContextTokens", "/info/context_window"}) {
    if (const Json* value = at_pointer(entry, pointer)) {
      if (auto tokens = acp_client::as_u64(*value)) return tokens;
    }
  }
  return std::nullopt;
}

CatalogModel model_from_entry(std::string id, const std::string& key, const Json& entry) {
  CatalogModel model;
  model.id = std::move(id);
  model.label = non_empty_string(at_pointer(entry, "/info/name")).value_or(key);
  model.source = kSource;
  if (const Json* efforts = at_pointer(entry, "/info/reasoning_efforts");
      efforts && efforts->is_array()) {
    model.reasoning_efforts = effort_options_from_json(*efforts);
  }
  model.context_window = context_window_of(entry);
  return model;
}

// An empty `models` map is a valid result, distinct from the nullopt that `read_cache_file` gives
// for a file it cannot use.
struct CacheFile {
  std::map<std::string, CatalogModel> models;
  std::optional<std::string> origin;
  std::optional<std::string> fetched_at;
};

std::optional<CacheFile> read_cache_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto doc = core::json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto models = doc->find("models");
  // A document without "models" is rejected as a whole, while one whose "models" is not an object
  // still yields its origin and fetch time with no models.
  if (models == doc->end()) return std::nullopt;
  CacheFile file;
  if (models->is_object()) {
    // nlohmann's object map iterates its keys in ascending byte order.
    for (const auto& [key, entry] : models->items()) {
      std::string id(trim_ws(key));
      if (id.empty()) continue;
      // Only a JSON `true` hides an entry; the string "true" or the number 1 leaves it listed.
      if (const Json* hidden = at_pointer(entry, "/info/hidden");
          hidden && hidden->is_boolean() && hidden->get<bool>())
        continue;
      // Keys that trim to the same id collide, and the later one wins. For " m" and "m", the space
      // sorts first, so the entry under "m" replaces the other.
      file.models.insert_or_assign(id, model_from_entry(id, key, entry));
    }
  }
  file.origin = core::json::get_string(*doc, "origin");
  file.fetched_at = core::json::get_string(*doc, "fetched_at");
  return file;
}

// The first key holding a boolean decides, even when it is false: {"default": false, "isDefault":
// true} gives false. A non-boolean value is passed over, so {"default": "yes", "isDefault": true}
// gives true.
std::optional<bool> first_boolean(const Json& option) {
  for (const char* key : {"default", "isDefault", "is_default"}) {
    if (auto it = option.find(key); it != option.end() && it->is_boolean()) return it->get<bool>();
  }
  return std::nullopt;
}

// With two or more defaults, "xhigh" (else "high") alone stays default when the model offers it.
void repair_default_marking(std::vector<CatalogEffortOption>& options) {
  std::size_t defaults = 0;
  for (const auto& o : options) defaults += o.is_default;
  // Zero or one default is left as it is; a list with none does not gain one here.
  if (defaults < 2) return;
  for (std::string_view preferred : {"xhigh", "high"}) {
    bool offered = false;
    // The preferred option need only be offered, not marked. With "low" and "high" marked and
    // "xhigh" unmarked, "xhigh" ends as the sole default. If neither name is offered, the marks
    // stay as they were.
    for (const auto& o : options) offered = offered || core::text::iequals_ascii(o.id, preferred);
    if (!offered) continue;
    for (auto& o : options) o.is_default = core::text::iequals_ascii(o.id, preferred);
    return;
  }
}

// Order of choice: the trimmed preference if the map has it, then the two product models, then the
// lowest id. A preference for a model that is no longer listed is thus ignored rather than
// returned.
std::string choose_default(const std::map<std::string, CatalogModel>& models,
                           const std::optional<std::string>& preferred) {
  if (preferred) {
    std::string wanted(trim_ws(*preferred));
    if (!wanted.empty() && models.contains(wanted)) return wanted;
  }
  for (const char* builtin : {product::kDefaultModel, product::kPreviousModel}) {
    if (models.contains(builtin)) return builtin;
  }
  if (!models.empty()) return models.begin()->first;
  return product::kDefaultModel;
}

CatalogEffortOption builtin_effort(std::string id, std::string label, std::string description,
                                   bool is_default) {
  // `id` fills two fields, so it is copied for both; moving it into the first could leave the
  // second empty.
  return CatalogEffortOption{id, id, std::move(label), std::move(description), is_default};
}

}  // namespace

// `is_default` is false here because `list_models` sets the mark on its own copy once the default
// is known.
const CatalogModel BUILTIN_FALLBACK_MODEL{
    .id = product::kDefaultModel,
    .label = "Vorrel 4.6",
    .source = kSource,
    .is_default = false,
    .reasoning_efforts =
        {
            builtin_effort("low", "Low Effort", "Quick, fast implementations", false),
            builtin_effort("medium", "Medium Effort",
                           "Balanced effort with standard implementation and testing", false),
            builtin_effort("high", "High Effort",
                           "Higher implementation quality with extensive reasoning", false),
            builtin_effort("xhigh", "Extra High Effort", "Highest effort and reasoning level",
                           true),
        },
    .context_window = 500000,
};

std::vector<CatalogEffortOption> effort_options_from_json(const Json& elements) {
  std::vector<CatalogEffortOption> options;
  for (const auto& element : elements) {
    if (!element.is_object()) continue;
    auto id_value = element.find("id");
    // An element without a string id that is non-blank after trimming is dropped; the other fields
    // are optional and have fallbacks.
    if (id_value == element.end() || !id_value->is_string()) continue;
    std::string id(trim_ws(id_value->get_ref<const std::string&>()));
    if (id.empty()) continue;
    CatalogEffortOption option;
    option.value = non_empty_string(at_pointer(element, "/value")).value_or(id);
    option.label = non_empty_string(at_pointer(element, "/label")).value_or(id);
    if (auto d = element.find("description"); d != element.end() && d->is_string())
      option.description = *d;
    option.is_default = first_boolean(element).value_or(false);
    // `id` is moved only now because the value and label fallbacks above still read it.
    option.id = std::move(id);
    options.push_back(std::move(option));
  }
  repair_default_marking(options);
  return options;
}

ModelCatalog list_models() {
  const auto settings = store::load_settings();
  const fs::path candidates[] = {
      store::agent_home_dir(settings.session_data_mode) / kCacheFileName,
      platform::paths::home_dir() / ".vorrel" / kCacheFileName,
  };

  std::map<std::string, CatalogModel> combined;
  ModelCatalog catalog;
  for (const auto& path : candidates) {
    auto file = read_cache_file(path);
    if (!file) continue;
    for (auto& [id, model] : file->models) combined.try_emplace(id, std::move(model));
    // Origin and fetch time are kept from the first file that has them, even if that file gave no
    // models and the search goes on.
    if (!catalog.origin) catalog.origin = std::move(file->origin);
    if (!catalog.fetched_at) catalog.fetched_at = std::move(file->fetched_at);
    if (!combined.empty()) break;
  }
  // Filling in the built-in model before the next two steps lets a live report correct its context
  // window too, and means `choose_default` is never given an empty map.
  if (combined.empty()) combined.emplace(BUILTIN_FALLBACK_MODEL.id, BUILTIN_FALLBACK_MODEL);

  acp_client::with_live_context_windows([&](const std::map<std::string, std::uint64_t>& live) {
    for (const auto& [id, tokens] : live) {
      // Live reports only adjust models already in the map; an unknown id adds nothing.
      if (auto it = combined.find(id); it != combined.end()) it->second.context_window = tokens;
    }
  });

  catalog.default_model_id = choose_default(combined, settings.model_id);
  catalog.models.reserve(combined.size());
  for (auto& [id, model] : combined) {
    // The comparison uses the map key, which stays intact when the model is moved out on the next
    // line.
    model.is_default = id == catalog.default_model_id;
    catalog.models.push_back(std::move(model));
  }
  return catalog;
}

}  // namespace vorrel::models_catalog
