#pragma once
// Providers imported from the other desktop tool "cc-switch": its SQLite database is found,
// opened read-only (never created or written) and its rows for the agent are converted into
// provider fields.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/view.hpp"

namespace vorrel::cc_switch_import {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cc_switch_import";

struct CcSwitchLocation {
  std::optional<std::filesystem::path> db_path;
  std::vector<std::string> tried_paths;
};

struct CcSwitchRow {
  std::string id;
  std::string name;
  std::optional<std::string> website_url;
  std::optional<std::string> category;
  std::string settings_config;
  bool is_current = false;
};

struct ConvertedProvider {
  std::string id;
  std::string model;
  std::string base_url;
  std::string name;
  std::string api_key;
  std::string api_backend;
  std::optional<std::string> app_provider_mode;
};

CcSwitchLocation locate_database();
std::expected<std::vector<CcSwitchRow>, std::string> read_provider_rows(
    const std::filesystem::path& db);

std::expected<ConvertedProvider, std::string> convert_settings_config(
    std::string_view settings_config, std::string_view fallback_name);
bool is_proxy_managed(const ConvertedProvider& provider);
std::string suggest_provider_id(std::string_view primary, std::string_view fallback);
// An `env_key` is read only when it names an API-key variable (upper case, digits and "_",
// ending in "API_KEY", "_KEY" or "_TOKEN"): a configuration must not pull any other variable
// of this process into a provider.
bool looks_like_api_key_variable(std::string_view name);
std::set<std::string> existing_provider_ids();

using ImportItem = core::records::ProviderImportItem;
using ImportScan = core::records::ProviderImportScan;
ImportScan scan();

struct ImportRequest {
  std::vector<std::string> source_ids;
  std::optional<std::string> on_conflict;
  std::optional<std::string> activate_id;
};
using ImportFailure = core::records::ProviderImportFailure;
using ImportOutcome = core::records::ProviderImportOutcome;
std::expected<ImportOutcome, std::string> import_providers(const ImportRequest& request);
nlohmann::ordered_json to_json(const ImportOutcome& outcome);

}  // namespace vorrel::cc_switch_import
