#pragma once
// Checks of a provider endpoint: one minimal model request in the provider's dialect, the
// models listing, a reachability ping, and the build-proxy capability check. Endpoint and
// network outcomes are results; only bad arguments and refusals fail.
//
// A stored API key is sent only to the origin it was stored for (the provider's own endpoint);
// a check of another URL needs its own key.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/connections.hpp"

#include "providers/entries.hpp"
#include "providers/view.hpp"

namespace vorrel::providers {

inline constexpr std::chrono::milliseconds kTestTimeout{20'000};
inline constexpr std::chrono::milliseconds kListTimeout{20'000};
inline constexpr std::chrono::milliseconds kPingTimeout{12'000};

using ProviderTestResult = core::records::ProviderTestResult;

using ProviderPingResult = core::records::ProviderPingResult;

using ProviderModelInfo = core::records::ProviderModelInfo;

using ProviderModelList = core::records::ProviderModelList;

nlohmann::ordered_json to_json(const ProviderTestResult& r);
nlohmann::ordered_json to_json(const ProviderPingResult& r);
nlohmann::ordered_json to_json(const ProviderModelList& l);

std::optional<ModelSection> provider_section_by_id(const std::optional<std::string>& id);
std::string api_key_for_provider(const std::optional<std::string>& id);
// The stored key of the provider for a request to `target`: empty when none is stored, the
// refusal when `target` is not on the origin the key was stored for.
std::expected<std::string, std::string> stored_key_for(const std::optional<std::string>& id,
                                                       std::string_view target);

struct TestArgs {
  std::string model;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> provider_id;
  std::optional<std::string> api_backend;
  bool base_url_full_path = false;
  std::chrono::milliseconds timeout = kTestTimeout;
};
std::expected<ProviderTestResult, std::string> test_provider_model(const TestArgs& args);

std::expected<ProviderModelList, std::string> fetch_provider_models(
    std::string_view base_url, const std::optional<std::string>& api_key,
    const std::optional<std::string>& provider_id,
    std::chrono::milliseconds timeout = kListTimeout);
std::expected<ProviderModelList, std::string> parse_models_response(std::string_view endpoint,
                                                                    std::string_view body);
std::optional<std::uint64_t> context_window_from_object(const nlohmann::json& value);

std::expected<ProviderPingResult, std::string> ping_provider(
    const std::optional<std::string>& base_url, const std::optional<std::string>& api_key,
    const std::optional<std::string>& provider_id,
    std::chrono::milliseconds timeout = kPingTimeout);

std::expected<void, std::string> check_build_proxy_models(
    const std::vector<ProviderModelInfo>& live, const std::vector<ProviderModelEntry>& models);

// The reason shown for an unsuccessful answer: the JSON error message or the text without
// markup, white space collapsed, at most 240 characters; "HTTP <status>" when nothing is left.
std::string failure_reason(long status, std::string_view body);
// "<url without trailing slashes>/models" unless it already ends so.
std::string models_list_url(std::string_view base_url);

}  // namespace vorrel::providers
