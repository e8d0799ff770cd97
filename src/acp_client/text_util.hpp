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
// Lowercase for marker searches: ASCII letters, plus the two non-ASCII letters whose lowercase
// form holds an ASCII letter (KELVIN SIGN, LATIN CAPITAL I WITH DOT ABOVE).
std::string unicode_lower(std::string_view s);
// At most `max_bytes` of the text, cut back to a character boundary.
std::string_view head_bytes(std::string_view s, std::size_t max_bytes);

// Text a peer sent that is shown as a version or a name: control characters (C0, DEL, C1)
// removed, then cut to at most `max_bytes` at a character boundary. The text must be UTF-8.
std::string peer_text(std::string_view s, std::size_t max_bytes = 256);

// JSON pointer lookup without exceptions; nullptr when it does not exist.
const Json* at_pointer(const Json& value, const char* pointer);
// A non-negative integer value as u64 (no fractions, no negatives).
std::optional<std::uint64_t> as_u64(const Json& value);

}  // namespace vorrel::acp_client
