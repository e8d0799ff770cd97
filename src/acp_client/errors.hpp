#pragma once
// Session error codes and the classification of free agent failure texts into them.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorrel::acp_client {

enum class SessionErrorCode : std::uint8_t {
  CLI_NOT_FOUND = 0,
  AUTH_FAILED = 1,
  NETWORK_PROVIDER = 2,
  AGENT_CRASHED = 3,
  QUOTA_EXCEEDED = 4,
  CONNECT_FAILED = 5,
  PROCESS_LIMIT = 6,
  CLI_TOO_OLD = 7,
  SANDBOX_BLOCKED = 8,
};

std::string_view code_name(SessionErrorCode code);

// The one error with a code that crosses modules: the agent client's, the session manager's
// records and the page's `lastError` {code, message}.
struct SessionError {
  SessionErrorCode code = SessionErrorCode::AGENT_CRASHED;
  std::string message;
  bool operator==(const SessionError&) const = default;
  // "CLI_NOT_FOUND", "AGENT_CRASHED", …
  std::string_view code_text() const { return code_name(code); }
};

SessionError classify_error(std::string_view text);
bool is_sandbox_failure(std::string_view text);
bool is_quota_exhausted(std::string_view text);
std::string extract_quota_detail(std::string_view text);
std::string shorten_quota_detail(std::string_view text);

}  // namespace vorrel::acp_client
