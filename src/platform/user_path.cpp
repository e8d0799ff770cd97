/*
 * Cleans up a path given as text and renders paths as UTF-8. `normalize_user_path` works on the
 * text alone, in a fixed order, and never asks whether the path exists; `canonical_path_string`
 * does consult the disk.
 */
#include "platform/user_path.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/text.hpp"
#include "platform/paths.hpp"

namespace vorrel::platform {

namespace fs = std::filesystem;

namespace {

std::string expand_home(std::string text) {
  if (text == "~") return paths::home_dir().string();
  // "~/docs" and "~//docs" both become docs in the home folder; "~name/docs" is left as it is.
  if (text.size() < 2 || text[0] != '~' || (text[1] != '/' && text[1] != '\\')) return text;
  std::size_t rest = 1;
  while (rest < text.size() && (text[rest] == '/' || text[rest] == '\\')) ++rest;
  std::string home = paths::home_dir().string();
  if (home.empty() || home.back() != '/') home.push_back('/');
  return home + text.substr(rest);
}

std::string strip_verbatim(std::string text) {
  if (!text.starts_with("\\\\?\\")) return text;
  // "\\?\UNC\host\share" becomes "\\host\share", and "\\?\C:\x" becomes "C:\x".
  if (text.compare(4, 4, "UNC\\") == 0) return "\\\\" + text.substr(8);
  return text.substr(4);
}

void strip_trailing_separators(std::string& text) {
  while (text.size() >= 2 && (text.back() == '/' || text.back() == '\\')) {
    // "C:\" keeps its separator, since "C:" alone means something else; the size test keeps a lone
    // "/".
    if (text.size() == 3 && text[1] == ':') break;
    text.pop_back();
  }
}

}  // namespace

fs::path normalize_user_path(std::string_view input) {
  std::string text(core::text::trim_unicode(input));
  if (text.starts_with("file://")) {
    std::string rest = text.substr(7);
    if (rest.starts_with("localhost")) rest.erase(0, 9);
    if (rest.empty()) return {};
    if (rest.find('%') != std::string::npos) {
      std::string decoded = core::text::percent_decode(rest, core::text::Plus::IsSpace);
      // Escapes that do not decode to valid UTF-8 leave the text undecoded.
      if (core::text::is_valid_utf8(decoded)) rest = std::move(decoded);
    }
    text = std::move(rest);
  }
  if (text.empty()) return {};
  text = strip_verbatim(expand_home(std::move(text)));
  strip_trailing_separators(text);
  return fs::path(text);
}

std::string canonical_path_string(const fs::path& path) {
  struct stat st {};
  // A path that cannot be reached comes back as given, without links resolved.
  if (::stat(path.c_str(), &st) == 0) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (!ec) return core::text::lossy_utf8(canonical.native());
  }
  return core::text::lossy_utf8(path.native());
}

}  // namespace vorrel::platform
