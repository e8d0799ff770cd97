#pragma once
// The agent CLI's session folders (<agent home>/sessions/<encoded cwd>/<agent session id>/) and
// the transcript texts the listing, search and import read from them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "session_manager/cli/transcript.hpp"

namespace vorrel::cli_sessions {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cli_sessions";

// The folder names' encoding and the one finder of a session's folder, which keeps it inside the
// sessions root.
using session_manager::cli_sessions::find_cli_session_dir;
using session_manager::cli_sessions::percent_encode_cwd;
// What lists and reads in those folders: the finder's rule for every folder and file (inside the
// sessions root once links are resolved, opened with no link followed).
using session_manager::cli_sessions::read_session_bytes;
using session_manager::cli_sessions::read_session_file;
using session_manager::cli_sessions::session_file_inside;
using session_manager::cli_sessions::session_folder_inside;

// The inverse; a "%" not followed by two hex digits stays. Invalid UTF-8 becomes U+FFFD.
std::string percent_decode_dir_name(std::string_view name);

inline std::filesystem::path sessions_root(std::string_view session_data_mode) {
  return session_manager::cli_sessions::cli_sessions_root(session_data_mode);
}

// A message content as text: a string, the strings and "text" members of an array, or an
// object's "text".
std::string content_text(const core::json::Json& content);
// The user's own prompt of a user line; nothing for a turn the agent injected.
std::optional<std::string> user_prompt_text(const core::json::Json& line, std::string_view text);

// "user"/"assistant" lines: the role from "type", else "role".
std::optional<std::string> line_role(const core::json::Json& line);

// A working directory's comparison key: "\\" as "/", no trailing "/", ASCII lower case.
std::string path_key(std::string_view path);
// Both name the same working directory by their keys.
bool same_workspace(std::string_view a, std::string_view b);

// Following links; false when the path cannot be examined.
bool is_dir(const std::filesystem::path& path);

}  // namespace vorrel::cli_sessions
