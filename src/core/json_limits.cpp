/*
 * Checks JSON in two places: as text before it is parsed, and as a built value before a record
 * keeps it. For text, one scan measures depth and value count, and the parser runs only when size,
 * depth and count are all within the limits. For a built value, a recursive walk shared by both
 * nlohmann types stops at the first container too deep or too wide and adds up string and key
 * bytes on the way. Refusals come back as error text in `std::expected`.
 */
#include "core/json_limits.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/field_limits.hpp"
#include "core/json.hpp"

namespace vorrel::core::json {

// Counts without parsing: `{"a":[1,2]}` starts at 1, then `{`, `[` and the comma bring it to 4,
// for the object, the array and two numbers. `[]` counts 2 for one value, so the figure can be
// high. Malformed text goes unnoticed here.
Shape shape_of(std::string_view text, std::size_t max_depth, std::size_t max_values) {
  Shape out;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  // Every value but the first follows a separator or opens a container, so their count bounds
  // what the parser would build.
  out.values = text.empty() ? 0 : 1;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      // An escape covers one byte: in `"\\"` the second backslash clears the flag, so the quote
      // after it ends the string.
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++out.values;
      if (++depth > out.depth) out.depth = depth;
      // Depth grows by one per opener, so an early stop leaves exactly `max_depth` + 1, which the
      // caller's `>` test recognises.
      if (out.depth > max_depth) return out;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',') {
      ++out.values;
    }
    if (out.values > max_values) return out;
  }
  return out;
}

std::size_t nesting_depth(std::string_view text, std::size_t stop_at) {
  return shape_of(text, stop_at, std::numeric_limits<std::size_t>::max()).depth;
}

ValueLimits stored_value_limits() {
  return {.max_depth = limits::kMaxNestingLevels,
          .max_members = limits::kMaxListEntries,
          .max_bytes = limits::kMaxTextBytes};
}

namespace {

// Depth and width stop the walk at once (so the recursion never goes deeper than the limit);
// the bytes are counted over the whole value, whose size is then told.
template <class J>
class ValueCheck {
 public:
  ValueCheck(std::string_view field, const ValueLimits& limits) : field_(field), limits_(limits) {}

  std::expected<void, std::string> check(const J& value) {
    if (auto ok = walk(value, 0); !ok) return ok;
    if (bytes_ > limits_.max_bytes)
      return std::unexpected(limits::too_long(field_, bytes_, limits_.max_bytes));
    return {};
  }

 private:
  std::expected<void, std::string> walk(const J& value, std::size_t depth) {
    if (value.is_string()) bytes_ += value.template get_ref<const std::string&>().size();
    if (!value.is_structured()) return {};
    // The outermost container has depth 0: with a limit of 32, containers at depths 0 to 31 pass
    // and one at depth 32 is refused, while a scalar there has already returned.
    if (depth >= limits_.max_depth)
      return std::unexpected(limits::too_deep(field_, limits_.max_depth));
    if (value.size() > limits_.max_members)
      return std::unexpected(limits::too_many(field_, value.size(), limits_.max_members));
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (value.is_object()) bytes_ += it.key().size();
      if (auto ok = walk(*it, depth + 1); !ok) return ok;
    }
    return {};
  }

  std::string_view field_;
  ValueLimits limits_;
  std::size_t bytes_ = 0;
};

}  // namespace

std::expected<void, std::string> check_value(std::string_view field, const nlohmann::json& value,
                                             ValueLimits limits) {
  return ValueCheck<nlohmann::json>(field, limits).check(value);
}

std::expected<void, std::string> check_value(std::string_view field,
                                             const nlohmann::ordered_json& value,
                                             ValueLimits limits) {
  return ValueCheck<nlohmann::ordered_json>(field, limits).check(value);
}

namespace {

// A cut on a character boundary, so that the message stays valid UTF-8.
std::string short_error(std::string message) {
  if (message.size() <= kMaxErrorChars) return message;
  // UTF-8 continuation bytes look like 10xxxxxx. If a two-byte character starts at byte 239, byte
  // 240 is its second half and the cut moves back to 239.
  std::size_t cut = kMaxErrorChars;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  message.resize(cut);
  message += "\u2026";
  return message;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_bounded(std::string_view text, Limits limits) {
  if (text.size() > limits.max_bytes)
    return std::unexpected(fmt::format("JSON text larger than {} bytes", limits.max_bytes));
  const Shape shape = shape_of(text, limits.max_depth, limits.max_values);
  if (shape.depth > limits.max_depth)
    return std::unexpected(fmt::format("JSON nesting deeper than {} levels", limits.max_depth));
  if (shape.values > limits.max_values)
    return std::unexpected(fmt::format("JSON text holds more than {} values", limits.max_values));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The quoted input is removed first, so the cut applies only to what remains.
    return std::unexpected(short_error(reader_error(e.what())));
  }
}

}  // namespace vorrel::core::json
