#pragma once
// The reset of application data: back to a first-run state under the data root, optionally
// keeping the saved accounts and keys. Nothing outside the data root is touched.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/results/diagnostics.hpp"

namespace vorrel::support_bundle {

struct ResetHooks {
  // Removes one folder tree; "not found" counts as removed. Nothing: the file system's.
  std::function<std::error_code(const std::filesystem::path&)> remove_tree;
};

// Removes the user's data folders and store files (and, unless `keep_secrets`, the accounts,
// `secrets.json` and the keychain items), then recreates the standard folders. Answers what was
// removed, or "Reset partially failed: …" / "recreate dirs: …". Blocking: it retries removals
// with short pauses.
std::expected<core::records::AppDataReset, std::string> reset_app_data(
    bool keep_secrets, const ResetHooks& hooks = {});

}  // namespace vorrel::support_bundle
