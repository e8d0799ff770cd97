#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::core::text {

bool is_valid_utf8(std::string_view s);
// Bytes of the longest prefix that is valid UTF-8 (a character cut at the end is left out).
std::size_t valid_utf8_prefix(std::string_view s);
// Bytes made valid UTF-8: each ill-formed sequence becomes one U+FFFD per maximal ill-formed
// subpart (a character cut short is one replacement; an overlong form, a surrogate or a stray
// continuation byte one per byte). Valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);
// Bytes at the end of `s` that begin a character more bytes could still complete (0 to 3): what a
// reader of a stream holds back until the next read.
std::size_t utf8_open_tail(std::string_view s);
// The environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_utf8(const char* name);
std::string_view trim(std::string_view s);
// Trims Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode(std::string_view s);
bool is_unicode_space(char32_t cp);
// Decodes the UTF-8 scalar at `i` into `len` bytes; a stray or cut byte counts as itself (len 1).
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& len);

// Text from a program or a peer made fit to show: terminal escape sequences and control
// characters (C0, DEL, C1) removed, tabs as spaces.
std::string strip_control_text(std::string_view line);
// At most `max_bytes`, never cutting a character apart.
std::string cut_at_char_boundary(std::string text, std::size_t max_bytes);
// Both, with the white space around it trimmed: what a version or a name shown to the user is.
std::string showable_text(std::string_view text, std::size_t max_bytes);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// A text that is there and holds at least one byte.
inline bool non_empty(const std::optional<std::string>& text) {
  return text && !text->empty();
}
// Number of Unicode scalar values (the text must be valid UTF-8).
std::size_t char_count(std::string_view s);
// Length of a valid UTF-8 text in UTF-16 code units (as a web page's strings count it).
std::size_t utf16_length(std::string_view s);
// The first `max_chars` Unicode scalar values of a valid UTF-8 text.
std::string truncate_chars(std::string_view s, std::size_t max_chars);
// The text itself when it has at most `n` characters, else its first n-1 characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);
// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);
// C0 controls, DEL, and the C1 controls (U+0080 to U+009F) of a UTF-8 text.
bool has_control_chars(std::string_view s);
// The lines between line feeds, a carriage return before the feed dropped; no empty line after
// a final line feed. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);
// Two lowercase hexadecimal digits per byte, high half first.
std::string hex_encode_lower(std::string_view bytes);
// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);
// Every byte but the unreserved ones (ASCII letters, digits, "-._~") and those in `keep` as "%XX"
// (upper-case digits): a text that can change no part of a path or address it is put in.
std::string percent_encode(std::string_view text, std::string_view keep = {});
// Whether `+` in a percent-encoded text stands for a space (forms and query strings) or for itself.
enum class Plus { IsSpace, IsPlus };
// "%XX" becomes its byte; a '%' without two hexadecimal digits after it stays as it is. The
// result is bytes: a caller that shows it makes it valid UTF-8.
std::string percent_decode(std::string_view text, Plus plus = Plus::IsPlus);
// What a strict decoding refuses besides a '%' followed by anything but two hexadecimal digits.
struct StrictDecode {
  Plus plus = Plus::IsPlus;
  // A '%' with fewer than two bytes after it (at the text's end) stays as it is.
  bool keep_cut_escape = false;
  // A result that is not valid UTF-8 is refused too.
  bool require_utf8 = false;
};
// "%XX" becomes its byte; nothing for a bad escape (or what `rules` refuse).
std::optional<std::string> percent_decode_strict(std::string_view text, StrictDecode rules = {});
// Empty or only Unicode white space.
inline bool blank(std::string_view s) {
  return trim_unicode(s).empty();
}
inline bool blank(const std::string& s) {
  return blank(std::string_view(s));
}
inline bool blank(const char* s) {
  return blank(std::string_view(s));
}
inline bool blank(const std::optional<std::string>& s) {
  return !s || blank(std::string_view(*s));
}

}  // namespace vorrel::core::text
