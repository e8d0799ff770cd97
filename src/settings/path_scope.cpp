/*
 * Decides whether a path may be used by comparing it, component by component, with two
 * process-wide lists: roots derived from the projects and settings, and paths granted at run time.
 * A check makes its path canonical, rebuilds the roots if the projects file has been written
 * since, then searches the roots before the grants. Each list has its own lock, and the two locks
 * are not held together.
 */
#include "settings/path_scope.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/logging.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"

namespace vorrel::path_scope {
namespace {

namespace fs = std::filesystem;

// `roots_generation` begins at the largest 64-bit value, so the first comparison with a smaller
// write count triggers a build.
struct Lists {
  std::shared_mutex roots_mutex;
  std::vector<fs::path> roots;
  // The projects file's write count the roots were derived from.
  std::atomic<std::uint64_t> roots_generation{~std::uint64_t{0}};
  std::shared_mutex granted_mutex;
  std::vector<fs::path> granted;
};

Lists& lists() {
  static Lists l;
  return l;
}

// Components of a canonical path, without empty ones (repeated or trailing separators).
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (!s.empty() && s != "/") out.push_back(s);
  }
  return out;
}

bool within_any(const std::vector<fs::path>& entries, const fs::path& path) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const fs::path& root) { return contains(root, path); });
}

}  // namespace

std::optional<fs::path> canonical_form(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.lexically_normal();
}

// Separators are dropped, so a root of `/` has no components and contains every absolute path. The
// length test must come first, because std::equal would read past the end of a shorter path.
bool contains(const fs::path& root, const fs::path& path) {
  const auto r = components(root);
  const auto p = components(path);
  if (r.size() > p.size()) return false;
  return std::equal(r.begin(), r.end(), p.begin());
}

void refresh_allowed_roots() {
  // Read before the projects are loaded: a write landing in between leaves an older count stored,
  // so the next check rebuilds again. Read afterwards, that write could go unnoticed.
  const std::uint64_t generation = store::projects_generation();
  std::vector<fs::path> roots;
  auto add = [&](const fs::path& p) {
    auto c = canonical_form(p);
    if (!c) return;
    if (std::find(roots.begin(), roots.end(), *c) == roots.end()) roots.push_back(std::move(*c));
  };
  for (const auto& project : store::load_projects()) {
    if (!project.trusted) continue;
    std::error_code ec;
    // A trusted project whose folder does not resolve is left out.
    fs::path resolved = fs::canonical(project.path, ec);
    if (!ec) add(resolved);
  }
  // The data root, agent home and `.vorrel` need not exist yet, since canonical_form resolves just
  // the existing part; a project folder must exist.
  add(store::app_data_root());
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (!ec) add(temp);
  add(store::agent_home_dir(store::load_settings().session_data_mode));
  add(platform::paths::home_dir() / ".vorrel");
  // The list is built without the lock, so file-system calls do not hold up readers; the exclusive
  // lock covers just the swap.
  std::unique_lock lock(lists().roots_mutex);
  lists().roots = std::move(roots);
  lists().roots_generation.store(generation, std::memory_order_release);
}

// A write of the projects file (a project trusted, added or removed) changes the roots.
void refresh_roots_if_projects_changed() {
  if (lists().roots_generation.load(std::memory_order_acquire) != store::projects_generation())
    refresh_allowed_roots();
}

bool is_within_allowed_roots(std::string_view text) {
  const auto path = canonical_form(fs::path(std::string(text)));
  if (!path) return false;
  refresh_roots_if_projects_changed();
  {
    std::shared_lock lock(lists().roots_mutex);
    if (!lists().roots.empty()) {
      if (within_any(lists().roots, *path)) return true;
    } else {
      // A shared lock cannot become an exclusive one: the rebuild takes this mutex exclusively and
      // would block on a shared lock still held here.
      lock.unlock();
      refresh_allowed_roots();
      std::shared_lock again(lists().roots_mutex);
      if (within_any(lists().roots, *path)) return true;
    }
  }
  std::shared_lock lock(lists().granted_mutex);
  return within_any(lists().granted, *path);
}

std::expected<fs::path, std::string> ensure_path_allowed(std::string_view text) {
  std::error_code ec;
  // Unlike canonical_form, this fails when the path does not exist. The caller gets back the
  // resolved path that was checked, not its own text.
  fs::path resolved = fs::canonical(fs::path(std::string(text)), ec);
  if (ec) return std::unexpected("path not found: " + ec.message());
  if (is_within_allowed_roots(resolved.string())) return resolved;
  logging::warn(kLogTarget, "path_scope: denied absolute path outside allowlisted roots",
                {logging::field("path", resolved)});
  return std::unexpected("path not allowed: outside trusted project or app data roots");
}

std::optional<fs::path> scope_root_of(const fs::path& canonical) {
  refresh_roots_if_projects_changed();
  if (allowed_roots().empty()) refresh_allowed_roots();
  std::optional<fs::path> best;
  auto consider = [&](const std::vector<fs::path>& entries) {
    for (const auto& root : entries) {
      if (!contains(root, canonical)) continue;
      // With /a and /a/b listed, /a/b/c yields /a/b. On a tie the earlier entry stays, so an
      // allowed root is preferred to an equal granted path.
      if (!best || components(root).size() > components(*best).size()) best = root;
    }
  };
  consider(allowed_roots());
  consider(granted_paths());
  return best;
}

void grant_user_path(std::string_view text) {
  const fs::path raw{std::string(text)};
  auto canonical = canonical_form(raw);
  // A path without a canonical form (relative) can never match a check, so it is not kept.
  if (!canonical) return;
  grant_canonical_path(*canonical);
}

void grant_canonical_path(const fs::path& canonical) {
  if (!canonical.is_absolute()) return;
  fs::path normal = canonical.lexically_normal();
  std::unique_lock lock(lists().granted_mutex);
  auto& granted = lists().granted;
  // A repeat returns before the push, so it keeps its old place in the eviction order.
  if (std::find(granted.begin(), granted.end(), normal) != granted.end()) return;
  granted.push_back(std::move(normal));
  // The oldest grants sit at the front: at 257 entries, 257 - 256 = 1 is erased.
  if (granted.size() > kMaxGrantedPaths) {
    granted.erase(granted.begin(),
                  granted.begin() + static_cast<std::ptrdiff_t>(granted.size() - kMaxGrantedPaths));
  }
}

std::vector<fs::path> allowed_roots() {
  std::shared_lock lock(lists().roots_mutex);
  return lists().roots;
}

std::vector<fs::path> granted_paths() {
  std::shared_lock lock(lists().granted_mutex);
  return lists().granted;
}

void reset_for_tests() {
  {
    std::unique_lock lock(lists().roots_mutex);
    lists().roots.clear();
  }
  std::unique_lock lock(lists().granted_mutex);
  lists().granted.clear();
}

}  // namespace vorrel::path_scope
