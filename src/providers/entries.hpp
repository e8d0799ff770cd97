#pragma once
// The list-valued parts of a provider: its models, its reasoning efforts and its extra HTTP
// headers. The same decoding and the same normalisation serve the lists sent by the front end
// and the lists read back from a hand-edited `config.toml`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/connections.hpp"

namespace vorrel::providers {

inline constexpr std::size_t kMaxHeaders = 32;
inline constexpr std::size_t kMaxHeaderNameBytes = 64;
inline constexpr std::size_t kMaxHeaderValueBytes = 1024;

using ProviderEffortEntry = core::records::ProviderEffort;

using ProviderModelEntry = core::records::ProviderModel;

using ProviderHeaderEntry = core::records::ProviderHeader;

// Decoding of one JSON value into a list (object or array form per element); the first failing
// element fails the whole list with the reader's message ("missing field `id`").
std::expected<std::vector<ProviderModelEntry>, std::string> decode_model_entries(
    const nlohmann::ordered_json& value);
std::expected<std::vector<ProviderEffortEntry>, std::string> decode_effort_entries(
    const nlohmann::ordered_json& value);
std::expected<std::vector<ProviderHeaderEntry>, std::string> decode_header_entries(
    const nlohmann::ordered_json& value);

// The JSON forms: optional model keys left out when absent, `efforts` only when not empty.
nlohmann::ordered_json to_json(const ProviderModelEntry& entry);
nlohmann::ordered_json to_json(const ProviderEffortEntry& entry);
nlohmann::ordered_json to_json(const ProviderHeaderEntry& entry);
// Compact JSON array texts, as kept in `app_models` and `app_efforts`.
std::string models_json_text(const std::vector<ProviderModelEntry>& entries);
std::string efforts_json_text(const std::vector<ProviderEffortEntry>& entries);
// `{ "Name" = "value", ... }`, the form kept in `extra_headers`.
std::string headers_inline_table(const std::vector<ProviderHeaderEntry>& entries);

std::vector<ProviderModelEntry> normalize_model_entries(std::vector<ProviderModelEntry> entries);
std::vector<ProviderEffortEntry> normalize_effort_entries(std::vector<ProviderEffortEntry> entries);
std::vector<ProviderHeaderEntry> normalize_headers(std::vector<ProviderHeaderEntry> entries);
// The headers a caller hands in, each as `normalize_headers` trims it: success, or the refusal
// of the first whose name is not a token or too long, or whose value holds a line break or is too
// long (a blank row, or a name without a value, is left for `normalize_headers` to drop).
std::expected<void, std::string> check_headers(const std::vector<ProviderHeaderEntry>& entries);

// Readers of the stored texts; bad input yields shorter or fallback lists, never an error.
std::vector<ProviderModelEntry> parse_app_models(const std::optional<std::string>& text,
                                                 std::string_view fallback_id,
                                                 std::string_view fallback_name);
std::vector<ProviderEffortEntry> parse_app_efforts(const std::optional<std::string>& text);
std::vector<ProviderHeaderEntry> parse_extra_headers(const std::optional<std::string>& text);
std::string unquote_header_text(std::string_view text);

// The one-entry list of a provider that names no models of its own.
std::vector<ProviderModelEntry> default_model_list(std::string_view id, std::string_view name);

}  // namespace vorrel::providers
