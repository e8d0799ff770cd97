/*
 * Stateless helpers that trim, lowercase and shorten text and read values out of parsed JSON. The
 * views and pointers handed back refer to the caller's own data, so they last only as long as it
 * does.
 */
#include "acp_client/text_util.hpp"

#include "core/text.hpp"

namespace vorrel::acp_client {

std::string_view trim_ws(std::string_view s) {
  return core::text::trim_unicode(s);
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The result can differ in length from the input (three bytes become one here, two become
    // three below), so offsets found in it don't carry over.
    if (s.substr(i).starts_with("\u212A")) {
      out += 'k';
      i += 3;
    } else if (s.substr(i).starts_with("\u0130")) {
      out += "i\u0307";
      i += 2;
    } else {
      char c = s[i++];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

std::string peer_text(std::string_view s, std::size_t max_bytes) {
  // Stripping comes first so that removed characters don't use up the limit.
  return core::text::cut_at_char_boundary(core::text::strip_control_text(s), max_bytes);
}

std::string_view head_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // `s[cut]` is the first byte left out; while it is a UTF-8 continuation byte the cut would split
  // a character. "é" with a limit of 1 gives an empty view.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

const Json* at_pointer(const Json& value, const char* pointer) {
  const Json* cur = &value;
  std::string_view p(pointer);
  if (p.empty()) return cur;
  if (p.front() != '/') return nullptr;
  p.remove_prefix(1);
  for (;;) {
    auto slash = p.find('/');
    std::string token(p.substr(0, slash));
    // Stepping past each replacement keeps its result from being decoded again: "~01" becomes
    // "~1", not "/".
    for (std::size_t at = 0; (at = token.find('~', at)) != std::string::npos; ++at) {
      if (at + 1 < token.size() && token[at + 1] == '1')
        token.replace(at, 2, "/");
      else if (at + 1 < token.size() && token[at + 1] == '0')
        token.replace(at, 2, "~");
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
      auto index = std::stoull(token);
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    p.remove_prefix(slash + 1);
  }
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  // Tested first because `is_number_integer` also holds for unsigned values, and those above the
  // signed range must not go through `int64_t`.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace vorrel::acp_client
