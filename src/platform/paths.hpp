#pragma once
// The user's folders and program lookup: the home folder, `~` expansion, the XDG configuration
// and data folders, and finding a program on PATH or in a list of folders. Every module asks here
// so that there is one rule for each.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorrel::core::process {
struct Command;
}

namespace vorrel::platform::paths {

// `HOME` when set, valid UTF-8 and not empty; else `USERPROFILE` under the same conditions;
// else ".".
std::filesystem::path home_dir();

// `HOME` when set and not empty, else the account's home from the password database.
std::optional<std::filesystem::path> account_home_dir();

// "~", "~/x", "~\x" and the placeholders %USERPROFILE%, %HOME%, %LOCALAPPDATA%, %APPDATA%
// (first occurrence each, any case). A blank text gives an empty path.
std::filesystem::path expand_user_path(std::string_view text);

// Sets HOME on the command when this process has no non-empty HOME and a home folder is known.
void ensure_home_env(core::process::Command& command);

// `$XDG_CONFIG_HOME`, else `~/.config`; nothing without either.
std::optional<std::filesystem::path> user_config_dir();
// `$XDG_DATA_HOME` when absolute, else `~/.local/share` (account home); nothing without either.
std::optional<std::filesystem::path> user_data_dir();

// A program by name on the process's PATH (relative to its current folder).
std::optional<std::filesystem::path> find_in_path(std::string_view name);
// A program by name on a ":"-separated search-path text, relative to `cwd`.
std::optional<std::filesystem::path> find_in_dirs(std::string_view name, std::string_view path_text,
                                                  const std::optional<std::filesystem::path>& cwd);

// Regular file (links followed) that the current user may execute; a NUL byte never counts.
bool is_executable_candidate(const std::filesystem::path& path);
// Regular file (links followed) with at least one execute bit.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace vorrel::platform::paths
