#pragma once
// The outcome of one prompt submitted from outside the application: the reply of the turn
// endpoint, what the send step and the send queue produce, what the command-line client prints
// and what the idempotency store keeps.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorrel::session_api {

enum class TurnStatus { TurnStarted, Queued, Busy, NotFound, AppNotRunning, RetryLater, Error };

std::string_view status_name(TurnStatus status);
std::optional<TurnStatus> status_from_name(std::string_view name);
// The HTTP status the turn endpoint answers for a result with this status.
int http_status_of(TurnStatus status);

struct TurnResult {
  bool ok = false;
  TurnStatus status = TurnStatus::Error;
  std::string session_id;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> message;
  std::optional<std::string> queue_item_id;
  std::optional<std::string> queued_prompt;

  bool operator==(const TurnResult&) const = default;
};

inline constexpr std::string_view kQueuedMessage = "queued until the current turn ends";
inline constexpr std::string_view kRetryLaterMessage =
    "host busy: connect in progress, retry later";

// A refusal: `ok` false with this status and message.
TurnResult failed_result(TurnStatus status, std::string session_id, std::string message);

// Keys in declared order; absent optional fields are left out.
core::json::OrderedJson to_json(const TurnResult& result);
std::string to_compact_json(const TurnResult& result);
std::string to_pretty_json(const TurnResult& result);
// `ok`, `status` and `sessionId` required; optional fields may be absent or null; unknown keys
// ignored; a repeated key or an unknown status makes the record unreadable.
std::optional<TurnResult> turn_result_from_json(const core::json::Json& value);
std::optional<TurnResult> parse_turn_result(std::string_view text);

}  // namespace vorrel::session_api
