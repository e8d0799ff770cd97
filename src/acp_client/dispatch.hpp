#pragma once
// Inbound messages: every line the agent writes is classified and acted on here. Responses
// reach their waiting requests; the agent's permission, question and plan requests become
// events; unknown requests are refused; session updates go to the update handler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "acp_client/transport.hpp"

namespace vorrel::acp_client {

// A reply the dispatcher writes itself, and the log prefix used when writing it fails.
struct OwnReply {
  Json message;
  std::string failure_prefix;
};

// Handles one trimmed, non-empty line without waiting; returns the reply to write, if any.
std::optional<OwnReply> dispatch_line_inline(const ConnectionPtr& conn, std::string_view line);
// The same, writing that reply (bounded by the write limit).
boost::asio::awaitable<void> dispatch_line(ConnectionPtr conn, std::string line);

// The id of a request the agent sent: an integer or a string, kept as it came; null otherwise.
RpcId request_id_of(const Json& message);
// The id as it appears in log lines.
std::string id_text(const RpcId& id);

std::string format_rpc_error(const Json& error);

struct PermissionFields {
  std::string tool_call_id, tool_name, title;
  Json options, tool_call;
};
PermissionFields parse_permission_request(const Json& params);

std::optional<AskUserQuestion> parse_question(const Json& element, std::size_t position);
struct AskUserRequest {
  std::vector<AskUserQuestion> questions;
  std::optional<std::string> tool_call_id;
};
AskUserRequest parse_ask_user_request(const Json& params);

// The stop reason of a result or params object: "stopReason", else "stop_reason"; the first
// present decides; a string gives the text, anything else "end_turn".
std::string stop_reason_of(const Json& object);

// Picks the pending prompts a prompt-complete notification completes and starts the delayed
// completion for them.
void arm_prompt_complete_fallback(const ConnectionPtr& conn, const std::optional<std::string>& session_id,
                                  const std::string& stop_reason);
boost::asio::awaitable<void> prompt_complete_fallback(ConnectionPtr conn, std::vector<std::uint64_t> prompt_ids,
                                                      std::string stop_reason,
                                                      std::optional<std::string> session_id);

}  // namespace vorrel::acp_client
