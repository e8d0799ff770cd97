#include "core/json_limits.hpp"

#include <fmt/format.h>

namespace vorrel::core::json {

std::size_t nesting_depth(std::string_view text, std::size_t stop_at) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > stop_at) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::expected<nlohmann::json, std::string> parse_bounded(std::string_view text, Limits limits) {
  if (text.size() > limits.max_bytes)
    return std::unexpected(fmt::format("JSON text larger than {} bytes", limits.max_bytes));
  if (nesting_depth(text, limits.max_depth) > limits.max_depth)
    return std::unexpected(fmt::format("JSON nesting deeper than {} levels", limits.max_depth));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace vorrel::core::json
