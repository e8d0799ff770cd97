#pragma once
// Usage figures in any of the agents' spellings, normalised into one record.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"

namespace vorrel::acp_client {

// A JSON number as a usage figure: negative gives 0, fractions are truncated, huge values
// saturate; nothing for other types.
std::optional<std::uint64_t> usage_number(const nlohmann::json& value);
std::optional<UsageSnapshot> parse_usage(std::string_view kind, const nlohmann::json& update);

}  // namespace vorrel::acp_client
