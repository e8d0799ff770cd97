#pragma once
// Small text and JSON reading helpers shared by the client's readers.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::acp_client {

using Json = nlohmann::json;

// Trims Unicode white space from both ends.
std::string_view trim_ws(std::string_view s);
// Trims ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
inline std::string_view trim_ascii_ws(std::string_view s) {
  auto is_ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}
// Lowercase for marker searches: ASCII letters, plus the two non-ASCII letters whose lowercase
// form holds an ASCII letter (KELVIN SIGN, LATIN CAPITAL I WITH DOT ABOVE).
std::string unicode_lower(std::string_view s);
// At most `max_bytes` of the text, cut back to a character boundary.
std::string_view head_bytes(std::string_view s, std::size_t max_bytes);

// The first key of the list present in the object (whatever its value), or nullptr.
const Json* first_present(const Json& object, std::initializer_list<const char*> keys);
// First-present rule for a string field: the first present key decides.
std::optional<std::string> first_present_string(const Json& object,
                                                std::initializer_list<const char*> keys);
// JSON pointer lookup without exceptions; nullptr when it does not exist.
const Json* at_pointer(const Json& value, const char* pointer);
// A non-negative integer value as u64 (no fractions, no negatives).
std::optional<std::uint64_t> as_u64(const Json& value);

}  // namespace vorrel::acp_client
