/*
 * Measures the nesting first and parses only within the limit: by default 256 levels pass and 257
 * are refused.
 */
#include "agent_cli/cli_json.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_limits.hpp"

namespace vorrel::cli_json {

std::expected<nlohmann::json, std::string> parse(std::string_view text, std::size_t max_depth) {
  if (core::json::nesting_depth(text, max_depth) > max_depth)
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", max_depth));
  return core::json::parse(text);
}

}  // namespace vorrel::cli_json
