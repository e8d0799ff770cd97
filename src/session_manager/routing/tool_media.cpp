/*
 * Finds image and video references in strings and decides which may be used. Each candidate first
 * goes through `normalize_media_reference`, and the later tests work on that normal form. The
 * extractors for output text and output fields judge by spelling alone, so what they return need
 * not exist. `accept_media_reference` is the step that consults the file system and grants access,
 * so a local reference has to pass through it before use.
 */
#include "session_manager/routing/tool_media.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <span>
#include <vector>

#include "core/text.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::session_manager::types {

namespace text = core::text;
namespace fs = std::filesystem;

namespace {

// Only the text is lower-cased, so the entries in the suffix tables must be lower case. "A.PNG"
// matches, while a URL with a query after ".png" does not, because the suffix has to end the text.
bool ends_with_any(std::string_view text, std::span<const std::string_view> suffixes) {
  const auto lower = text::ascii_lower(text);
  for (auto suffix : suffixes)
    if (std::string_view(lower).ends_with(suffix)) return true;
  return false;
}

constexpr std::array<std::string_view, 9> kImageSuffixes{".png", ".jpg", ".jpeg", ".gif", ".webp",
                                                         ".bmp", ".svg", ".heic", ".avif"};
constexpr std::array<std::string_view, 9> kVideoSuffixes{".mp4", ".webm", ".mov",  ".mkv", ".m4v",
                                                         ".avi", ".ogv",  ".mpeg", ".mpg"};

// Tests just the length and the colon. Four characters is the minimum, so "C:/" alone is not
// enough but "C:/a" is.
bool is_drive_path(std::string_view text) {
  return text.size() >= 4 && text[1] == ':';
}

// Empty pieces are not counted: "/a//b.png" has 2. After the last piece `pos` becomes size + 1,
// which ends the loop.
std::size_t piece_count(std::string_view path) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto end = std::min(path.find('/', pos), path.size());
    if (end > pos) ++count;
    pos = end + 1;
  }
  return count;
}

}  // namespace

bool is_http_url(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

bool is_image_name(std::string_view text) {
  return ends_with_any(text, kImageSuffixes);
}

bool is_video_path(std::string_view text) {
  return text.size() >= 4 && ends_with_any(text, kVideoSuffixes);
}

bool is_media_name(std::string_view text) {
  return is_image_name(text) || is_video_path(text);
}

std::optional<std::string> normalize_media_reference(std::string_view raw) {
  auto t = text::trim_unicode(raw);
  if (t.empty()) return std::nullopt;
  // Markup and template text such as "/out/{id}.png" is refused here, before it can pass for a
  // path.
  if (t.find_first_of("<>{}") != std::string_view::npos) return std::nullopt;
  // This must come before the single-slash branch, which would collapse the host into a local
  // directory name. "//media/a.png" has no dotted host and gives none, while three slashes mean a
  // local path: "///a/b.png" becomes "/a/b.png".
  if (t.starts_with("//") && !t.starts_with("///")) {
    auto rest = t.substr(2);
    auto host = rest.substr(0, rest.find('/'));
    if (host.find('.') != std::string_view::npos || text::iequals_ascii(host, "localhost"))
      return "https:" + std::string(t);
    return std::nullopt;
  }
  if (is_http_url(t)) return std::string(t);
  // Rebuilds the path from its non-empty pieces: "/a//b/" becomes "/a/b", and slashes alone become
  // "/". Pieces of ".." are kept, so the normal form is not a resolved path.
  if (t.starts_with('/')) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= t.size()) {
      auto end = std::min(t.find('/', pos), t.size());
      if (end > pos) {
        out.push_back('/');
        out.append(t.substr(pos, end - pos));
      }
      pos = end + 1;
    }
    return out.empty() ? std::string("/") : out;
  }
  if (is_drive_path(t)) return std::string(t);
  return std::nullopt;
}

bool is_local_media_path(std::string_view raw) {
  auto normal = normalize_media_reference(raw);
  if (!normal || is_http_url(*normal) || !is_media_name(*normal)) return false;
  if (is_drive_path(*normal)) return true;
  // "/a.png" has one piece and fails; "/tmp/a.png" has two and passes. This keeps stray slash
  // words in output text from counting as files.
  return piece_count(*normal) >= 2;
}

std::optional<std::string> accept_media_reference(std::string_view candidate,
                                                  std::optional<std::string_view> project_root) {
  auto normal = normalize_media_reference(candidate);
  if (!normal) return std::nullopt;
  if (is_http_url(*normal)) {
    if (is_media_name(*normal)) return normal;
    return std::nullopt;
  }
  if (!is_local_media_path(*normal)) return std::nullopt;
  struct stat st {};
  // `stat` follows links, so a link to a regular file passes, while a directory, a missing file or
  // a dangling link gives none.
  if (::stat(normal->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Every decision is made on the resolved path: a lexical "/proj/../x.png" or a link inside the
  // project that points out of it must not pass as "inside the project".
  auto resolved = path_scope::canonical_form(*normal);
  if (!resolved) return std::nullopt;
  bool inside = false;
  // The root is resolved as well, so that both sides compare in the same form when the project
  // itself is reached through a link. With a blank or unresolvable root, only the allowed roots
  // can admit the file.
  if (project_root && !text::trim_unicode(*project_root).empty()) {
    if (auto root = path_scope::canonical_form(fs::path(std::string(*project_root))))
      inside = path_scope::contains(*root, *resolved);
  }
  if (!inside && !path_scope::is_within_allowed_roots(resolved->string())) return std::nullopt;
  // The grant must stay behind all the checks above. It covers the resolved path, whereas the
  // caller gets back the normalized spelling, with links left in place.
  path_scope::grant_canonical_path(*resolved);
  return normal;
}

namespace {

// A slash starts a path only at the beginning of the text or after one of these characters, so the
// slash inside "and/or" does not.
bool is_path_start_before(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\r':
    case U' ':
    case U'!':
    case U'"':
    case U'\'':
    case U'(':
    case U',':
    case U':':
    case U'<':
    case U'=':
    case U'>':
    case U'[':
    case U'`':
    case U'\uFF08':
      return true;
    default:
      return false;
  }
}

// Commas, full stops and semicolons are absent because they may occur within a name;
// `strip_trailing_punctuation` takes them off the end later. A space does end a path, so paths
// with spaces depend on the backtick pass.
bool ends_path(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\r':
    case U' ':
    case U'"':
    case U'\'':
    case U')':
    case U']':
    case U'`':
    case U'\uFF08':
    case U'\uFF09':
      return true;
    default:
      return false;
  }
}

bool is_url_media(const std::optional<std::string>& normal) {
  return normal && is_http_url(*normal) && is_media_name(*normal);
}

std::string_view trim_word(std::string_view word) {
  auto strip = [](char c) {
    return c == '"' || c == '\'' || c == '(' || c == ')' || c == '[' || c == ']' || c == '`';
  };
  while (!word.empty() && strip(word.front())) word.remove_prefix(1);
  while (!word.empty() && strip(word.back())) word.remove_suffix(1);
  return word;
}

// Accepts URLs only; local paths are left to the later passes, which know about quoting and
// punctuation.
std::optional<std::string> from_words(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t len = 0;
    while (i < t.size() && text::is_unicode_space(text::decode_utf8_at(t, i, len))) i += len;
    std::size_t start = i;
    while (i < t.size() && !text::is_unicode_space(text::decode_utf8_at(t, i, len))) i += len;
    // Reached with an empty word when the text ends in white space.
    if (i == start) break;
    auto normal = normalize_media_reference(trim_word(t.substr(start, i - start)));
    if (is_url_media(normal)) return normal;
  }
  return std::nullopt;
}

// Each piece between backticks, inside or outside a quoted span, must be a reference as a whole.
// That allows spaces, as in "/out/my plot.png", and text without backticks is tried as one single
// piece.
std::optional<std::string> from_backtick_pieces(std::string_view t) {
  std::size_t pos = 0;
  while (pos <= t.size()) {
    auto end = std::min(t.find('`', pos), t.size());
    auto normal = normalize_media_reference(t.substr(pos, end - pos));
    if (normal && is_media_name(*normal) && (is_http_url(*normal) || is_local_media_path(*normal)))
      return normal;
    pos = end + 1;
  }
  return std::nullopt;
}

std::string_view strip_trailing_punctuation(std::string_view path) {
  while (!path.empty()) {
    if (path.back() == ',' || path.back() == '.' || path.back() == ';') {
      path.remove_suffix(1);
    } else if (path.ends_with("\u3002") || path.ends_with("\uFF0C")) {
      // Both marks, the ideographic full stop and the fullwidth comma, take three bytes in UTF-8.
      path.remove_suffix(3);
    } else {
      break;
    }
  }
  return path;
}

std::optional<std::string> from_slash_paths(std::string_view t) {
  struct Char {
    std::size_t pos;
    char32_t cp;
  };
  // Decoding up front lets the scan look back one whole character, while `pos` leads back to the
  // byte offsets that `substr` needs.
  std::vector<Char> chars;
  for (std::size_t i = 0, len = 0; i < t.size(); i += len)
    chars.push_back({i, text::decode_utf8_at(t, i, len)});
  std::size_t k = 0;
  while (k < chars.size()) {
    if (chars[k].cp != U'/' || (k > 0 && !is_path_start_before(chars[k - 1].cp))) {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e < chars.size() && !ends_path(chars[e].cp)) ++e;
    const auto end = e < chars.size() ? chars[e].pos : t.size();
    auto candidate = strip_trailing_punctuation(t.substr(chars[k].pos, end - chars[k].pos));
    auto normal = normalize_media_reference(candidate);
    // A URL can turn up here when a prefix such as "image=" hid it from the word pass: the scan
    // starts at the slashes after the colon, and normalizing puts "https:" in front of a dotted
    // host.
    if (normal && (is_local_media_path(*normal) || is_url_media(normal))) return normal;
    // Slashes inside the rejected candidate are not tried again. The scan still advances, since a
    // slash never ends a path and `e` is therefore beyond `k`.
    k = e;
  }
  return std::nullopt;
}

}  // namespace

// The order of the passes outranks position in the text: a media URL standing as its own word is
// returned even when a local path comes before it.
std::optional<std::string> media_ref_from_output_text(std::string_view text) {
  if (auto ref = from_words(text)) return ref;
  if (auto ref = from_backtick_pieces(text)) return ref;
  return from_slash_paths(text);
}

std::optional<std::string> media_ref_from_output_path(std::string_view value) {
  auto normal = normalize_media_reference(value);
  if (normal && is_media_name(*normal) && (is_http_url(*normal) || is_local_media_path(*normal)))
    return normal;
  return std::nullopt;
}

namespace {

// A percent-encoded file name as text: a byte that is not UTF-8 becomes U+FFFD.
std::string decoded_name(std::string_view name) {
  return text::lossy_utf8(text::percent_decode(name));
}

}  // namespace

// A reference without a normal form is kept as it came. Only the display name is decoded:
// "/out/a%20b.png" is shown as "a b.png" while `path` keeps the "%20".
MediaFileRef file_ref_with_name(std::string_view reference) {
  auto normal = normalize_media_reference(reference);
  std::string path = normal ? *normal : std::string(reference);
  std::string name;
  if (is_http_url(path)) {
    name = path.substr(path.rfind('/') + 1);
  } else {
    auto last = fs::path(path).filename().string();
    // A path without a usable last piece, such as "/", serves as its own name, so the display name
    // is not left blank.
    name = (last.empty() || last == "." || last == "..") ? path : last;
  }
  return MediaFileRef{.path = path, .name = decoded_name(name), .is_dir = false};
}

}  // namespace vorrel::session_manager::types
