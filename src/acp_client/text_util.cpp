#include "acp_client/text_util.hpp"

namespace vorrel::acp_client {

namespace {

// Length of the UTF-8 sequence starting with this byte (1 for stray bytes).
std::size_t seq_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = seq_len(c);
  if (i + len > s.size()) {
    len = 1;
    return c;
  }
  if (len == 1) return c;
  char32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_space(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_space(decode(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < s.size()) {
    std::size_t len;
    bool space = is_space(decode(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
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
  std::string out;
  for (std::size_t i = 0; i < s.size() && out.size() < max_bytes;) {
    std::size_t len;
    char32_t cp = decode(s, i, len);
    bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (!control) {
      if (out.size() + len > max_bytes) break;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string_view head_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

const Json* first_present(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return nullptr;
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> first_present_string(const Json& object,
                                                std::initializer_list<const char*> keys) {
  const Json* v = first_present(object, keys);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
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
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace vorrel::acp_client
