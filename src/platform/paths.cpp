/*
 * Answers folder questions from environment variables and, for the account home, from the password
 * database, and looks programs up by testing candidates on disk. `find_in_path` feeds PATH to
 * `find_in_dirs`, which tries the entries in order and returns the first candidate that
 * `is_executable_candidate` accepts. Nothing is cached, so a changed environment shows on the next
 * call. Filesystem errors count as "not found" and are not thrown.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "core/process.hpp"
#include "core/text.hpp"

namespace vorrel::platform::paths {

namespace fs = std::filesystem;
using core::text::env_utf8;

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> current_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

// The caller applies the position to the unlowered text, which relies on lowering to keep the byte
// length.
std::size_t ifind(std::string_view hay, std::string_view needle) {
  return core::text::ascii_lower(hay).find(core::text::ascii_lower(needle));
}

// "tool" counts 1, "./tool" 2 and "/bin/tool" 3, as the root is a component of its own.
std::size_t component_count(const fs::path& p) {
  return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

// `name` with more than one component is looked up as a path, not on the search path.
std::optional<fs::path> find_as_path(const fs::path& name_path, const fs::path& cwd) {
  fs::path candidate;
  if (name_path.is_absolute()) {
    candidate = name_path;
  } else {
    candidate = cwd;
    bool leading = true;
    for (const auto& part : name_path) {
      // Drops "." parts at the front only: "./a/./b" under /w becomes /w/a/./b.
      if (leading && part == ".") continue;
      leading = false;
      candidate /= part;
    }
  }
  if (is_executable_candidate(candidate)) return candidate;
  return std::nullopt;
}

fs::path expand_leading_tilde(fs::path piece, const std::optional<std::string>& home) {
  // Compares the whole first component, so "~/bin" expands while "~name/bin" stays as it is.
  if (!home || home->empty() || piece.begin() == piece.end() || *piece.begin() != "~") return piece;
  fs::path replaced{*home};
  for (auto it = std::next(piece.begin()); it != piece.end(); ++it) replaced /= *it;
  return replaced;
}

}  // namespace

fs::path home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto v = env_utf8(name); v && !v->empty()) return *v;
  }
  return ".";
}

std::optional<fs::path> account_home_dir() {
  if (auto home = env_utf8("HOME"); home && !home->empty()) return fs::path(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

fs::path expand_user_path(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  if (t.empty()) return {};
  if (t == "~") return home_dir();
  if (t.starts_with("~/") || t.starts_with("~\\"))
    return home_dir() / fs::path(std::string(t.substr(2)));
  std::string out(t);
  auto home_value = [] {
    if (auto h = env_utf8("HOME")) return h;
    return env_utf8("USERPROFILE");
  };
  const std::pair<const char*, std::optional<std::string>> placeholders[] = {
      {"%USERPROFILE%", env_utf8("USERPROFILE")},
      {"%HOME%", home_value()},
      {"%LOCALAPPDATA%", env_utf8("LOCALAPPDATA")},
      {"%APPDATA%", env_utf8("APPDATA")},
  };
  // Each placeholder is replaced once, and one whose variable is unset stays in the text. With
  // HOME=/h, "%home%/x" becomes "/h/x".
  for (const auto& [name, value] : placeholders) {
    if (!value) continue;
    auto pos = ifind(out, name);
    if (pos == std::string::npos) continue;
    out.replace(pos, std::string_view(name).size(), *value);
  }
  return fs::path(out);
}

void ensure_home_env(core::process::Command& command) {
  // Looks at the raw variable, so a HOME that is not valid UTF-8 counts as set and the command is
  // left alone.
  if (const char* h = std::getenv("HOME"); h && *h) return;
  auto home = home_dir();
  if (home.empty() || home == fs::path(".")) return;
  command.env.emplace_back("HOME", home.string());
}

std::optional<fs::path> user_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
  return std::nullopt;
}

std::optional<fs::path> user_data_dir() {
  if (auto xdg = env_utf8("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  if (auto home = account_home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

bool is_executable_candidate(const fs::path& path) {
  const auto& native = path.native();
  // The C call below stops at a NUL byte and would test a shorter, different path.
  if (native.empty() || native.find('\0') != std::string::npos) return false;
  if (!is_regular(path)) return false;
  // Asks whether this user may execute the file, where `is_executable_file` reads the mode bits
  // alone: another user's file with mode 0700 passes there but not here, unless root asks.
  return ::access(native.c_str(), X_OK) == 0;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  if (path.native().find('\0') != std::string::npos) return false;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<fs::path> find_in_dirs(std::string_view name, std::string_view path_text,
                                     const std::optional<fs::path>& cwd) {
  const fs::path name_path{std::string(name)};
  if (cwd && component_count(name_path) > 1) return find_as_path(name_path, *cwd);
  const auto home = env_utf8("HOME");
  std::size_t start = 0;
  // `<=` gives an empty text or a trailing ":" one last, empty entry, which stands for the current
  // folder. "/usr/bin:" has size 9; after the colon `start` is 9, the piece is empty and the
  // candidate becomes `cwd` / name.
  while (start <= path_text.size()) {
    auto end = path_text.find(':', start);
    if (end == std::string_view::npos) end = path_text.size();
    auto piece =
        expand_leading_tilde(fs::path(std::string(path_text.substr(start, end - start))), home);
    fs::path candidate = piece / name_path;
    if (candidate.is_relative() && cwd) candidate = *cwd / candidate;
    if (is_executable_candidate(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<fs::path> find_in_path(std::string_view name) {
  auto cwd = current_dir();
  // A name with a folder part is found without PATH, so this comes before the check for that
  // variable.
  if (cwd && component_count(fs::path(std::string(name))) > 1) return find_in_dirs(name, "", cwd);
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return find_in_dirs(name, path, cwd);
}

}  // namespace vorrel::platform::paths
