/*
 * Builds the client's answers to the agent's requests as JSON and writes them to the connection,
 * and sends the session's own commands: cancel, model, mode and rewind. For an answer, a
 * `*_result` function decides the payload, a `*_reply` function wraps it with the request's id,
 * and a `reply_*` coroutine refuses a null id before writing the line. Model, mode and rewind
 * instead send a request and wait for its reply under `kSessionConfigTimeoutSecs`. Rewind also
 * keeps what it learns about the agent's support on the connection, where later calls read it.
 */
#include "acp_client/replies.hpp"

#include <array>

#include <fmt/format.h>

#include "acp_client/extensions.hpp"
#include "acp_client/protocol/requests.hpp"
#include "acp_client/text_util.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;

namespace {

// Matched against error text already lowered by `set_mode`, so an entry with a capital letter
// would never match.
constexpr std::array<std::string_view, 4> kTransportMarkers{
    "rpc timeout", "rpc channel closed", "stdout closed", "write session/set_mode failed"};
// Tried in this order by `rewind_execute`; the second name is sent only when the agent does not
// know the first.
constexpr std::array<const char*, 2> kRewindMethods{"zentari/rewind/execute",
                                                    "_zentari/rewind/execute"};

}  // namespace

// Only a missing optional cancels: an answers value that is present but empty still counts as
// accepted.
Json ask_user_result(const std::optional<Json>& answers) {
  if (!answers) return Json{{"outcome", "cancelled"}};
  return Json{{"outcome", "accepted"}, {"answers", *answers}, {"partial_answers", Json::object()}};
}

// Decisions are compared exactly, case included, and any unknown word falls to "cancelled":
// "approve" gives "approved", while "Approve" or an empty string gives "cancelled". An unexpected
// value therefore never approves a plan.
Json exit_plan_result(const std::string& decision, const std::optional<std::string>& feedback) {
  std::string outcome = "cancelled";
  if (decision == "yes" || decision == "accept" || decision == "approve" || decision == "approved")
    outcome = "approved";
  else if (decision == "quit" || decision == "abandon" || decision == "abandoned")
    outcome = "abandoned";
  Json result{{"outcome", outcome}};
  // Feedback goes only with a cancelled plan and only when it is more than whitespace; it is then
  // sent untrimmed.
  if (outcome == "cancelled" && feedback && !trim_ws(*feedback).empty())
    result["feedback"] = *feedback;
  return result;
}

// The outcome is an object nested under a key of the same name, unlike the flat string of the
// other two results: option "a1" gives {"outcome":{"outcome":"selected","optionId":"a1"}}.
Json permission_result(const std::optional<std::string>& option_id) {
  if (option_id) return Json{{"outcome", {{"outcome", "selected"}, {"optionId", *option_id}}}};
  return Json{{"outcome", {{"outcome", "cancelled"}}}};
}

Json ask_user_reply(const RpcId& id, const std::optional<Json>& answers) {
  auto result = ask_user_result(answers);
  logging::info(
      kLogTarget,
      fmt::format("acp \u2192 ask_user_question reply id={} outcome={}", id_text(id),
                  std::string_view(result["outcome"] == "accepted" ? "accepted" : "cancelled")));
  return make_result_response(id, std::move(result));
}

Json exit_plan_reply(const RpcId& id, const std::string& decision,
                     const std::optional<std::string>& feedback) {
  auto result = exit_plan_result(decision, feedback);
  // Logged before the return below moves `result` away.
  logging::info(kLogTarget, fmt::format("acp \u2192 exit_plan_mode reply id={} outcome={}",
                                        id_text(id), result["outcome"].get<std::string>()));
  return make_result_response(id, std::move(result));
}

Json permission_reply(const RpcId& id, const std::optional<std::string>& option_id) {
  return make_result_response(id, permission_result(option_id));
}

// Carries no id, which makes it a JSON-RPC notification: no response comes back to wait for.
Json session_cancel_message(const std::string& session_id) {
  return Json{
      {"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", session_id}}}};
}

asio::awaitable<WriteResult> reply_ask_user_question(ConnectionPtr conn, RpcId id,
                                                     std::optional<Json> answers) {
  // A response is matched to its request by id, so with a null id nothing is written and the
  // caller gets the error.
  if (id.is_null()) co_return std::unexpected(std::string("request has no id"));
  co_return co_await write_line(conn, ask_user_reply(id, answers));
}

asio::awaitable<WriteResult> reply_exit_plan_mode(ConnectionPtr conn, RpcId id,
                                                  std::string decision,
                                                  std::optional<std::string> feedback) {
  if (id.is_null()) co_return std::unexpected(std::string("request has no id"));
  co_return co_await write_line(conn, exit_plan_reply(id, decision, feedback));
}

asio::awaitable<WriteResult> reply_permission(ConnectionPtr conn, RpcId id,
                                              std::optional<std::string> option_id) {
  if (id.is_null()) co_return std::unexpected(std::string("request has no id"));
  co_return co_await write_line(conn, permission_reply(id, option_id));
}

asio::awaitable<WriteResult> send_session_cancel(ConnectionPtr conn, std::string session_id) {
  co_return co_await write_line(conn, session_cancel_message(session_id));
}

// Cancels whatever session the connection holds as current; without one, nothing is sent and an
// error is returned.
asio::awaitable<WriteResult> cancel_turn(ConnectionPtr conn) {
  auto session = conn->current_session_id();
  if (!session) co_return std::unexpected(std::string("no session"));
  auto cancelling = send_session_cancel(conn, *session);
  co_return co_await std::move(cancelling);
}

// Spellings to try for a mode, in order of preference, since `set_mode` stops at the first the
// agent accepts. Case and outer whitespace do not matter: " PLAN " gives "plan", then "Plan".
// Every other value, an empty one included, gets the agent list.
std::vector<std::string> mode_candidates(std::string_view app_mode) {
  auto mode = core::text::ascii_lower(trim_ws(app_mode));
  if (mode == "ask") return {"ask", "Ask"};
  if (mode == "plan") return {"plan", "Plan"};
  return {"agent", "default", "code", "normal", "Agent"};
}

asio::awaitable<std::expected<void, std::string>> set_model(ConnectionPtr conn,
                                                            std::string session_id,
                                                            std::string model_id) {
  auto model = std::string(trim_ws(model_id));
  if (model.empty()) co_return std::unexpected(std::string("model id empty"));
  Json params{{"sessionId", session_id}, {"modelId", model}};
  auto setting =
      request_with_timeout(conn, "session/set_model", std::move(params), kSessionConfigTimeoutSecs);
  auto reply = co_await std::move(setting);
  if (!reply) co_return std::unexpected(fmt::format("session/set_model: {}", reply.error()));
  // The agent may settle on another model than the one asked for, so its reply wins: first
  // /models/currentModelId, then a top-level modelId if that path finds nothing. Asked for "m1"
  // and answered {"modelId":"m2"}, the event says "m2"; with neither field it says "m1".
  std::string current = model;
  if (const Json* p = at_pointer(*reply, "/models/currentModelId")) {
    if (p->is_string()) current = p->get<std::string>();
  } else if (reply->is_object()) {
    if (auto it = reply->find("modelId"); it != reply->end() && it->is_string())
      current = it->get<std::string>();
  }
  // Sent only after the agent accepted the change, so a failed request leaves listeners with the
  // model they had.
  conn->events.send(std::nullopt, session_info_event(session_id, current));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> set_mode(ConnectionPtr conn,
                                                           std::string session_id,
                                                           std::string app_mode) {
  std::string last = "no mode candidates";
  for (const auto& candidate : mode_candidates(app_mode)) {
    Json params{{"sessionId", session_id}, {"modeId", candidate}};
    auto setting = request_with_timeout(conn, "session/set_mode", std::move(params),
                                        kSessionConfigTimeoutSecs);
    auto reply = co_await std::move(setting);
    if (reply) {
      logging::info(kLogTarget, fmt::format("acp session/set_mode ok modeId={}", candidate));
      co_return std::expected<void, std::string>{};
    }
    logging::debug(kLogTarget,
                   fmt::format("acp session/set_mode {} soft-fail: {}", candidate, reply.error()));
    // The caller sees the error of the last candidate tried; earlier ones are only in the debug
    // log.
    last = reply.error();
    auto lower = core::text::ascii_lower(last);
    bool transport = false;
    for (std::string_view m : kTransportMarkers)
      if (lower.find(m) != std::string::npos) transport = true;
    // A refused name is worth another spelling, but a timeout or closed channel would meet the
    // next candidate too, and each further try could wait out the full limit again.
    if (transport) break;
  }
  co_return std::unexpected(fmt::format("session/set_mode: {}", last));
}

asio::awaitable<std::expected<Json, std::string>> rewind_execute(ConnectionPtr conn,
                                                                 std::string session_id,
                                                                 std::uint32_t target_prompt_index,
                                                                 bool restore_files) {
  if (conn->rewind() == RewindSupport::Unsupported)
    co_return std::unexpected(
        std::string("rewind method not supported (not advertised by agent initialize)"));
  // The file flag goes out under both spellings with the same value, so the two must be changed
  // together.
  Json params{{"sessionId", session_id},
              {"targetPromptIndex", target_prompt_index},
              {"restoreFiles", restore_files},
              {"restore_files", restore_files}};
  std::string last;
  for (const char* method : kRewindMethods) {
    // `params` is passed without a move because the second method name needs it again.
    auto asking = request_with_timeout(conn, method, params, kSessionConfigTimeoutSecs);
    auto reply = co_await std::move(asking);
    if (reply) {
      conn->set_rewind(RewindSupport::Supported);
      co_return std::move(*reply);
    }
    // Only an unknown method leads to the other name. Any other error, such as a timeout, may come
    // after the agent has begun to rewind, so it is returned at once and the recorded support
    // stays as it was.
    if (!is_method_not_found(reply.error())) co_return std::unexpected(reply.error());
    last = reply.error();
  }
  // Reached only when both names were unknown; from then on the check at the top refuses without
  // asking the agent, for as long as this state stands.
  conn->set_rewind(RewindSupport::Unsupported);
  co_return std::unexpected(last);
}

}  // namespace vorrel::acp_client
