#pragma once
// The models the user can pick for a conversation: read afresh on every call from the agent
// CLI's `models_cache.json` (the application's agent home first, then `~/.vorrel`), with hidden
// entries left out, context windows corrected by what running agents reported, and one
// built-in model when no cache yields any. Never writes the cache and never logs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::models_catalog {

struct CatalogEffortOption {
  std::string id;
  std::string value;
  std::string label;
  std::string description;
  bool is_default = false;
};

struct CatalogModel {
  std::string id;
  std::string label;
  std::string source;
  bool is_default = false;
  std::vector<CatalogEffortOption> reasoning_efforts;
  std::optional<std::uint64_t> context_window;
};

struct ModelCatalog {
  std::vector<CatalogModel> models;  // ascending id
  std::string default_model_id;
  std::optional<std::string> origin;
  std::optional<std::string> fetched_at;
};

extern const CatalogModel BUILTIN_FALLBACK_MODEL;

// Never fails: unreadable or malformed caches are skipped, leaving at worst the built-in model.
ModelCatalog list_models();

// The options of one model from the elements of its "/info/reasoning_efforts" array, in element
// order; several defaults are narrowed to "xhigh", else "high", when such an option exists.
std::vector<CatalogEffortOption> effort_options_from_json(const nlohmann::json& elements);

// The catalog's JSON form: declared key order; `reasoningEfforts` only when non-empty,
// `contextWindow` only when known; `origin` and `fetchedAt` always, null when absent.
nlohmann::ordered_json to_json(const ModelCatalog& catalog);

}  // namespace vorrel::models_catalog
