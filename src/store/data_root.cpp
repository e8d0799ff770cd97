#include "store/data_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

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

}  // namespace

fs::path app_data_root() {
  if (auto v = core::text::env_utf8("VORREL_APP_HOME")) return fs::path(*v);
  if (auto data = platform::paths::user_data_dir()) return *data / kAppIdentifier;
  return platform::paths::home_dir() / ".vorrel-app";
}

std::expected<fs::path, std::error_code> ensure_data_dirs() {
  auto root = app_data_root();
  for (const char* folder : kFolders) {
    std::error_code ec;
    fs::create_directories(root / folder, ec);
    if (ec) return std::unexpected(ec);
  }
  prune_skin_staging();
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
