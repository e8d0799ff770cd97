#pragma once
// The providers view: the custom model providers kept as `[model.<id>]` tables in the
// application's agent-home `config.toml`, the `[models]` default and the route it selects.
// The file is read afresh on every call, line by line, without a general TOML parser. The view
// says whether a provider has an API key; it never carries the key.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/entries.hpp"

namespace vorrel::providers {

inline constexpr std::string_view kLogTarget = "providers";
inline constexpr std::size_t kAppendPromptMaxChars = 32'768;

// One `[model.<id>]` table as read, in file order. Lines are counted from 0; `end_line` is the
// next header's line, or the number of lines.
struct ModelSection {
  std::string name;
  std::map<std::string, std::string> keys;  // key to unquoted value; a later line wins
  std::size_t start_line = 0;
  std::size_t end_line = 0;

  std::optional<std::string> get(std::string_view key) const;
};

using ProviderRecord = core::records::ProviderRecord;

using ProvidersView = core::records::ProvidersView;

// `agent-home` under the data root, created with the data folders when missing; the error is
// the operating system's text.
std::expected<std::filesystem::path, std::string> ensure_agent_home_dir();

// Repairs the file in place when needed, then reads it. Fails only when the agent home cannot
// be created; a missing, unreadable or non-UTF-8 file gives a view without providers.
std::expected<ProvidersView, std::string> load_providers_view();

// Turns quoted integer values of `context_window` into bare integers, keeping every other line
// as it is. Answers the text unchanged when nothing needs it.
std::string repair_quoted_integer_text(std::string_view text);
// Applies that repair to the file under its store lock; nothing is written when the file is
// missing or already clean, and a failed write is ignored.
void repair_quoted_integer_fields(const std::filesystem::path& config_path);

// Adds `supports_reasoning_effort = true` after the `app_efforts` line of every provider that
// offers efforts but has no such key; the text unchanged when none needs it.
std::string enable_reasoning_effort_text(std::string_view text);
void enable_reasoning_effort_forwarding(const std::filesystem::path& config_path);

// The file's text as the readers see it: missing, unreadable or not UTF-8 reads as empty.
std::string read_config_text(const std::filesystem::path& path);

// Reads the agent-home file, applies `edit` and writes the result when it changed, under the
// file's lock, through a temporary file and a rename, readable by the owner only (it holds API
// keys). Answers whether the file changed.
std::expected<bool, std::string> edit_config(const std::function<std::string(std::string)>& edit);

// JSON forms for the front end; keys in their fixed order.
nlohmann::ordered_json to_json(const ProviderRecord& record);
nlohmann::ordered_json to_json(const ProvidersView& view);

std::vector<ModelSection> read_model_sections(std::string_view text);
std::optional<std::string> read_default_model(std::string_view text);

// Single-quoted: the characters between; double-quoted: the JSON string literal decoded, or
// the characters between when it does not decode; anything else as it stands (trimmed).
std::string unquote_toml_value(std::string_view value);
// Exactly one JSON string literal, optionally followed by white space.
std::optional<std::string> parse_json_string(std::string_view text);

bool section_has_base_url(const ModelSection& section);
// `app_upstream_base_url` when not blank (the provider's own endpoint when the local relay
// stands in front of it), else `base_url`; empty when neither is there.
std::string upstream_base_url(const ModelSection& section);
std::string normalize_api_backend(const std::optional<std::string>& value);
std::string normalize_provider_mode(const std::optional<std::string>& value);
bool parse_flag(const std::optional<std::string>& value);
// The value trimmed of Unicode white space; empty when absent.
std::string trim_optional(const std::optional<std::string>& value);
bool entry_base_url_full_path(const ModelSection& section);
bool entry_supports_vision(const ModelSection& section);
std::optional<std::string> trim_and_cap_text(const std::optional<std::string>& value);
// A decimal unsigned 64-bit integer with an optional leading "+" (0 included).
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

ProviderRecord provider_record(const ModelSection& section,
                               const std::optional<std::string>& default_model);

}  // namespace vorrel::providers
