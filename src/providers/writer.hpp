#pragma once
// The writer of the provider tables: one `[model.<id>]` table per custom provider, edited as
// text so that comments, other tables and untouched lines keep their bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/command_types.hpp"
#include "core/product.hpp"
#include "providers/entries.hpp"
#include "providers/view.hpp"

namespace vorrel::providers {

inline constexpr std::string_view kOfficialDefaultModel = "vorrel";
inline constexpr std::string_view kOfficialFallbackModel = product::kDefaultModel;

struct ProviderUpsertRequest {
  std::optional<std::uint64_t> context_window;
  std::string id;
  std::string model;
  std::string base_url;
  std::optional<std::string> name;
  std::optional<std::string> api_key;
  std::optional<std::string> api_backend;
  std::optional<std::string> provider_mode;
  std::optional<std::vector<ProviderModelEntry>> models;
  std::optional<std::vector<ProviderEffortEntry>> efforts;
  std::optional<std::string> append_prompt;
  std::optional<std::vector<ProviderHeaderEntry>> extra_headers;
  std::optional<bool> set_as_default;
  std::optional<bool> create_only;
  std::optional<bool> base_url_full_path;
  std::optional<bool> supports_vision;
  // As `providers_upsert` is called with it; `providerMode` is resolved before it is written.
  static constexpr auto fields() {
    using commands::arg;
    using A = ProviderUpsertRequest;
    return std::tuple{arg("id", &A::id),
                      arg("model", &A::model),
                      arg("baseUrl", &A::base_url),
                      arg("name", &A::name),
                      arg("apiKey", &A::api_key),
                      arg("apiBackend", &A::api_backend),
                      arg("providerMode", &A::provider_mode),
                      arg("setAsDefault", &A::set_as_default),
                      arg("createOnly", &A::create_only),
                      arg("models", &A::models),
                      arg("efforts", &A::efforts),
                      arg("contextWindow", &A::context_window),
                      arg("baseUrlFullPath", &A::base_url_full_path),
                      arg("appendPrompt", &A::append_prompt),
                      arg("supportsVision", &A::supports_vision),
                      arg("extraHeaders", &A::extra_headers)};
  }
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The text trimmed and lower-cased; anything but ASCII letters, digits, "_" and "." becomes "-";
// "-" trimmed at both ends.
std::string provider_id_slug(std::string_view text);
// The slug, refused when it does not start with a letter or digit.
std::expected<std::string, std::string> sanitize_provider_id(std::string_view id);

std::optional<std::string> format_section_line(std::string_view key, std::string_view value);
std::string remove_model_section(std::string_view text, std::string_view id);
std::string set_models_default(std::string_view text, std::string_view value);
// The table rebuilt at the end of the text with its URLs replaced; its other keys are kept, the
// keys the rewrite does not order by name in the form they had.
std::expected<std::string, std::string> rewrite_model_section_urls(
    std::string_view text, std::string_view id, std::string_view base_url,
    const std::optional<std::string>& upstream_url);

// The first provider table named `id`, if any.
std::optional<ModelSection> find_section(std::string_view text, std::string_view id);

// The new file text for the request, given the text as it is now; the relay may be started on
// the way. Pure apart from that. A value past its key's length limit is refused, naming the key
// and the limit, unless the stored table held it already; so is a new table's id past the limit
// of an id. `rewrite_model_section_urls` holds its table to the same limits.
std::expected<std::string, std::string> upsert_provider_text(std::string_view text,
                                                             const ProviderUpsertRequest& req);

// Writes the request's table (under the file's lock, read-modify-write in one step) and
// answers the view read back.
std::expected<ProvidersView, std::string> upsert_provider(const ProviderUpsertRequest& req);

}  // namespace vorrel::providers
