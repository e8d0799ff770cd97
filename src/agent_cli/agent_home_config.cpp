/*
 * Reads and edits TOML configuration as text, one line at a time, so that the lines an edit does
 * not touch keep their wording and comments. Small parsers recognise headers and keys while
 * stepping over quoted parts; the upserts split the text, replace or insert a line and join it
 * again, and the lookup returns a value's raw text for the unquoting functions to decode.
 * `edit_config_file` applies such an edit to a file under a lock, with `check_config_edit` between
 * the edit and the atomic write.
 */
#include "agent_cli/agent_home_config.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::agent_home_config {

namespace fs = std::filesystem;
using core::text::trim_unicode;

namespace {

std::vector<std::string> split_lines(std::string_view text) {
  return config_lines(text);
}

std::string join_lines(const std::vector<std::string>& lines) {
  return join_config_lines(lines, false);
}

// The depth of brackets and braces a value leaves open (quotes and a trailing comment skipped).
int open_depth(std::string_view value) {
  // Closing brackets count down, so `[1, [2]` leaves 1 and `[1, 2]` leaves 0. Brackets inside
  // quotes or after a `#` do not count.
  int depth = 0;
  char quote = 0;
  for (char c : value) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'')
      quote = c;
    else if (c == '#')
      break;
    else if (c == '[' || c == '{')
      ++depth;
    else if (c == ']' || c == '}')
      --depth;
  }
  return depth;
}

void ensure_final_newline(std::string& s) {
  if (!s.ends_with('\n')) s += '\n';
}

// Cuts blanks at the end only. The trimmed view points into `s`, so its offset plus its length is
// where the kept part ends: "  ab \n" has offset 2 and length 2, and its first four characters are
// kept.
std::string_view trim_end_unicode(std::string_view s) {
  auto trimmed = trim_unicode(s);
  if (trimmed.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
}

bool is_bare_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Takes an unsigned char so that the bytes of a multi-byte UTF-8 character, 0x80 and up, are not
// negative and thus not taken for controls.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool has_line_control(std::string_view s) {
  for (unsigned char c : s)
    if (is_control(c) && c != '\t') return true;
  return false;
}

// The end (one past the closing quote) of a well-formed quoted key starting at `i`, or npos.
std::size_t quoted_end(std::string_view s, std::size_t i) {
  const char q = s[i];
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[k]);
    if (is_control(c) && c != '\t') return std::string_view::npos;
    // Only double quotes know escapes; between single quotes a backslash is plain text. In
    // `"a\"b"` the quote at index 3 is stepped over and the one at index 5 closes, so the result
    // is 6.
    if (q == '"' && c == '\\') {
      if (k + 1 >= s.size()) return std::string_view::npos;
      ++k;
      continue;
    }
    if (c == static_cast<unsigned char>(q)) return k + 1;
  }
  return std::string_view::npos;
}

// The value is expected to be TOML text already and goes in as it is. One with a line break or
// another control character would spill over its line, so it is written as a quoted string with
// escapes.
std::string new_value_text(std::string_view value) {
  if (has_line_control(value)) return quote_basic_string(value);
  return std::string(value);
}

}  // namespace

fs::path app_agent_home_config_path() {
  return store::app_data_root() / "agent-home" / "config.toml";
}

// The mode is compared without regard to case or blanks around it. In shared mode the refusal
// comes before any directory is created.
std::expected<fs::path, std::string> writable_config_path(std::string_view mode) {
  if (core::text::iequals_ascii(trim_unicode(mode), "shared"))
    return std::unexpected(
        "shared session mode: agent-home config.toml writes refused (never rewrite ~/.vorrel)");
  (void)store::ensure_data_dirs();
  return app_agent_home_config_path();
}

// Splits a line into the kind of header and the name between the brackets, which keeps its quotes.
// `[a."b]c"] # note` gives the name `a."b]c"`. Only a comment may follow the closing bracket, so
// the line `[1, 2],` inside an array is not a header.
std::optional<TableHeader> parse_table_header(std::string_view line) {
  auto t = trim_unicode(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const bool array = t.starts_with("[[");
  const std::size_t start = array ? 2 : 1;
  // A quoted key is read to its closing quote: a bracket inside it closes nothing.
  std::size_t i = start;
  while (i < t.size() && t[i] != ']') {
    if (t[i] == '"' || t[i] == '\'') {
      const auto end = quoted_end(t, i);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else {
      ++i;
    }
  }
  if (i >= t.size()) return std::nullopt;
  const auto name = trim_unicode(t.substr(start, i - start));
  std::size_t after = i + 1;
  // An array header needs its second closing bracket directly after the first.
  if (array) {
    if (after >= t.size() || t[after] != ']') return std::nullopt;
    ++after;
  }
  const auto rest = trim_unicode(t.substr(after));
  if (name.empty() || !(rest.empty() || rest.front() == '#')) return std::nullopt;
  return TableHeader{array ? HeaderKind::ArrayOfTables : HeaderKind::Table, std::string(name)};
}

// Splits a dotted name into decoded segments: `a . "b.c"` gives `a` and `b.c`. An empty name, a
// dot at the end or text after a closing quote gives nothing.
std::optional<std::vector<std::string>> key_path(std::string_view name) {
  std::vector<std::string> path;
  std::size_t i = 0;
  const auto n = name.size();
  const auto skip_blanks = [&] {
    while (i < n && (name[i] == ' ' || name[i] == '\t')) ++i;
  };
  while (true) {
    skip_blanks();
    if (i >= n) return std::nullopt;
    if (name[i] == '"' || name[i] == '\'') {
      const auto end = quoted_end(name, i);
      if (end == std::string_view::npos) return std::nullopt;
      // The slice includes both quotes, which `read_string_value` needs in order to choose between
      // literal and escaped text.
      path.push_back(read_string_value(name.substr(i, end - i)));
      i = end;
    } else {
      const auto begin = i;
      while (i < n && is_bare_char(name[i])) ++i;
      if (i == begin) return std::nullopt;
      path.emplace_back(name.substr(begin, i - begin));
    }
    skip_blanks();
    if (i == n) return path;
    if (name[i] != '.') return std::nullopt;
    ++i;
  }
}

// Compares what the names mean, so `a."b"` equals `a.b`. The byte comparison comes first and lets
// a name that `key_path` cannot read still match itself.
bool same_name(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto pa = key_path(a);
  const auto pb = key_path(b);
  return pa && pb && *pa == *pb;
}

std::string quote_key(std::string_view key) {
  // An empty key has no bare form and must be quoted.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), is_bare_char);
  return bare ? std::string(key) : quote_basic_string(key);
}

std::size_t key_end(std::string_view line) {
  // A quoted key is read to its closing quote: an "=" inside it ends nothing.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '=') return i;
    if (line[i] == '"' || line[i] == '\'') {
      const auto end = quoted_end(line, i);
      if (end == std::string_view::npos) return std::string_view::npos;
      // One before the end, because the loop's own step moves on to the character after the quote.
      // In `"a=b" = 1` the search resumes at index 5 and returns 6.
      i = end - 1;
    }
  }
  return std::string_view::npos;
}

// Returns the key as written, with its quotes. Comments, headers and lines without an equals sign
// outside quotes have no key.
std::optional<std::string> parse_line_key(std::string_view line) {
  auto t = trim_unicode(line);
  if (t.empty() || t.front() == '#' || t.front() == '[') return std::nullopt;
  auto eq = key_end(t);
  if (eq == std::string_view::npos) return std::nullopt;
  auto key = trim_unicode(t.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::vector<std::string> config_lines(std::string_view text) {
  const auto views = core::text::split_lines(text);
  return {views.begin(), views.end()};
}

std::string join_config_lines(const std::vector<std::string>& lines, bool final_newline) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (final_newline) ensure_final_newline(out);
  return out;
}

// Follows the current table across lines: a header changes the scope and returns nothing, any
// other line returns its key, if it has one. Lines must therefore be passed in file order.
std::optional<std::string> TableScope::step(std::string_view line) {
  if (auto header = parse_table_header(line)) {
    // Each element of an array of tables gets a scope of its own: the first `[[x]]` becomes
    // `[[x]]#0` and the second `[[x]]#1`, so equal keys in the two do not collide.
    current_ = header->kind == HeaderKind::Table
                   ? header->name
                   : fmt::format("[[{}]]#{}", header->name, array_counts_[header->name]++);
    return std::nullopt;
  }
  return parse_line_key(line);
}

namespace {

// Whether a value opens a multi-line string: three quotes that start a string, not three quotes
// inside a one-line string (where they are text like any other).
bool opens_multiline_string(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '#') return false;
    if (c != '"' && c != '\'') continue;
    // Tested at an opening quote only. `"""abc` opens a multi-line string, but in `'say """'` the
    // inner loop steps over the whole one-line string, quotes included.
    if (value.substr(i, 3) == std::string(3, c)) return true;
    for (++i; i < value.size() && value[i] != c; ++i)
      if (c == '"' && value[i] == '\\') ++i;
  }
  return false;
}

}  // namespace

// Tells whether some value runs over more than one line. The upserts replace single lines, so the
// remaining lines of such a value would be left behind.
bool has_multiline_values(const std::vector<std::string>& lines) {
  for (const auto& raw : lines) {
    auto line = trim_unicode(raw);
    if (!parse_line_key(line)) {
      // Not a key line: a header, a comment, or a continuation of a value left open above.
      if (!parse_table_header(line) && !line.starts_with('#') &&
          (line.find("\"\"\"") != std::string_view::npos ||
           line.find("'''") != std::string_view::npos))
        return true;
      continue;
    }
    // The offset from `key_end` fits because it is taken on the same trimmed line that
    // `parse_line_key` accepted, which also means an equals sign was found.
    auto value = trim_unicode(line.substr(key_end(line) + 1));
    if (opens_multiline_string(value)) return true;
    if (!value.empty() && (value.front() == '[' || value.front() == '{') && open_depth(value) > 0)
      return true;
  }
  return false;
}

std::string quote_basic_string(std::string_view value) {
  // A TOML file is UTF-8 throughout: a byte that is not becomes U+FFFD rather than making the
  // whole file unreadable.
  const std::string text = core::text::lossy_utf8(value);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (is_control(c))
          out += fmt::format("\\u{:04X}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Brings a dotted name into a form that can be written to the file, quoting the segments that need
// it: `a.b c` becomes `a."b c"`. An empty segment becomes a pair of quotes, so the result is never
// empty.
std::string normalize_name(std::string_view name) {
  std::vector<std::string> segments;
  std::size_t i = 0;
  const auto n = name.size();
  auto skip_ws = [&] {
    while (i < n && (name[i] == ' ' || name[i] == '\t')) ++i;
  };
  while (true) {
    skip_ws();
    std::size_t seg_start = i;
    std::string segment;
    bool done = false;
    if (i < n && (name[i] == '"' || name[i] == '\'')) {
      auto end = quoted_end(name, i);
      if (end != std::string_view::npos) {
        std::size_t after = end;
        while (after < n && (name[after] == ' ' || name[after] == '\t')) ++after;
        // A quoted segment is kept as it stands only if a dot or the end follows it. In `"a"b`
        // something else does, so the whole run is treated as raw text and quoted again.
        if (after == n || name[after] == '.') {
          segment = std::string(name.substr(i, end - i));
          i = after;
          done = true;
        }
      }
    }
    if (!done) {
      // An unquoted run up to the next dot; anything but bare-key characters gets quoted.
      auto dot = name.find('.', seg_start);
      if (dot == std::string_view::npos) dot = n;
      auto raw = trim_unicode(name.substr(seg_start, dot - seg_start));
      bool bare = !raw.empty();
      for (char c : raw) bare = bare && is_bare_char(c);
      segment = bare ? std::string(raw) : quote_basic_string(raw);
      i = dot;
    }
    segments.push_back(std::move(segment));
    if (i >= n) break;
    ++i;  // the dot
  }
  // A name already in canonical form is kept byte for byte, spaces around dots included.
  std::string joined;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k) joined += '.';
    joined += segments[k];
  }
  std::string compact;
  {
    // Compare ignoring blanks around dots outside quotes.
    std::size_t k = 0;
    // Builds the name without the blanks outside quotes, to be compared with the joined segments.
    // `a . b` gives `a.b` on both sides and is returned with its spaces; `a b` gives `ab` against
    // `"a b"` and is replaced.
    while (k < n) {
      char c = name[k];
      if (c == '"' || c == '\'') {
        auto end = quoted_end(name, k);
        if (end == std::string_view::npos) break;
        compact.append(name.substr(k, end - k));
        k = end;
        continue;
      }
      if (c != ' ' && c != '\t') compact += c;
      ++k;
    }
    // An unclosed quote stopped the loop early. The cleared text cannot equal `joined`, which is
    // never empty, so the quoted form is returned.
    if (k < n) compact.clear();
  }
  if (compact == joined) return std::string(trim_unicode(name));
  return joined;
}

// Replaces the key's first line above the first header, or adds one. The whole line is replaced, a
// trailing comment with it.
std::string upsert_top_level_key(std::string_view text, std::string_view key_in,
                                 std::string_view value) {
  const auto key = normalize_name(key_in);
  const auto new_line = key + " = " + new_value_text(value);
  auto lines = split_lines(text);
  // The index of the first header, or the number of lines when there is none. Only lines before it
  // are top level.
  std::size_t h = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (parse_table_header(lines[i])) {
      h = i;
      break;
    }
  }
  for (std::size_t i = 0; i < h; ++i) {
    if (parse_line_key(lines[i]) == key) {
      lines[i] = new_line;
      auto out = join_lines(lines);
      // Joining puts no newline after the last line, so a replacement restores the one the text
      // had.
      if (text.ends_with('\n')) ensure_final_newline(out);
      return out;
    }
  }
  if (h < lines.size()) {
    // The new line must go above the header, or it would become part of that table. Adding `b = 2`
    // to `a = 1` followed by `[t]` puts it between the two.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(h), new_line);
    auto out = join_lines(lines);
    ensure_final_newline(out);
    return out;
  }
  // No header and no such key: the line goes to the end, after blank lines there are cut off.
  auto kept = trim_end_unicode(text);
  if (!kept.empty()) return std::string(kept) + "\n" + new_line + "\n";
  return new_line + "\n";
}

// Works in one pass with three outcomes: the key's line is replaced, a missing key is inserted
// into the existing table, or the table is added at the end with the key under it. With `quote`
// the value is written as a string in every case; without it the text goes in as TOML.
std::string upsert_table_key(std::string_view text, std::string_view table_in,
                             std::string_view key_in, std::string_view value, bool quote) {
  const auto table = normalize_name(table_in);
  const auto key = normalize_name(key_in);
  const auto header_line = "[" + table + "]";
  const auto new_line = key + " = " + (quote ? quote_basic_string(value) : new_value_text(value));
  auto lines = split_lines(text);
  bool inside = false, seen = false;
  std::size_t last_header = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto header = parse_table_header(lines[i])) {
      if (header->kind == HeaderKind::Table && same_name(header->name, table)) {
        seen = true;
        last_header = i;
        inside = true;
      } else if (inside) {
        // The next header ends the table without the key having turned up, so the line goes in
        // just before that header and still belongs to the table.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), new_line);
        auto out = join_lines(lines);
        ensure_final_newline(out);
        return out;
      }
      continue;
    }
    if (inside && parse_line_key(lines[i]) == key) {
      lines[i] = new_line;
      auto out = join_lines(lines);
      if (text.ends_with('\n')) ensure_final_newline(out);
      return out;
    }
  }
  if (seen) {
    // The table runs to the end of the text. The new line goes directly below its header, ahead of
    // the keys already there.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_header + 1), new_line);
    auto out = join_lines(lines);
    ensure_final_newline(out);
    return out;
  }
  auto kept = trim_end_unicode(text);
  if (!kept.empty()) return std::string(kept) + "\n" + header_line + "\n" + new_line + "\n";
  return header_line + "\n" + new_line + "\n";
}

// Returns the first match as raw text, quotes and trailing comment included.
std::optional<std::string> get_table_value(std::string_view text, std::string_view table_in,
                                           std::string_view key_in) {
  const auto table = normalize_name(table_in);
  const auto key = normalize_name(key_in);
  std::optional<std::string> current;
  for (const auto& line : split_lines(text)) {
    auto t = trim_unicode(line);
    if (t.empty() || t.front() == '#') continue;
    if (auto header = parse_table_header(line)) {
      if (header->kind == HeaderKind::Table)
        current = header->name;
      else
        current.reset();
      continue;
    }
    if (current && same_name(*current, table) && parse_line_key(line) == key) {
      return std::string(trim_unicode(t.substr(key_end(t) + 1)));
    }
  }
  return std::nullopt;
}

// Strips one pair of matching quotes and decodes no escapes. Quotes are looked at first, so
// `"a#b"` keeps its `#`, while `abc # note` is cut to `abc`.
std::string unquote_value(std::string_view value) {
  auto t = trim_unicode(value);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    return std::string(t.substr(1, t.size() - 2));
  auto hash = t.find('#');
  if (hash != std::string_view::npos) t = t.substr(0, hash);
  return std::string(trim_unicode(t));
}

// Decodes the string at the start of the value and ignores what follows the closing quote, such as
// a comment. A double-quoted string that is never closed gives what was read up to the end; text
// without quotes goes to `unquote_value`.
std::string read_string_value(std::string_view value) {
  auto t = trim_unicode(value);
  if (t.size() >= 2 && t.front() == '\'') {
    auto end = t.find('\'', 1);
    if (end != std::string_view::npos) return std::string(t.substr(1, end - 1));
  }
  if (t.size() >= 2 && t.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') return out;
      if (c != '\\' || i + 1 >= t.size()) {
        out += c;
        continue;
      }
      char e = t[++i];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'u':
        case 'U': {
          std::size_t digits = e == 'u' ? 4 : 8;
          // With fewer digits left than the escape needs, reading ends with what has been decoded
          // so far.
          if (i + digits >= t.size()) return out;
          char32_t cp = 0;
          bool ok = true;
          for (std::size_t k = 1; k <= digits; ++k) {
            char h = t[i + k];
            int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
            if (d < 0) ok = false;
            // Each digit shifts the value by four bits: `00e9` runs through 0, 0, 14 and 14 * 16 +
            // 9 = 233, which is é.
            cp = cp * 16 + static_cast<char32_t>(d < 0 ? 0 : d);
          }
          // With a digit that is not hex, the backslash and the letter are kept as text. The index
          // has not moved past the digits, so they follow as ordinary characters.
          if (!ok) {
            out += '\\';
            out += e;
            break;
          }
          i += digits;
          core::text::append_utf8(out, cp);
          break;
        }
        default:
          // An unknown escape loses its backslash and keeps its character.
          out += e;
      }
    }
    return out;
  }
  return unquote_value(t);
}

// Limits what an edit may add, not what the file already holds: an overlong line passes if the
// same line was there before.
std::expected<void, std::string> check_config_edit(std::string_view before,
                                                   std::string_view after) {
  // Holds views into `before`, which must stay alive and unchanged until the check is over.
  std::set<std::string_view> held;
  for (auto line : core::text::split_lines(before))
    if (line.size() > kMaxConfigLineBytes) held.insert(line);
  for (auto line : core::text::split_lines(after)) {
    if (line.size() <= kMaxConfigLineBytes || held.contains(line)) continue;
    return std::unexpected(fmt::format(
        "config.toml value `{}` is too long ({} bytes, at most {}). Nothing was written.",
        parse_line_key(line).value_or(std::string(trim_unicode(line.substr(0, 64)))), line.size(),
        kMaxConfigLineBytes));
  }
  // A file already past the limit (from before it held, or by hand) still takes small edits.
  const std::size_t room = std::max(kMaxConfigFileBytes, before.size() + kConfigGrowthPastLimit);
  // For illustration, with a file limit of 100 and a growth allowance of 10, a file of 120 bytes
  // may reach 130, while one of 50 may reach 100.
  if (after.size() > room)
    return std::unexpected(
        fmt::format("config.toml would grow to {} bytes (at most {}). Nothing was written.",
                    after.size(), room));
  return {};
}

// Returns true when the file was written, false when the edit changed nothing, and an error text
// otherwise. The callback runs while the lock is held.
std::expected<bool, std::string> edit_config_file(
    const fs::path& path, const std::function<std::string(std::string)>& edit) {
  // Taken before the read and kept until the function returns, so that another edit under the same
  // lock cannot slip in between reading and writing and be overwritten.
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  // A missing file starts empty; one that cannot be read is never replaced by an edit of nothing.
  auto read = core::fs::read_file_or_empty(path);
  if (!read)
    return std::unexpected(
        fmt::format("read {}: {}", path.string(), core::fs::error_text(read.error())));
  std::string before = std::move(*read);
  // The callback gets a copy; `before` is still needed for the comparison and the size check.
  auto after = edit(before);
  if (after == before) return false;
  if (auto within = check_config_edit(before, after); !within)
    return std::unexpected(within.error());
  // The file holds API keys: only its owner may read it.
  if (auto written = store::atomic_write(path, after, 0600); !written)
    return std::unexpected(written.error());
  return true;
}

}  // namespace vorrel::agent_home_config
