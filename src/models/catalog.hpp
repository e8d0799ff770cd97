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

#include "core/results/connections.hpp"

namespace vorrel::models_catalog {

using CatalogEffortOption = core::records::CatalogEffort;
using CatalogModel = core::records::CatalogModel;
// `models` in ascending id.
using ModelCatalog = core::records::ModelCatalog;

extern const CatalogModel BUILTIN_FALLBACK_MODEL;

// Never fails: unreadable or malformed caches are skipped, leaving at worst the built-in model.
ModelCatalog list_models();

// The options of one model from the elements of its "/info/reasoning_efforts" array, in element
// order; several defaults are narrowed to "xhigh", else "high", when such an option exists.
std::vector<CatalogEffortOption> effort_options_from_json(const nlohmann::json& elements);

}  // namespace vorrel::models_catalog
