#pragma once
// The agent CLI's own session folders (<agent home>/sessions/<encoded working directory>/<agent
// session id>/) and the text operations that turn one of its transcript lines into the text the
// application shows or stores. Nothing here writes into those folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fs.hpp"

#include "store/journal.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::cli_sessions {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cli_sessions";

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string percent_encode_cwd(std::string_view path);

// <agent home of the mode>/sessions.
std::filesystem::path cli_sessions_root(std::string_view session_data_mode);
// The session's folder: under the working directory's folder first, else under the first
// working-directory folder (in listing order) that holds it. Only a plain-word id is looked up,
// and only a folder that lies inside the sessions root once links are resolved is returned (as
// resolved). The one finder of these folders: every reader of them goes through it.
std::optional<std::filesystem::path> find_cli_session_dir(std::string_view agent_session_id,
                                                          std::optional<std::string_view> cwd,
                                                          std::string_view session_data_mode);

// Where the agent keeps an App session: its index row (with a non-empty agent session id), the
// folder of its project and the data mode of the settings.
struct AgentSessionPlace {
  store::SessionMeta row;
  std::optional<std::string> cwd;
  std::string session_data_mode;
};
// Nothing when the session has no index row or no agent session id.
std::optional<AgentSessionPlace> agent_session_place(std::string_view session_id);

// The readers of the session folders and their files, by the finder's rule: a folder or file
// is taken only when it lies inside `root` once links are resolved (as resolved); one that
// resolves outside, or is gone, is skipped. Every reader of these folders lists and reads through
// them (a test holds the readers to it).
std::optional<std::filesystem::path> session_folder_inside(const std::filesystem::path& root,
                                                           const std::filesystem::path& candidate);
std::optional<std::filesystem::path> session_file_inside(const std::filesystem::path& root,
                                                         const std::filesystem::path& file);
// The regular file at a path that holds no link, opened so that none is followed on the way:
// a link put in the way after the path was resolved fails the open.
std::optional<core::fs::UniqueFd> open_without_links(const std::filesystem::path& path);
// A regular file inside `root` (as `session_file_inside`), opened as `open_without_links`.
std::optional<core::fs::UniqueFd> open_session_file(const std::filesystem::path& root,
                                                    const std::filesystem::path& file);
// Its bytes; and as text when valid UTF-8. Nothing otherwise.
std::optional<std::string> read_session_bytes(const std::filesystem::path& root,
                                              const std::filesystem::path& file);
std::optional<std::string> read_session_file(const std::filesystem::path& root,
                                             const std::filesystem::path& file);
// The trimmed lines that are JSON objects with at least one member, in file order.
std::vector<nlohmann::json> transcript_lines(std::string_view text);

// A message content (string, array of strings and {"text"} objects, or {"text"}) as text.
std::string content_text(const nlohmann::json& content);
// The user's own prompt of a user line, or nothing for a turn the agent injected.
std::optional<std::string> user_prompt_text(const nlohmann::json& line, std::string_view text);
// A short description of a tool call's input, from its "rawInput" (else "raw_input").
std::optional<std::string> tool_input_preview(const nlohmann::json& update);

struct SplitReferences {
  std::string text;
  std::vector<store::MessageAttachmentStored> attachments;
};
// Lines "@/path" (or "@C:\path") are file references: each distinct one becomes an attachment
// and leaves the text.
SplitReferences split_message_references(std::string_view text);
std::string text_without_references(std::string_view text);

}  // namespace vorrel::session_manager::cli_sessions
