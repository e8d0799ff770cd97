#pragma once
// Files of an SSH project: a remote folder listed, a text file read and saved back (refused
// when it changed on the host since it was read). Each is one shared ssh run of a small script
// that answers behind a marker line.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::ssh_remote::fs_sessions {

inline constexpr std::size_t kMaxFileBytes = 2097152;

// The JSON value on the first non-blank line after the first marker.
std::optional<nlohmann::json> marker_json(std::string_view output, std::string_view marker);

// The absolute remote path of a project-relative path; never outside the root.
std::expected<std::string, std::string> resolve_remote_path(std::string_view root,
                                                            std::string_view relative);
// "markdown", "json", "code" or "text".
std::string file_kind_for_name(std::string_view name);
std::string read_file_command(std::string_view remote_path, std::string_view relative);
std::string write_file_command(std::string_view remote_path, std::string_view relative,
                               std::optional<std::uint64_t> expected_mtime_ms);

struct Limits {
  std::uint64_t secs = 15;
};

// {"ok", "alias", "path", "entries": [{"name", "isDir"}], "error"?, "errorCode"?}
nlohmann::json list_dir(std::string_view alias, const std::optional<std::string>& path,
                        Limits limits = {});
// The file record of the editor, or the error text.
std::expected<nlohmann::json, std::string> read_file(std::string_view alias,
                                                     std::string_view project_path,
                                                     std::string_view relative, Limits limits = {});
std::expected<nlohmann::json, std::string> write_file(
    std::string_view alias, std::string_view project_path, std::string_view relative,
    const std::string& content, std::optional<std::uint64_t> expected_mtime_ms, Limits limits = {});

// ---- the agent's sessions on a host ----

// `ssh-imported-sessions.json` in the data root: "<alias>:<remote id>" → App session id.
using ImportedSessionMap = std::map<std::string, std::string>;
ImportedSessionMap load_imported_map();
std::expected<void, std::string> save_imported_map(const ImportedSessionMap& map);

// {"ok", "alias", "sessions": [{"id", "cwd", "title", "updatedAt"?}], "total", "error"?}
nlohmann::json list_sessions(std::string_view alias, std::optional<std::uint32_t> offset,
                             std::optional<std::uint32_t> limit);
// Deletes the sessions on the host, then the App sessions imported from or linked to them:
// {"ok", "alias", "deleted", "missing", "error"?}
nlohmann::json delete_sessions(std::string_view alias, const std::vector<std::string>& ids);

// The rows behind "VORREL_APP_SESS" (exposed for tests).
nlohmann::json parse_session_rows(std::string_view alias, std::string_view out);

}  // namespace vorrel::ssh_remote::fs_sessions
