#pragma once
// The account balance of a provider, for the one vendor whose balance interface is known.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/connections.hpp"

namespace vorrel::providers {

inline constexpr std::chrono::milliseconds kBalanceTimeout{15'000};
// The vendor's API host, from VORREL_APP_DEEPSEEK_API_HOST when set.
std::string deepseek_api_host();

using ProviderBalanceEntry = core::records::ProviderBalance;

using ProviderBalanceResult = core::records::ProviderBalanceResult;
nlohmann::ordered_json to_json(const ProviderBalanceResult& r);

std::string url_host_lowercase(std::string_view url);
bool is_deepseek_target(std::string_view host, const std::optional<std::string>& provider_id);
std::string balance_endpoint(std::string_view base_url);
std::optional<std::string> balance_field_text(const nlohmann::json& object, std::string_view key);
struct ParsedBalance {
  bool is_available = false;
  std::vector<ProviderBalanceEntry> balances;
};
std::expected<ParsedBalance, std::string> parse_balance_response(std::string_view body);

ProviderBalanceResult query_balance(const std::optional<std::string>& base_url,
                                    const std::optional<std::string>& api_key,
                                    const std::optional<std::string>& provider_id,
                                    std::chrono::milliseconds timeout = kBalanceTimeout);

}  // namespace vorrel::providers
