#include "session_api/turn_result.hpp"

#include <array>
#include <utility>

namespace vorrel::session_api {

namespace {

struct StatusRow {
  TurnStatus status;
  std::string_view name;
  int http;
};

constexpr std::array<StatusRow, 7> kStatuses{{
    {TurnStatus::TurnStarted, "turn_started", 200},
    {TurnStatus::Queued, "queued", 202},
    {TurnStatus::Busy, "busy", 409},
    {TurnStatus::NotFound, "not_found", 404},
    {TurnStatus::AppNotRunning, "app_not_running", 503},
    {TurnStatus::RetryLater, "retry_later", 503},
    {TurnStatus::Error, "error", 400},
}};

const StatusRow& row_of(TurnStatus status) {
  for (const auto& row : kStatuses)
    if (row.status == status) return row;
  return kStatuses.back();
}

// Absent or null: no value; a string: the value; anything else: unreadable.
bool read_optional(const core::json::Json& object, const char* key,
                   std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string_view status_name(TurnStatus status) {
  return row_of(status).name;
}

std::optional<TurnStatus> status_from_name(std::string_view name) {
  for (const auto& row : kStatuses)
    if (row.name == name) return row.status;
  return std::nullopt;
}

int http_status_of(TurnStatus status) {
  return row_of(status).http;
}

TurnResult failed_result(TurnStatus status, std::string session_id, std::string message) {
  TurnResult r;
  r.status = status;
  r.session_id = std::move(session_id);
  r.message = std::move(message);
  return r;
}

core::json::OrderedJson to_json(const TurnResult& r) {
  core::json::OrderedJson out;
  out["ok"] = r.ok;
  out["status"] = std::string(status_name(r.status));
  out["sessionId"] = r.session_id;
  if (r.idempotency_key) out["idempotencyKey"] = *r.idempotency_key;
  if (r.message) out["message"] = *r.message;
  if (r.queue_item_id) out["queueItemId"] = *r.queue_item_id;
  if (r.queued_prompt) out["queuedPrompt"] = *r.queued_prompt;
  return out;
}

std::string to_compact_json(const TurnResult& r) {
  return core::json::compact(to_json(r));
}
std::string to_pretty_json(const TurnResult& r) {
  return core::json::pretty(to_json(r));
}

std::optional<TurnResult> turn_result_from_json(const core::json::Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto ok = v.find("ok");
  auto status = v.find("status");
  auto session = v.find("sessionId");
  if (ok == v.end() || !ok->is_boolean() || status == v.end() || !status->is_string() ||
      session == v.end() || !session->is_string())
    return std::nullopt;
  auto parsed_status = status_from_name(status->get<std::string>());
  if (!parsed_status) return std::nullopt;
  TurnResult r;
  r.ok = ok->get<bool>();
  r.status = *parsed_status;
  r.session_id = session->get<std::string>();
  if (!read_optional(v, "idempotencyKey", r.idempotency_key) ||
      !read_optional(v, "message", r.message) ||
      !read_optional(v, "queueItemId", r.queue_item_id) ||
      !read_optional(v, "queuedPrompt", r.queued_prompt))
    return std::nullopt;
  return r;
}

std::optional<TurnResult> parse_turn_result(std::string_view text) {
  auto parsed = core::json::parse(text, {.reject_duplicate_keys = true});
  if (!parsed) return std::nullopt;
  return turn_result_from_json(*parsed);
}

}  // namespace vorrel::session_api
