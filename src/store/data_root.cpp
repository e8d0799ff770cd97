#include "store/data_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "store/commit_log.hpp"
#include "store/store_files.hpp"
#include "store/tail_file.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 15> kFolders = {
    "projects",
    "sessions",
    "logs",
    "agent-home",
    "attachments/paste",
    "accounts",
    "workspaces/general",
    "wallpapers/x",
    "wallpapers/imagine",
    "wallpapers/library",
    "cache/video-posters",
    "cache/image-thumbs",
    "skin-presets/.staging/inspect",
    "skin-presets/.staging/upload",
    "skin-catalog-cache",
};

fs::path make_dir_ignoring_errors(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// Takes the group's and others' bits away from an existing file or folder of ours, never
// following a link (`relative` is opened beneath `root`, its last component not followed).
void tighten(const fs::path& root, const fs::path& relative, mode_t wanted, bool folder) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
  core::fs::UniqueFd fd;
  if (relative.empty()) {
    fd = core::fs::UniqueFd(::open(root.c_str(), flags));
  } else {
    auto parent = core::fs::open_beneath(root, relative.parent_path(), O_PATH | O_DIRECTORY);
    if (!parent) return;
    fd = core::fs::UniqueFd(::openat(parent->get(), relative.filename().c_str(), flags));
  }
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() &&
      (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && (st.st_mode & 077) != 0)
    (void)::fchmod(fd.get(), (st.st_mode & 07777 & ~077) | wanted);
}

void tighten_data_root_once(const fs::path& root) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(root.string()).second) return;
  }
  tighten_data_root(root);
}

// Every file written into the root changes its change time and so sends the next store call
// through the folders again; the staging folders' day-old entries are pruned only at the first
// such pass for a root and then at most once an hour.
void prune_skin_staging_now_and_then(const fs::path& root) {
  static std::mutex mutex;
  static std::map<std::string, std::chrono::steady_clock::time_point> last;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex);
    auto [it, first] = last.try_emplace(root.string(), now);
    if (!first && now - it->second < std::chrono::hours(1)) return;
    it->second = now;
  }
  prune_skin_staging();
}

// The root whose folders were all made, as it was right after: while it keeps its inode and its
// change time (nothing added to or removed from it since), a store call needs no second look.
struct EnsuredRoot {
  std::mutex mutex;
  std::string root;
  FileIdentity identity;
};

EnsuredRoot& ensured_root() {
  static EnsuredRoot* e = new EnsuredRoot();  // outlives every store caller
  return *e;
}

bool already_ensured(const fs::path& root) {
  auto& e = ensured_root();
  const FileIdentity now = identity_of(root);
  std::lock_guard lock(e.mutex);
  return now.exists && e.root == root.string() && e.identity == now;
}

void remember_ensured(const fs::path& root) {
  auto& e = ensured_root();
  const FileIdentity now = identity_of(root);
  std::lock_guard lock(e.mutex);
  e.root = root.string();
  e.identity = now;
}

}  // namespace

void tighten_data_root(const fs::path& root) {
  tighten(root, {}, 0700, true);
  for (const StoreEntry& entry : store_entries())
    if (entry.secret && !entry.folder) tighten(root, entry.path, 0600, false);
}

namespace {

constexpr const char* kRootVariable = "VORREL_APP_HOME";

// The root the variable names, when it is set to valid UTF-8.
std::optional<fs::path> root_from_variable() {
  if (auto v = core::text::env_utf8(kRootVariable)) return fs::path(*v);
  return std::nullopt;
}

fs::path root_without_variable() {
  if (auto data = platform::paths::user_data_dir()) return *data / kAppIdentifier;
  return platform::paths::home_dir() / ".vorrel-app";
}

bool same_value(const char* now, const std::optional<std::string>& then) {
  return now != nullptr ? then == now : !then;
}

std::optional<std::string> value_of(const char* now) {
  return now != nullptr ? std::optional<std::string>(now) : std::nullopt;
}

}  // namespace

fs::path app_data_root() {
  if (auto root = root_from_variable()) return *root;
  return root_without_variable();
}

const fs::path& current_data_root() {
  // Without the variable, the root is made from these (and from the account's entry, read only
  // when no home is set: nothing is remembered then).
  static constexpr std::array<const char*, 2> kFallbacks = {"XDG_DATA_HOME", "HOME"};
  struct Memo {
    bool valid = false, from_variable = false;
    std::optional<std::string> variable;
    std::array<std::optional<std::string>, kFallbacks.size()> fallbacks;
    fs::path root;
  };
  thread_local Memo memo;
  const char* variable = std::getenv(kRootVariable);
  if (memo.valid && same_value(variable, memo.variable)) {
    if (memo.from_variable) return memo.root;
    bool same = true;
    for (std::size_t i = 0; same && i < kFallbacks.size(); ++i)
      same = same_value(std::getenv(kFallbacks[i]), memo.fallbacks[i]);
    if (same) return memo.root;
  }
  memo.variable = value_of(variable);
  auto root = root_from_variable();
  memo.from_variable = root.has_value();
  memo.valid = memo.from_variable;
  if (!root) {
    for (std::size_t i = 0; i < kFallbacks.size(); ++i)
      memo.fallbacks[i] = value_of(std::getenv(kFallbacks[i]));
    root = root_without_variable();
    memo.valid = memo.fallbacks.back().has_value() && !memo.fallbacks.back()->empty();
  }
  memo.root = std::move(*root);
  return memo.root;
}

std::expected<fs::path, std::error_code> ensure_data_dirs() {
  auto root = app_data_root();
  if (already_ensured(root)) return root;
  std::error_code root_ec;
  if (!fs::exists(root, root_ec)) {
    // Only the user may enter it: its files hold keys, a proxy password, session texts.
    fs::create_directories(root.parent_path(), root_ec);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  tighten_data_root_once(root);
  for (const char* folder : kFolders) {
    std::error_code ec;
    fs::create_directories(root / folder, ec);
    if (ec) return std::unexpected(ec);
  }
  prune_skin_staging_now_and_then(root);
  // What an earlier run recorded in the commit log goes back onto its tails before any is read.
  (void)commit_log::recover(root);
  remember_ensured(root);
  return root;
}

fs::path agent_home_dir(std::string_view mode) {
  if (core::text::iequals_ascii(core::text::trim(mode), "shared"))
    return platform::paths::home_dir() / ".vorrel";
  (void)ensure_data_dirs();
  return app_data_root() / "agent-home";
}

fs::path skin_presets_dir() {
  return make_dir_ignoring_errors(app_data_root() / "skin-presets");
}
fs::path skin_staging_inspect_dir() {
  return make_dir_ignoring_errors(app_data_root() / "skin-presets" / ".staging" / "inspect");
}
fs::path skin_staging_upload_dir() {
  return make_dir_ignoring_errors(app_data_root() / "skin-presets" / ".staging" / "upload");
}
fs::path skin_catalog_cache_dir() {
  return make_dir_ignoring_errors(app_data_root() / "skin-catalog-cache");
}

fs::path general_workspace_path() {
  return app_data_root() / "workspaces" / "general";
}

std::expected<fs::path, std::string> ensure_general_workspace_dir() {
  (void)ensure_data_dirs();
  auto path = general_workspace_path();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected("create general workspace: " + ec.message());
  return path;
}

void prune_skin_staging() {
  auto staging = app_data_root() / "skin-presets" / ".staging";
  prune_staging_dir(staging / "inspect");
  prune_staging_dir(staging / "upload");
}

void prune_staging_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  auto now = std::chrono::system_clock::to_time_t(core::clock().now());
  for (const auto& entry : it) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;  // cannot be examined
    if (!S_ISDIR(st.st_mode)) continue;
    const auto modified = st.st_mtim.tv_sec;
    const bool stale = modified > now || (now - modified) >= 86'400;
    if (stale) {
      std::error_code rm;
      fs::remove_all(entry.path(), rm);
    }
  }
}

fs::path session_dir(std::string_view session_id) {
  return app_data_root() / "sessions" / fs::path(std::string(session_id));
}

}  // namespace vorrel::store
