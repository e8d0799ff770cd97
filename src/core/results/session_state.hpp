#pragma once
// The state of a chat as the page reads it: the live slot's, a background chat's, and what the
// commands that connect, send, disconnect or rewind answer (core/record.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/event_kind.hpp"
#include "core/record.hpp"

namespace vorrel::core::records {

// ---- The state of a chat ----

// Why a chat is disconnected: the error's upper-case code and its text.
struct SessionError {
  static constexpr std::string_view kRecordName = "SessionError";
  std::string code;
  std::string message;
  bool operator==(const SessionError&) const = default;
  static constexpr auto fields() {
    using R = SessionError;
    return std::tuple{field("code", &R::code), field("message", &R::message)};
  }
};

inline constexpr std::array<std::string_view, 6> kSessionStateWords = {
    "idle", "connecting", "ready", "streaming", "awaiting_permission", "disconnected"};

// One chat's state: the live slot's (every member null and the title empty when no chat is
// live) or a background chat's.
struct SessionStatePayload {
  static constexpr std::string_view kRecordName = "SessionStatePayload";
  std::optional<std::string> session_id;
  std::optional<std::string> agent_session_id;
  std::string state = "idle";
  std::optional<SessionError> last_error;
  // Left out (not null) only where a chat that left the live slot idle is told in the
  // background: the message it streamed is no longer its.
  std::optional<std::optional<std::string>> streaming_message_id = std::optional<std::string>{};
  std::optional<std::string> backend;
  std::optional<std::string> model_id;
  std::optional<std::string> project_path;
  std::optional<std::string> title;
  // The tool whose run holds the turn, while one does.
  std::optional<std::string> waiting_on_tool;
  bool operator==(const SessionStatePayload&) const = default;
  static constexpr auto fields() {
    using R = SessionStatePayload;
    return std::tuple{field("sessionId", &R::session_id),
                      field("agentSessionId", &R::agent_session_id),
                      one_of(field("state", &R::state), kSessionStateWords),
                      field("lastError", &R::last_error),
                      omitted_field("streamingMessageId", &R::streaming_message_id),
                      field("backend", &R::backend),
                      field("modelId", &R::model_id),
                      field("projectPath", &R::project_path),
                      field("title", &R::title),
                      omitted_field("waitingOnTool", &R::waiting_on_tool)};
  }
};

// What a rewind to a prompt did: the live slot's state after it, whether the agent rewound too
// (and why not), and how many messages the journal kept.
struct RewindOutcome {
  SessionStatePayload snapshot;
  bool agent_ok = true;
  std::optional<std::string> agent_error;
  bool local_ok = true;
  std::uint64_t kept_count = 0;
  static constexpr auto fields() {
    using R = RewindOutcome;
    return std::tuple{field("snapshot", &R::snapshot), field("agentOk", &R::agent_ok),
                      field("agentError", &R::agent_error), field("localOk", &R::local_ok),
                      field("keptCount", &R::kept_count)};
  }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

inline constexpr Kind<records::SessionStatePayload> kSessionRuntime{
    "session://runtime", "the state of a chat in the background"};
inline constexpr Kind<records::SessionStatePayload> kSessionState{
    "session://state", "the state of the chat in the live slot"};

}  // namespace vorrel::core::events
