/*
 * Serves local files to pages through two glob lists, allowed and denied, written over folders
 * found from the environment, the user-dirs file and the executable's location. The handler takes
 * the path out of the request URL, has it normalised, resolved and checked against both lists, and
 * reads the file under its resolved name. The scope is moved into the handler when it is made, so
 * folders that change later do not alter its globs.
 */
#include "platform/asset_scope.hpp"

#include <fstream>
#include <system_error>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "platform/app_context.hpp"
#include "platform/paths.hpp"

namespace vorrel::platform::asset_scope {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "vorrel_app_lib::asset_scope";

// A relative or empty value counts as unset, so the fallback is used rather than a folder that
// would depend on the working directory.
fs::path env_folder(const char* name, fs::path fallback) {
  if (auto v = core::text::env_utf8(name); v && fs::path(*v).is_absolute()) return fs::path(*v);
  return fallback;
}

// An empty result means the link could not be read. The caller tests for it, since joining
// "resources" to an empty path would give a relative folder.
fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// Empty components are dropped, so "/a//b/" gives "a" and "b". The views point into the argument,
// whose text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// "*" within one component: the same rule as the application's single-level globs.
bool component_match(std::string_view pattern, std::string_view text) {
  // The qualifier picks the plain text matcher; this namespace has its own glob_match for whole
  // paths. Components hold no slash, so a star cannot reach across one.
  return app_context::glob_match(pattern, text);
}

// Matches the pattern from component i against the path from component j; both must run out
// together.
bool match_from(const std::vector<std::string_view>& pat, std::size_t i,
                const std::vector<std::string_view>& path, std::size_t j) {
  if (i == pat.size()) return j == path.size();
  if (pat[i] == "**") {
    for (std::size_t k = j; k <= path.size(); ++k)
      if (match_from(pat, i + 1, path, k)) return true;
    return false;
  }
  return j < path.size() && component_match(pat[i], path[j]) && match_from(pat, i + 1, path, j + 1);
}

// The folder's glob with `tail`, once as given and once with its links resolved; a folder that
// is not known (empty or relative) gives none.
void add_globs(std::vector<std::string>& out, const fs::path& folder, std::string_view tail) {
  if (folder.empty() || !folder.is_absolute()) return;
  auto push = [&](const fs::path& base) {
    auto text = base.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    auto glob = (text == "/" ? std::string() : text) + "/" + std::string(tail);
    for (const auto& g : out)
      if (g == glob) return;
    out.push_back(std::move(glob));
  };
  push(folder);
  std::error_code ec;
  const auto resolved = fs::weakly_canonical(folder, ec);
  if (!ec) push(resolved);
}

// A denied glob wins over any allowed one, and an empty allowed list refuses every path.
bool allowed_by(const Scope& scope, const std::string& path) {
  bool allowed = false;
  for (const auto& g : scope.allowed)
    if (glob_match(g, path)) {
      allowed = true;
      break;
    }
  if (!allowed) return false;
  for (const auto& g : scope.denied)
    if (glob_match(g, path)) return false;
  return true;
}

schemes::SchemeResponse text_response(int status, std::string_view text) {
  schemes::SchemeResponse r;
  r.status = status;
  r.headers = {{"content-type", "text/plain; charset=utf-8"}, {"cache-control", "no-store"}};
  r.body = std::string(text);
  return r;
}

}  // namespace

namespace {

// The value of one `XDG_<NAME>_DIR="..."` line: "$HOME" or "$HOME/..." over the home folder, or
// an absolute path; backslash escapes the next character. Nothing for another form.
std::optional<fs::path> user_dir_value(std::string_view quoted, const fs::path& home) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  std::string value;
  bool closed = false;
  for (std::size_t i = 1; i < quoted.size(); ++i) {
    const char c = quoted[i];
    // Handled before the quote test, so an escaped quote becomes part of the value instead of
    // closing it.
    if (c == '\\' && i + 1 < quoted.size()) {
      value += quoted[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return std::nullopt;
  if (value == "$HOME") return home;
  // Six characters are cut, the slash included: joining a path that begins with "/" would replace
  // the home folder instead of extending it.
  if (value.starts_with("$HOME/")) return home / value.substr(6);
  if (value.starts_with('/')) return fs::path(value);
  return std::nullopt;
}

}  // namespace

// The defaults are set first, so a missing file, an unknown form or an absent line leaves them
// standing. When a key is repeated, the last usable line wins.
UserDirs user_dirs(const fs::path& home, const fs::path& config_dir) {
  UserDirs dirs{home / "Documents", home / "Downloads", home / "Desktop"};
  std::ifstream in(config_dir / "user-dirs.dirs");
  const std::pair<std::string_view, fs::path*> keys[] = {{"XDG_DOCUMENTS_DIR", &dirs.document},
                                                         {"XDG_DOWNLOAD_DIR", &dirs.download},
                                                         {"XDG_DESKTOP_DIR", &dirs.desktop}};
  for (std::string line; std::getline(in, line);) {
    std::string_view rest = core::text::trim(line);
    if (rest.empty() || rest.front() == '#') continue;
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    // Not trimmed around the "=": a space before it makes the name unknown, and one after it makes
    // the value unreadable, because the quote must come first.
    const auto name = rest.substr(0, eq);
    for (const auto& [key, target] : keys)
      if (name == key)
        if (auto value = user_dir_value(rest.substr(eq + 1), home)) *target = *value;
  }
  return dirs;
}

// The home folder comes first because the user dirs and the cache fallback are built from it.
// Folders that cannot be found stay empty, and add_globs skips those.
Folders current_folders(fs::path data_root, fs::path agent_home) {
  Folders f;
  f.home = paths::home_dir();
  auto dirs = user_dirs(f.home, env_folder("XDG_CONFIG_HOME", f.home / ".config"));
  f.document = std::move(dirs.document);
  f.download = std::move(dirs.download);
  f.desktop = std::move(dirs.desktop);
  if (auto data = paths::user_data_dir()) f.appdata = *data / product::kIdentifier;
  if (auto exe = executable_dir(); !exe.empty()) f.resource = exe / "resources";
  f.temp = env_folder("TMPDIR", "/tmp");
  f.cache = env_folder("XDG_CACHE_HOME", f.home / ".cache");
  f.data_root = std::move(data_root);
  f.agent_home = std::move(agent_home);
  return f;
}

// The data root and agent home add denials but no permission of their own; files there are served
// just where another folder's glob covers them.
Scope make_scope(const Folders& f) {
  Scope s;
  for (const auto* folder :
       {&f.home, &f.document, &f.download, &f.desktop, &f.appdata, &f.resource, &f.temp, &f.cache})
    add_globs(s.allowed, *folder, "**");
  for (const auto* tail : {".ssh/**", ".aws/**", ".gnupg/**", ".config/gh/**", ".vorrel/auth.json"})
    add_globs(s.denied, f.home, tail);
  add_globs(s.denied, f.appdata, "**/secrets.json");
  add_globs(s.denied, f.data_root, "**/secrets.json");
  add_globs(s.denied, f.agent_home, "auth.json");
  return s;
}

// The leading slash is required on both sides because splitting drops it; without this test "a/b"
// would match "/a/b".
bool glob_match(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/')
    return false;
  return match_from(components(pattern), 0, components(path), 0);
}

std::expected<fs::path, std::string> resolve(const Scope& scope, const fs::path& requested) {
  const auto& native = requested.native();
  // System calls stop at a NUL byte, so such a name could be checked as one path and opened as
  // another.
  if (native.empty() || native.find('\0') != std::string::npos || !requested.is_absolute())
    return std::unexpected("not absolute");
  // Removes ".." by text before links are followed: "/a/link/../b" becomes "/a/b" wherever the
  // link leads. The resolved form is made from this one, so both checks concern the same request.
  const auto written = requested.lexically_normal();
  std::error_code ec;
  const auto real = fs::canonical(written, ec);
  if (ec || !fs::is_regular_file(real, ec)) {
    // A missing file outside the scope is as forbidden as a present one: nothing tells which.
    return std::unexpected(allowed_by(scope, written.string()) ? "not found" : "forbidden");
  }
  // Both forms must pass. A link /home/u/pic to /etc/passwd passes as written but fails once
  // resolved, while a name under a denied folder fails as written even if its target is allowed.
  if (!allowed_by(scope, written.string()) || !allowed_by(scope, real.string()))
    return std::unexpected("forbidden");
  return real;
}

std::string path_of_url(std::string_view url) {
  if (url.starts_with(kHeadlessAssetPrefix)) {
    url.remove_prefix(kHeadlessAssetPrefix.size());
  } else {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
      url.remove_prefix(scheme + 3);
      const auto slash = url.find('/');
      url = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
    }
  }
  if (auto q = url.find_first_of("?#"); q != std::string_view::npos) url = url.substr(0, q);
  return core::text::percent_decode(url);
}

// The responder is called exactly once on each way through, directly and before the handler
// returns.
schemes::SchemeHandler make_handler(Scope scope,
                                    std::function<std::string(const fs::path&)> mime_for) {
  return [scope = std::move(scope), mime_for = std::move(mime_for)](
             schemes::SchemeRequest request, schemes::SchemeResponder responder) {
    if (request.method != "GET" && request.method != "HEAD") {
      responder(text_response(405, "method not allowed"));
      return;
    }
    const auto file = resolve(scope, fs::path(path_of_url(request.url)));
    if (!file) {
      if (file.error() == "forbidden")
        logging::warn(kLogTarget, "asset request outside the scope refused");
      responder(text_response(file.error() == "not found" ? 404 : 403, file.error()));
      return;
    }
    std::error_code ec;
    const auto size = fs::file_size(*file, ec);
    if (ec) {
      responder(text_response(404, "not found"));
      return;
    }
    // Checked before the file is read. A file of exactly 268435456 bytes is still served.
    if (size > kMaxAssetBytes) {
      responder(text_response(413, "file too large"));
      return;
    }
    schemes::SchemeResponse r;
    if (request.method == "GET") {
      auto body = core::fs::read_file(*file);
      if (!body) {
        responder(text_response(404, "not found"));
        return;
      }
      r.body = std::move(*body);
    }
    // For GET the length is that of the bytes read, so it agrees with the body even if the file
    // changed after its size was taken. HEAD has no body and reports the size on disk.
    r.headers = {{"content-type", mime_for(*file)},
                 {"content-length", std::to_string(request.method == "GET" ? r.body.size() : size)},
                 {"cache-control", "no-store"},
                 {"x-content-type-options", "nosniff"}};
    responder(std::move(r));
  };
}

}  // namespace vorrel::platform::asset_scope
