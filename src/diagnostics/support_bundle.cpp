/*
 * Empties the app's data root by fixed lists of folders and files, with accounts and stored
 * secrets added unless they are to be kept, then creates the data directories again. A failed
 * removal does not end the run: its text is collected and the next item is tried. Success answers
 * the names removed, while one or more failures turn the whole answer into a joined error text.
 */
#include "diagnostics/support_bundle.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "settings/secrets.hpp"
#include "store/data_root.hpp"

namespace vorrel::support_bundle {

namespace fs = std::filesystem;

namespace {

// "accounts" and "secrets.json" are in neither list, because their removal depends on
// `keep_secrets`.
constexpr const char* kFolders[] = {"sessions",   "projects",     "attachments",       "logs",
                                    "agent-home", "skin-presets", "skin-catalog-cache"};
constexpr const char* kFiles[] = {"projects.json", "sessions_index.json", "automations.json",
                                  "settings.json", "extensions.json"};
// The pause follows each failed attempt, the last included, so a stubborn folder adds 8 × 15 = 120
// ms of sleep.
constexpr int kRemoveAttempts = 8;
constexpr auto kRetryPause = std::chrono::milliseconds(15);

// Its metadata can be read, symbolic links followed.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Removes a folder tree; "not found" counts as removed.
std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

std::string item_failure(std::string_view name, const std::error_code& ec) {
  return std::string(name) + ": " + ec.message();
}

}  // namespace

std::expected<core::records::AppDataReset, std::string> reset_app_data(bool keep_secrets,
                                                                       const ResetHooks& hooks) {
  // Replaces the remover for folders, "accounts" included; single files are removed directly.
  const std::function<std::error_code(const fs::path&)> remove_folder =
      hooks.remove_tree ? hooks.remove_tree : remove_tree;
  const fs::path root = store::app_data_root();
  std::vector<std::string> removed;
  std::vector<std::string> failures;

  // Reads `removed` when called: empty on the early return, filled at the end.
  auto answer = [&] {
    return core::records::AppDataReset{
        .data_root = root.string(), .removed = removed, .kept_secrets = keep_secrets};
  };

  if (!exists_following_links(root)) {
    (void)store::ensure_data_dirs();
    return answer();
  }

  for (const char* name : kFolders) {
    const fs::path path = root / name;
    if (!exists_following_links(path)) continue;
    std::error_code last;
    for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
      last = remove_folder(path);
      if (!last) break;
      std::this_thread::sleep_for(kRetryPause);
    }
    // Holds the last attempt's error only, so a folder that went on a retry counts as removed.
    if (last)
      failures.push_back(item_failure(name, last));
    else
      removed.emplace_back(name);
  }

  if (!keep_secrets) {
    const fs::path accounts = root / "accounts";
    if (exists_following_links(accounts)) {
      if (auto failed = remove_folder(accounts))
        failures.push_back(item_failure("accounts", failed));
      else
        removed.emplace_back("accounts");
    }

    // Keys the keychain keeps stay named in secrets.json, which then stays too.
    if (auto cleared = secrets::clear_app_secrets(); !cleared) {
      failures.push_back("keychain: " + cleared.error());
    } else {
      const fs::path secrets_file = root / "secrets.json";
      std::error_code st, rm;
      // Without such a file `rm` stays clear, and the wipe counts as done.
      if (fs::is_regular_file(secrets_file, st)) fs::remove(secrets_file, rm);
      if (rm) {
        failures.push_back("secrets wipe: " + rm.message());
      } else {
        // Cached secrets are dropped only once the file is gone.
        secrets::forget_cached_secrets();
        removed.emplace_back("secrets.json");
        removed.emplace_back("keychain:app-secrets");
      }
    }
  }

  for (const char* name : kFiles) {
    const fs::path path = root / name;
    std::error_code st;
    // Follows links, whereas `fs::remove` takes the link itself and leaves its target.
    if (!fs::is_regular_file(path, st)) continue;
    std::error_code rm;
    fs::remove(path, rm);
    if (rm)
      failures.push_back(item_failure(name, rm));
    else
      removed.emplace_back(name);
  }

  // Runs even after failed removals, and its own error then replaces the collected ones.
  if (auto dirs = store::ensure_data_dirs(); !dirs)
    return std::unexpected("recreate dirs: " + dirs.error().message());

  if (!failures.empty()) {
    std::string text = "Reset partially failed: ";
    // Two failures read "Reset partially failed: logs: …; secrets wipe: …". Items already removed
    // stay removed.
    for (std::size_t i = 0; i < failures.size(); ++i) {
      if (i) text += "; ";
      text += failures[i];
    }
    return std::unexpected(text);
  }
  return answer();
}

}  // namespace vorrel::support_bundle
