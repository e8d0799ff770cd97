#pragma once
// Files of an SSH project: a remote folder listed, a text file read and saved back (refused
// when it changed on the host since it was read). Each is one shared ssh run of a small script
// that answers behind a marker line.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_types.hpp"
#include "core/results/workspace.hpp"
#include "session_api/cli_sessions/import.hpp"
#include "store/projects.hpp"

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
core::records::SshListDirReply list_dir(std::string_view alias,
                                        const std::optional<std::string>& path, Limits limits = {});
// The file record of the editor, or the error text.
commands::Answer<core::records::FileRead> read_file(std::string_view alias,
                                                    std::string_view project_path,
                                                    std::string_view relative, Limits limits = {});
commands::Answer<core::records::FileWritten> write_file(
    std::string_view alias, std::string_view project_path, std::string_view relative,
    const std::string& content, std::optional<std::uint64_t> expected_mtime_ms, Limits limits = {});

// ---- the agent's sessions on a host ----

// `ssh-imported-sessions.json` in the data root: "<alias>:<remote id>" → App session id.
using ImportedSessionMap = std::map<std::string, std::string>;
ImportedSessionMap load_imported_map();
std::expected<void, std::string> save_imported_map(const ImportedSessionMap& map);
// Held across a read, change and write of the map (opening and deleting sessions).
std::unique_lock<std::mutex> lock_imported_map();

// {"ok", "alias", "sessions": [{"id", "cwd", "title", "updatedAt"?}], "total", "error"?}
core::records::SshSessionPage list_sessions(std::string_view alias,
                                            std::optional<std::uint32_t> offset,
                                            std::optional<std::uint32_t> limit,
                                            std::uint64_t limit_secs = 15);
// Deletes the sessions on the host, then the App sessions imported from or linked to them:
// {"ok", "alias", "deleted", "missing", "error"?}
core::records::SshDeletedSessions delete_sessions(std::string_view alias,
                                                  const std::vector<std::string>& ids,
                                                  std::uint64_t limit_secs = 30);

// The rows behind "VORREL_APP_SESS" (exposed for tests).
core::records::SshSessionPage parse_session_rows(std::string_view alias, std::string_view out);

// ---- a host's session opened as an App session ----

using RemoteChatMessage = cli_sessions::CliChatMessage;

// The user and assistant messages of an updates file: the streamed chunks of one role in a row
// form one message; tool calls, thoughts and plans are left out.
std::vector<RemoteChatMessage> messages_from_updates(std::string_view text);

// The remote command that prints a session's transcript between "VORREL_APP_HIST" and
// "VORREL_APP_HIST_END" (with python3 on the host, else with shell tools).
std::string history_command(std::string_view session_id);
// What the history script printed: the transcript's kind ("chat_history", "updates", "empty",
// "missing") and its lines; nothing without the start marker.
struct RemoteHistory {
  std::string kind;
  std::string data;
};
std::optional<RemoteHistory> read_history_output(std::string_view out);

// The SSH project row of an alias and remote folder (found, adopted or added).
using SshProjectUpsert = std::function<std::expected<store::Project, std::string>(
    const std::string& alias, const std::string& path, bool trust)>;

struct OpenSessionRequest {
  std::string alias;
  std::string session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> title_hint;
};
// Fetches the session's transcript from the host and writes its messages into the App session
// imported from it before (only those it does not hold yet) or into a new one, attached to the
// SSH project of `cwd` and linked to the remote id:
// {"ok", "alias", "remoteSessionId", "appSessionId"?, "title"?, "projectId"?, "messageCount",
// "error"?}
core::records::SshOpenedSession open_session(const OpenSessionRequest& request,
                                             const SshProjectUpsert& upsert,
                                             std::uint64_t limit_secs = 30);

}  // namespace vorrel::ssh_remote::fs_sessions
