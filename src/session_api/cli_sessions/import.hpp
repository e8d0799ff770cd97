#pragma once
// Import of one agent CLI session as an App session (its user and assistant messages, linked by
// `agentSessionId`), the bulk import of the newest unlinked ones, and the deletion of a session
// folder. Every `dir` given from outside is confined to the sessions folder after its links are
// resolved.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sessions_index.hpp"

namespace vorrel::cli_sessions {

inline constexpr std::string_view kPathNotAllowed =
    "path not allowed: outside VORREL_HOME/sessions or id mismatch";

struct CliChatMessage {
  std::string role;
  std::string content;
  bool operator==(const CliChatMessage&) const = default;
};

// The trimmed id, or "empty agent_session_id" / "invalid agent_session_id".
std::expected<std::string, std::string> validate_agent_session_id(std::string_view id);

// At least one message, else "no user/assistant messages in chat_history.jsonl".
std::expected<std::vector<CliChatMessage>, std::string> parse_chat_history_messages(
    std::string_view text);

// The canonical folder when it is a directory exactly two levels below the canonical sessions
// root and named `id`; "path not allowed: …" and the other refusals otherwise.
std::expected<std::filesystem::path, std::string> confine_session_dir(
    const std::filesystem::path& canonical_root, const std::filesystem::path& candidate,
    std::string_view id);

// Adds the messages to the App session's journal as new ones (fresh ids, `createdAt` = `at` plus
// the message's index in milliseconds).
std::expected<void, std::string> store_imported_messages(
    std::string_view app_session_id, const std::vector<CliChatMessage>& messages,
    std::chrono::system_clock::time_point at);

// Sets `agentSessionId` and `updatedAt` of the App session; nothing when no row has that id.
std::expected<std::optional<store::SessionMeta>, std::string> link_agent_session(
    std::string_view app_session_id, std::string_view agent_session_id,
    std::chrono::system_clock::time_point at);

std::expected<store::SessionMeta, std::string> import_cli_session(
    std::string_view agent_session_id, const std::optional<std::string>& dir,
    const std::optional<std::string>& project_id, std::string_view session_data_mode);

// The newest unlinked sessions, `limit` attempts (default 50, at most 100).
std::expected<std::vector<store::SessionMeta>, std::string> import_all_cli_sessions(
    std::optional<std::uint32_t> limit, std::string_view session_data_mode);

std::expected<void, std::string> delete_cli_session(std::string_view agent_session_id,
                                                    const std::optional<std::string>& dir,
                                                    std::string_view session_data_mode);

}  // namespace vorrel::cli_sessions
