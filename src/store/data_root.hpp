#pragma once
// The data root: the one folder under which the application keeps its own files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/product.hpp"

namespace vorrel::store {

inline constexpr const char* kAppIdentifier = product::kIdentifier;

// `VORREL_APP_HOME` when set (valid UTF-8, used as it stands); else the per-user application
// data folder (`$XDG_DATA_HOME` or `~/.local/share`) joined with the identifier; else
// `.vorrel-app` in the home folder. Never cached, never creates anything.
std::filesystem::path app_data_root();
// `app_data_root` as it stands now, remembered by each thread with the environment's values it
// was made from, so that a caller asking at every write (a streamed reply's journal) pays for a
// look-up of `VORREL_APP_HOME` (and of the folders it falls back on, when it is not set) and not
// for making the path: made again whenever one of them changes, and every time no home folder
// is set (the account's entry is read then). The answer holds until this thread's next call.
const std::filesystem::path& current_data_root();

// Creates the data root (0700) and the fixed sub-folders in order and prunes stale skin staging
// folders. The first folder that cannot be created ends it with that error. The first call for
// a data root in a process also tightens what an older version left open (`tighten_data_root`).
std::expected<std::filesystem::path, std::error_code> ensure_data_dirs();

// The data root made 0700 and the secret store files of `store_entries` (settings.json,
// secrets.json, session-api.json, remote/channel-secrets.json and the rest) 0600, when they are
// ours and looser; links are never followed.
void tighten_data_root(const std::filesystem::path& root);

// `.vorrel` in the home folder for the mode "shared" (any case, trimmed), else `agent-home`
// under the data root.
std::filesystem::path agent_home_dir(std::string_view session_data_mode);

std::filesystem::path skin_presets_dir();
std::filesystem::path skin_staging_inspect_dir();
std::filesystem::path skin_staging_upload_dir();
std::filesystem::path skin_catalog_cache_dir();

std::filesystem::path general_workspace_path();
std::expected<std::filesystem::path, std::string> ensure_general_workspace_dir();

void prune_skin_staging();
// Removes sub-folders at least a day old, dated in the future, or of unknown age.
void prune_staging_dir(const std::filesystem::path& dir);

// `sessions/<id>` under the data root; creates nothing.
std::filesystem::path session_dir(std::string_view session_id);

}  // namespace vorrel::store
