#pragma once
// Parsing JSON that comes from outside the process with explicit limits: nesting deeper than the
// limit is refused before the parser builds anything (deep values overflow the stack of the
// recursive copy, dump and compare code), and over-long texts are refused unread.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::core::json {

struct Limits {
  std::size_t max_depth = 256;
  std::size_t max_bytes = 16 * 1024 * 1024;
};

// The deepest nesting of arrays and objects in `text` (strings are skipped), stopping early
// once `stop_at` is exceeded.
std::size_t nesting_depth(std::string_view text, std::size_t stop_at);

// The whole text as one JSON value, or an error text: "JSON nesting deeper than 256 levels",
// "JSON text larger than N bytes", or the parser's message.
std::expected<nlohmann::json, std::string> parse_bounded(std::string_view text, Limits limits = {});

}  // namespace vorrel::core::json
