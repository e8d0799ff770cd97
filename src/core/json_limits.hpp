#pragma once
// Parsing JSON that comes from outside the process with explicit limits, all judged before the
// parser builds anything: nesting deeper than the limit (deep values overflow the stack of the
// recursive copy, dump and compare code), texts that would build more values than the limit
// (a megabyte of "[1,1,1,…" becomes tens of megabytes of tree) and over-long texts are refused
// unread. A parse error's text is kept short whatever the input held.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::core::json {

struct Limits {
  std::size_t max_depth = 256;
  std::size_t max_bytes = 16 * 1024 * 1024;
  // Arrays, objects, their elements and members together.
  std::size_t max_values = 1024 * 1024;
};

// The longest parse error text `parse_bounded` answers (the parser's own message quotes the
// token it stopped in, which may be the whole input).
inline constexpr std::size_t kMaxErrorChars = 240;

struct Shape {
  std::size_t depth = 0;   // the deepest nesting of arrays and objects
  std::size_t values = 0;  // an upper bound of the values a parse would build
};

// The nesting and value count of `text` (strings are skipped), stopping early once the depth
// exceeds `max_depth` or the values exceed `max_values`.
Shape shape_of(std::string_view text, std::size_t max_depth, std::size_t max_values);

// The deepest nesting of arrays and objects in `text` (strings are skipped), stopping early
// once `stop_at` is exceeded.
std::size_t nesting_depth(std::string_view text, std::size_t stop_at);

// What a record may keep of free JSON the page sent (a channel's options, a plan's entries): how
// deep it nests, how many members or entries one object or list holds, and the bytes of all its
// texts and keys together.
struct ValueLimits {
  std::size_t max_depth;
  std::size_t max_members;
  std::size_t max_bytes;
};
// The record limits of field_limits.hpp: 32 levels, 2,000 members, 256 KiB.
ValueLimits stored_value_limits();

// `value` within `limits`, or the refusal naming `field` (the too_deep, too_many and too_long
// texts of field_limits.hpp). Its work is linear in the value; a value too deep or too wide is
// refused where the walk meets it, so the walk never nests deeper than the limit.
std::expected<void, std::string> check_value(std::string_view field, const nlohmann::json& value,
                                             ValueLimits limits = stored_value_limits());
std::expected<void, std::string> check_value(std::string_view field,
                                             const nlohmann::ordered_json& value,
                                             ValueLimits limits = stored_value_limits());

// The whole text as one JSON value, or an error text: "JSON nesting deeper than 256 levels",
// "JSON text larger than N bytes", "JSON text holds more than N values", or the parser's
// message (at most `kMaxErrorChars` long).
std::expected<nlohmann::json, std::string> parse_bounded(std::string_view text, Limits limits = {});

}  // namespace vorrel::core::json
