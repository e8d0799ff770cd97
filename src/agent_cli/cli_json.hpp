#pragma once
// JSON printed by the agent CLI or served by a release feed is outside input: a value nested too
// deeply is refused before it is parsed, so that no recursive walk over it (copy, dump, compare)
// can exhaust the stack.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::cli_json {

inline constexpr std::size_t kMaxDepth = 256;

// `core::json::parse` after the depth check; "JSON nested deeper than 256 levels" when refused.
std::expected<nlohmann::json, std::string> parse(std::string_view text,
                                                 std::size_t max_depth = kMaxDepth);

}  // namespace vorrel::cli_json
