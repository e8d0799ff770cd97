#pragma once
// JSON helpers in the store's style: two-space pretty printing without a final line break,
// compact journals, and strict whole-text parsing.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::core::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Two-space indentation, ": " between key and value, no trailing newline; non-ASCII as UTF-8.
std::string pretty(const Json& value);
std::string pretty(const OrderedJson& value);
// No white space at all.
std::string compact(const Json& value);
std::string compact(const OrderedJson& value);
// `text` as a JSON string, appended as `compact` writes one (what is not UTF-8 is replaced).
void append_string(std::string& out, std::string_view text);
// Where the first byte at or after `from` that a JSON text holds only escaped (a quote, a back
// slash, a control character) lies in `text`; its size when there is none.
std::size_t plain_text_end(std::string_view text, std::size_t from);

struct ParseOptions {
  // A key that occurs twice in one object makes the text invalid.
  bool reject_duplicate_keys = false;
};

// The parser's error text without the part of the input it quotes ("; last read: '…'"): the
// input may be a file of keys, and the error can reach a log or the page.
std::string reader_error(std::string_view what);
// Parses the whole text (only white space may follow the value). Errors carry the parser's text
// (`reader_error`).
std::expected<Json, std::string> parse(std::string_view text, ParseOptions options = {});
std::expected<OrderedJson, std::string> parse_ordered(std::string_view text,
                                                      ParseOptions options = {});

// Typed reads of one key of an object; nothing when missing or of another kind.
std::optional<std::string> get_string(const Json& object, std::string_view key);
std::optional<bool> get_bool(const Json& object, std::string_view key);
std::optional<std::uint32_t> get_u32(const Json& object, std::string_view key);

// The value, or null when there is none (records whose optional keys are written as null).
template <class J = OrderedJson, class T>
J or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

}  // namespace vorrel::core::json
