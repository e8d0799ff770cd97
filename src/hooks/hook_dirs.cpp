/*
 * Resolves a scope name and an optional project path to a hooks folder, and lists, creates or
 * looks up such folders. Creating and opening both go through `folder_of`, which applies the scope
 * and trust rules, and then through `stays_in_project`, which compares canonical paths so that
 * links cannot hide where a project's folder leads. Listing applies the containment check but not
 * the trust rule. Nothing is cached: each call looks at the disk again, and
 * `inside_known_hooks_dir` also reloads the project list.
 */
#include "hooks/hook_dirs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "agent_options/headless_run.hpp"
#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"
#include "store/projects.hpp"

namespace vorrel::hooks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrimmedNone{};

// For replies and messages only; file system calls here keep using the path itself, whose bytes
// need not be valid UTF-8.
std::string text_of(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

bool is_dir_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t mtime_ms_of(const struct stat& st) {
  // A time before 1970 becomes 0, since the cast to unsigned would turn it into a huge value.
  // Otherwise 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
}

// The extension of a name by the usual path rules: none without a dot or for a name that is
// only a leading dot and letters; "" for a name ending in a dot.
std::string ext_of(const std::string& name) {
  const auto dot = name.rfind('.');
  // Only the last dot counts: "a.tar.GZ" gives "gz", while ".env" has its only dot at position 0
  // and gives "".
  if (dot == std::string::npos || dot == 0) return {};
  return core::text::ascii_lower(name.substr(dot + 1));
}

std::string lower_bytes(std::string_view s) {
  return core::text::ascii_lower(s);
}

enum class Scope { User, Project };

std::expected<Scope, std::string> scope_of(std::string_view scope) {
  const auto trimmed = core::text::trim_unicode(scope);
  // A blank scope means the user's folder. The comparison is case-sensitive, so "User" is an
  // unknown scope.
  if (trimmed.empty() || trimmed == "user") return Scope::User;
  if (trimmed == "project") return Scope::Project;
  return std::unexpected("unknown hooks scope: " + core::limits::quoted(trimmed));
}

// The folder a scope names, after the scope and trust rules.
std::expected<fs::path, std::string> folder_of(std::string_view scope_text,
                                               const std::optional<std::string>& project_path) {
  auto scope = scope_of(scope_text);
  if (!scope) return std::unexpected(scope.error());
  // The user scope returns before the project path is looked at, so a path given along with it is
  // ignored and needs no trust.
  if (*scope == Scope::User) return user_hooks_dir();
  const auto folder =
      project_hooks_dir(project_path ? std::string_view(*project_path) : kTrimmedNone);
  if (!folder) return std::unexpected(std::string("project path required for project hooks"));
  // `project_path` surely holds a value here: without one, or with a blank one,
  // `project_hooks_dir` gave nothing and the function has returned.
  const fs::path project(std::string(core::text::trim_unicode(*project_path)));
  if (!is_dir_following_links(project) || !headless_run::in_trusted_project(project))
    return std::unexpected(std::string("project path is not a trusted project"));
  return *folder;
}

// Whether the folder, as far as it exists (links followed), stays inside the project.
bool stays_in_project(const fs::path& folder, const fs::path& project) {
  const auto root = path_scope::canonical_form(project);
  const auto canonical = path_scope::canonical_form(folder);
  // If either path has no canonical form the answer is false, so a folder that cannot be resolved
  // counts as outside.
  return root && canonical && path_scope::contains(*root, *canonical);
}

}  // namespace

fs::path user_hooks_dir() {
  return platform::paths::home_dir() / ".vorrel" / "hooks";
}

std::optional<fs::path> project_hooks_dir(std::string_view project_path) {
  const auto trimmed = core::text::trim_unicode(project_path);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed)) / ".vorrel" / "hooks";
}

std::optional<fs::path> contained_project_hooks_dir(std::string_view project_path) {
  auto folder = project_hooks_dir(project_path);
  if (!folder) return std::nullopt;
  const fs::path project(std::string(core::text::trim_unicode(project_path)));
  if (!stays_in_project(*folder, project)) return std::nullopt;
  // The folder is returned as built from the trimmed path, not in the canonical form used for the
  // check.
  return folder;
}

bool hook_order(const HookEntry& a, const HookEntry& b) {
  // Any scope other than the two known ones ranks last. Equal entries compare as false all the way
  // down, as `std::sort` requires.
  const auto rank = [](const std::string& s) { return s == "user" ? 0 : s == "project" ? 1 : 2; };
  if (rank(a.scope) != rank(b.scope)) return rank(a.scope) < rank(b.scope);
  const auto an = lower_bytes(a.name), bn = lower_bytes(b.name);
  // Raw byte values: a name that is a prefix of another comes first.
  const auto bytes_less = [](const std::string& x, const std::string& y) {
    // Plain `char` may be signed; the UTF-8 byte 0xC3 would then be -61 and sort ahead of "a"
    // instead of after "z".
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
      return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
    });
  };
  if (an != bn) return bytes_less(an, bn);
  // Names that differ only in case, such as "Build" and "build", are equal above, so the path
  // settles their order.
  return bytes_less(a.path, b.path);
}

std::vector<HookEntry> list_hook_dir(const fs::path& dir, std::string_view scope) {
  std::vector<HookEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An error while stepping ends the loop, and the entries read so far are kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = text_of(it->path().filename());
    if (name.empty() || name.front() == '.') continue;
    // Built from the raw file name rather than from `name`, which may differ from it once made
    // valid UTF-8.
    const fs::path path = dir / it->path().filename();
    struct stat st {};
    // `lstat` describes a link itself, so a link to a folder is listed as "file" with the link's
    // own size and time. An entry that has vanished meanwhile is skipped.
    if (::lstat(path.c_str(), &st) != 0 && ::stat(path.c_str(), &st) != 0) continue;
    HookEntry e;
    e.name = name;
    e.path = text_of(path);
    e.scope = std::string(scope);
    const bool is_dir = S_ISDIR(st.st_mode);
    e.kind = is_dir ? "dir" : "file";
    e.ext = is_dir ? std::string() : ext_of(name);
    e.size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.mtime_ms = mtime_ms_of(st);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), hook_order);
  return out;
}

std::expected<fs::path, std::string> ensure_hooks_dir(
    std::string_view scope, const std::optional<std::string>& project_path) {
  auto folder = folder_of(scope, project_path);
  if (!folder) return folder;
  // Dereferencing is fine because `folder_of` has already accepted the same scope text.
  const bool project = *scope_of(scope) == Scope::Project;
  const fs::path root(project ? std::string(core::text::trim_unicode(*project_path)) : "");
  // Checked before creating: a link on the way that leads out must not get folders made there.
  if (project && !stays_in_project(*folder, root))
    return std::unexpected(std::string("hooks folder leaves the project"));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  // An error is passed over when the folder is there all the same, for example because another
  // process made it at that moment.
  if (ec && !is_dir_following_links(*folder))
    return std::unexpected("create hooks dir: " + ec.message());
  if (!is_dir_following_links(*folder))
    return std::unexpected("create hooks dir: " +
                           std::make_error_code(std::errc::not_a_directory).message());
  // Checked again now that the whole path exists and its links can be followed to the end.
  if (project && !stays_in_project(*folder, root))
    return std::unexpected(std::string("hooks folder leaves the project"));
  return folder;
}

std::expected<fs::path, std::string> existing_hooks_dir(
    std::string_view scope, const std::optional<std::string>& project_path) {
  auto folder = folder_of(scope, project_path);
  if (!folder) return folder;
  struct stat st {};
  // `stat` follows links, so a link whose target is gone also counts as not found.
  if (::stat(folder->c_str(), &st) != 0)
    return std::unexpected("hooks folder not found: " + text_of(*folder) +
                           " (use Create folder first)");
  if (*scope_of(scope) == Scope::Project &&
      !stays_in_project(*folder, fs::path(std::string(core::text::trim_unicode(*project_path)))))
    return std::unexpected(std::string("hooks folder leaves the project"));
  return folder;
}

std::optional<fs::path> inside_known_hooks_dir(std::string_view path) {
  const auto trimmed = core::text::trim_unicode(path);
  // A relative path would depend on the current directory, and a NUL would cut the path short in
  // system calls.
  if (trimmed.empty() || trimmed.front() != '/' || trimmed.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::error_code ec;
  // `fs::canonical` needs the path to exist, so a missing file gives nothing, even under a known
  // folder.
  const auto canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> roots{user_hooks_dir()};
  for (const auto& p : store::load_projects()) {
    // Projects with an `ssh_alias` are left out even when trusted.
    if (!p.trusted || p.ssh_alias) continue;
    if (auto folder = contained_project_hooks_dir(p.path)) roots.push_back(*folder);
  }
  for (const auto& root : roots) {
    const auto canonical_root = fs::canonical(root, ec);
    // A root that does not exist sets `ec` and is passed over; the next call resets it. The
    // resolved path is returned, so the caller works with the one that was checked.
    if (!ec && path_scope::contains(canonical_root, canonical)) return canonical;
  }
  return std::nullopt;
}

core::records::HooksListing hooks_listing(const std::optional<std::string>& project_path) {
  std::vector<HookEntry> entries;
  const auto user = user_hooks_dir();
  const bool user_exists = is_dir_following_links(user);
  if (user_exists) entries = list_hook_dir(user, "user");
  core::records::HooksListing out;
  std::optional<fs::path> project_dir;
  bool project_exists = false;
  // A blank project path leaves `project_dir` empty, so the reply's project fields keep their
  // defaults, as when no project is given.
  if (project_path) project_dir = project_hooks_dir(*project_path);
  if (project_dir) {
    const fs::path project(std::string(core::text::trim_unicode(*project_path)));
    // A folder that a link leads out of the project is reported as missing and never read.
    project_exists =
        is_dir_following_links(*project_dir) && stays_in_project(*project_dir, project);
    if (project_exists) {
      auto more = list_hook_dir(*project_dir, "project");
      entries.insert(entries.end(), more.begin(), more.end());
      std::sort(entries.begin(), entries.end(), hook_order);
    }
  }
  out.hooks = std::move(entries);
  out.user_dir = text_of(user);
  out.user_dir_exists = user_exists;
  if (project_dir) {
    out.project_dir = text_of(*project_dir);
    out.project_dir_exists = project_exists;
  }
  const auto docs = platform::paths::home_dir() / ".vorrel" / "docs" / "user-guide" / "10-hooks.md";
  // The path is given only when the guide is there as a regular file, links followed.
  if (is_regular_following_links(docs)) out.docs_path = text_of(docs);
  return out;
}

}  // namespace vorrel::hooks
