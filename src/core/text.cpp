/*
 * Validates, repairs, trims, cuts, measures and escapes strings held as UTF-8 bytes. One shared
 * step, `utf8_subpart_length`, decides where a broken character ends for `valid_utf8_prefix`,
 * `utf8_open_tail` and `lossy_utf8`, so the three agree. `decode_utf8_at` is looser: it reads code
 * points for trimming and control stripping without checking their form. The counting and cutting
 * functions just look for bytes that are not continuation bytes, so their answers are right for
 * valid UTF-8 only. No function keeps state between calls.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <simdjson.h>

namespace vorrel::core::text {

namespace {

// Whether every byte of `s` is ASCII, a word at a time.
bool all_ascii(std::string_view s) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    // `memcpy` because the text may start at any address, while reading a `std::uint64_t` through
    // a cast pointer needs an aligned one.
    std::memcpy(&word, s.data() + i, sizeof word);
    high |= word;
  }
  // The last 0 to 7 bytes are merged into the lowest byte of `high`, whose top bit the mask tests
  // as well.
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  // Texts up to a few hundred bytes (keys, ids, names, a streamed chunk's text) are mostly ASCII:
  // a look at their words costs less than a call of the validator.
  if (s.size() < 1024 && all_ascii(s)) return true;
  return simdjson::validate_utf8(s.data(), s.size());
}

namespace {

// Bytes of the longest start of a well-formed sequence at `i` (at least 1): the whole sequence
// when it is one, else the maximal ill-formed subpart that one replacement stands for.
std::size_t utf8_subpart_length(std::string_view s, std::size_t i, bool& whole) {
  const auto b = static_cast<unsigned char>(s[i]);
  // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upwards lies beyond U+10FFFF, so like
  // stray continuation bytes they get 0 and stand alone as one ill-formed byte.
  const std::size_t need = b < 0x80                 ? 1
                           : b >= 0xC2 && b <= 0xDF ? 2
                           : b >= 0xE0 && b <= 0xEF ? 3
                           : b >= 0xF0 && b <= 0xF4 ? 4
                                                    : 0;
  whole = need == 1;
  if (need <= 1) return 1;
  std::size_t n = 1;
  while (n < need && i + n < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + n]);
    unsigned char lo = 0x80, hi = 0xBF;
    // Only the second byte has a narrower range than 0x80 to 0xBF. For E0 80 80, `lo` is 0xA0, so
    // the loop stops with n = 1 and the two 0x80 bytes are judged on their own by later calls.
    if (n == 1) {
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    }
    if (c < lo || c > hi) break;
    ++n;
  }
  // False for a sequence cut by the end of the text too: E2 82 needs 3 bytes and gets n = 2.
  whole = n == need;
  return n;
}

}  // namespace

// The validator answers only yes or no, so a text that fails it is walked again, character by
// character, up to the first one that is not whole.
std::size_t valid_utf8_prefix(std::string_view s) {
  if (is_valid_utf8(s)) return s.size();
  std::size_t i = 0;
  while (i < s.size()) {
    bool whole = false;
    const std::size_t n = utf8_subpart_length(s, i, whole);
    if (!whole) break;
    i += n;
  }
  return i;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are taken as unsigned so that `c >> 4` stays within 0 to 15; a negative `char` would
  // index before `kHex`. A '%' in the input is escaped as well unless `keep` holds it, so encoding
  // twice changes the text twice.
  for (const unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' ||
                       keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Three bytes back are enough, since a character still open lacks at least one of at most four.
// For "a" E2 82, 0x82 is skipped as a continuation, then the lead E2 at `back` = 2 gives n = 2,
// which reaches the end, so the answer is 2.
std::size_t utf8_open_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const std::size_t at = s.size() - back;
    const auto lead = static_cast<unsigned char>(s[at]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte
    if (lead < 0xC2 || lead > 0xF4) return 0;
    bool whole = false;
    const std::size_t n = utf8_subpart_length(s, at, whole);
    // An ill-formed sequence that stops before the end can't be completed by more bytes. ED A0
    // gives n = 1, short of the end, so nothing is held back.
    return !whole && at + n == s.size() ? back : 0;
  }
  return 0;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool whole = false;
    // `n` is at least 1 even for a bad byte, which keeps the loop moving. 61 FF 62 becomes "a",
    // U+FFFD, "b": three bytes in, five out.
    const std::size_t n = utf8_subpart_length(bytes, i, whole);
    if (whole)
      out.append(bytes.substr(i, n));
    else
      out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

// An unset variable and one with invalid bytes look the same to the caller, while a variable set
// to nothing gives an empty string. The value is copied at once because a later change of the
// environment may invalidate the pointer from `getenv`.
std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// `i` must be below `s.size()`. The length comes from the lead byte alone, and the bytes after it
// are not checked. For E2 82 AC, n = 3 and the mask 0x7F >> 3 leaves 2; adding six bits twice
// gives 0x82, then 0x20AC.
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (n == 1 || i + n > s.size()) return c;
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// `start` bounds the second loop, so a text of nothing but white space ends as an empty view
// instead of being trimmed past its front. The result points into the caller's text and lives no
// longer than it.
std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!is_unicode_space(decode_utf8_at(s, start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last scalar.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t len;
    if (!is_unicode_space(decode_utf8_at(s, b, len))) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // The first term counts characters by their lead bytes, the second adds the extra unit: F0 9F
    // 98 80 gives 2 + 0 + 0 + 0.
    n += ((b & 0xC0) != 0x80) + (b >= 0xF0);  // a four-byte sequence is a surrogate pair
  }
  return n;
}

std::string truncate_chars(std::string_view s, std::size_t max_chars) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls at the lead byte of the first character too many, so the last kept one still
      // has its continuation bytes. For "héy" and 2, that is index 3, after both bytes of "é".
      if (n == max_chars) return std::string(s.substr(0, i));
      ++n;
    }
  }
  return std::string(s);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  if (char_count(text) <= n) return std::string(text);
  // Keeps `n - 1` below from wrapping round to a huge count. The ellipsis counts as one of the `n`
  // characters: "abcdef" with 4 gives "abc…".
  if (n == 0) return {};
  return truncate_chars(text, n - 1) + "\xE2\x80\xA6";
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool has_control_chars(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // In UTF-8 the C1 controls are C2 80 to C2 9F, so a byte of 0x80 to 0x9F counts only right
    // after C2; elsewhere it is part of an ordinary character.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// "a\r\n\nb" gives "a", "" and "b". A last line without a line feed keeps its carriage return, and
// an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    auto line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

namespace {

// The end of an escape sequence starting at `i` (the ESC byte): CSI up to its final byte, OSC,
// DCS, SOS, PM and APC up to BEL or ST, otherwise the ESC and the byte after it.
std::size_t escape_end(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return s.size();
  const char kind = s[i + 1];
  if (kind == '[') {
    std::size_t j = i + 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
    // Without a final byte, `j` stops at the end of the text and `j + 1` would lie past it.
    return std::min(j + 1, s.size());
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    for (std::size_t j = i + 2; j < s.size(); ++j) {
      if (s[j] == '\a') return j + 1;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
    }
    // An unterminated string sequence takes the rest of the text with it, so none of its payload
    // shows up as text.
    return s.size();
  }
  return i + 2;
}

}  // namespace

std::string strip_control_text(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      // Whole sequences are skipped before any decoding; dropping only the ESC would leave "[31m"
      // behind as visible text.
      i = escape_end(line, i);
      continue;
    }
    std::size_t len;
    const char32_t cp = decode_utf8_at(line, i, len);
    // A tab turns into a space so that the words around it stay apart; the other controls, line
    // feeds included, vanish without one.
    if (cp == '\t')
      out += ' ';
    else if (!(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F && len == 2)))
      out.append(line.substr(i, len));
    i += len;
  }
  return out;
}

std::string cut_at_char_boundary(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // `text[end]` is the first byte to be dropped; if it continues a character, the cut moves back
  // to that character's lead. "aé" with 2 bytes allowed steps from index 2 to 1 and leaves "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string showable_text(std::string_view text, std::size_t max_bytes) {
  // Stripping comes first because it can bare white space that an escape sequence hid, and
  // trimming comes before the cut so that leading blanks use up none of `max_bytes`. The trimmed
  // view is copied while the stripped temporary it points into still exists.
  return cut_at_char_boundary(std::string(trim_unicode(strip_control_text(text))), max_bytes);
}

std::string hex_encode_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A failed escape falls through and is copied as a plain '%', its next characters then being
    // read as usual. Decoded bytes are not looked at again, so "%2541" gives "%41", not "A".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' && plus == Plus::IsSpace ? ' ' : c);
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text, StrictDecode rules) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // This leniency covers only an escape cut by the end: "50%" can pass unchanged, but "%zz" is
      // refused under any rules.
      if (i + 2 >= text.size() && rules.keep_cut_escape) {
        out.push_back(c);
        continue;
      }
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      continue;
    }
    out.push_back(c == '+' && rules.plus == Plus::IsSpace ? ' ' : c);
  }
  // Checked on the whole result, since one character may be spread over several escapes: "%C3%A9"
  // is valid only once both bytes are there.
  if (rules.require_utf8 && !is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace vorrel::core::text
