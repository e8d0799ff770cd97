#include "acp_client/handler.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "acp_client/activity.hpp"
#include "acp_client/child_watch.hpp"
#include "acp_client/errors.hpp"
#include "acp_client/prompt_ledger.hpp"
#include "acp_client/protocol/agent_records.hpp"
#include "acp_client/protocol/requests.hpp"
#include "acp_client/replies.hpp"
#include "acp_client/rpc.hpp"
#include "acp_client/text_util.hpp"
#include "acp_client/timing.hpp"
#include "acp_client/updates.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"

namespace vorrel::acp_client {

namespace {

// How long a process that has closed its output is given to exit, so its status can be told.
constexpr std::chrono::milliseconds kExitGrace{200};

std::string debug_opt(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

const Json& params_of(const Json& message) {
  static const Json null_json;
  auto it = message.find("params");
  return it == message.end() ? null_json : *it;
}

// The params to read and take texts from, found once; a message without them gets a null of its
// own (what `params_of` reads for them).
Json& params_to_take(Json& message) {
  if (!message.is_object()) return message;
  return message["params"];
}

std::string keys_debug(const Json& message) {
  std::string out = "[";
  bool first = true;
  for (auto it = message.begin(); it != message.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("\"{}\"", it.key());
  }
  return out + "]";
}

bool one_of(std::span<const std::string_view> methods, std::string_view method) {
  return std::ranges::find(methods, method) != methods.end();
}

// Whether a message with these marks is a stopped turn's (see `PromptLedger::stopped_turn_owns`);
// `content` when it is a turn's content.
bool owned_by_stopped_turn(PromptLedger& prompts, const protocol::TurnMarks& marks, bool content) {
  return prompts.stopped_turn_owns(marks.session_id, {marks.message_id, marks.tool_call_id},
                                   content);
}

// Whether a session update is a message chunk or tool call of a history the agent replays while
// the session loads (see `PromptLedger::loading`).
bool replayed_by_load(const PromptLedger& prompts, const protocol::SessionUpdate& update) {
  return prompts.any_loading() && update.turn_content() &&
         prompts.replaying(update.marks.session_id);
}

std::string_view view_of(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

// Moves the chunks that belong to no stopped prompt to the front; their count. The ledger is
// asked once for each run of chunks of one message (a chunk without a message id needs it only
// while a stopped prompt is open or no prompt went out since a stop).
std::size_t keep_chunks_of_live_prompts(PromptLedger& prompts,
                                        std::span<protocol::StreamChunk> chunks) {
  std::size_t kept = 0;
  std::optional<std::string> session, message;
  bool asked = false, dropped = false;
  for (auto& chunk : chunks) {
    if (!asked || chunk.session_id != session || chunk.message_id != message) {
      dropped = ((chunk.message_id || prompts.any_stopped_open()) &&
                 prompts.stopped_turn_owns(chunk.session_id, {view_of(chunk.message_id)})) ||
                prompts.replaying(chunk.session_id);
      session = chunk.session_id;
      message = chunk.message_id;
      asked = true;
    }
    if (dropped) continue;
    if (&chunks[kept] != &chunk) chunks[kept] = std::move(chunk);
    ++kept;
  }
  if (kept < chunks.size())
    logging::debug(kLogTarget, fmt::format("acp {} chunk(s) of a stopped prompt dropped",
                                           chunks.size() - kept));
  return kept;
}

}  // namespace

void AgentHandler::on_reply(std::uint64_t id, const Json& message) {
  auto error_it = message.find("error");
  bool has_error = error_it != message.end();
  auto result_it = message.find("result");
  auto entry = p_.rpc.take(id);
  const bool awaited_prompt = entry && entry->method == "session/prompt";
  // Told here, in the order the agent wrote: what follows the answer is no longer its turn's.
  if (awaited_prompt && entry->session_id) p_.prompts.answered(*entry->session_id, id);
  const auto answer = protocol::read_prompt_answer(message);
  const Json* usage = answer.usage;
  auto send_usage = [&] {
    if (usage) p_.events.send(std::nullopt, events::Usage{protocol::prompt_result_usage(*usage)});
  };
  // An awaited prompt's usage goes out before its prompt call wakes up and announces the
  // completion, so that it still belongs to the turn.
  if (awaited_prompt) send_usage();
  if (entry) {
    if (has_error) {
      auto text = format_rpc_error(*error_it);
      logging::warn(kLogTarget, redact::redact_secrets(fmt::format("acp \u2190 {} id={} error: {}",
                                                                   entry->method, id, text)));
      entry->reply.deliver(std::unexpected(std::move(text)));
    } else {
      entry->reply.deliver(*result_it);
    }
  } else if (has_error) {
    auto text = format_rpc_error(*error_it);
    logging::warn(kLogTarget,
                  redact::redact_secrets(fmt::format(
                      "acp late error response id={} (pending already resolved): {}", id, text)));
    p_.events.send(std::nullopt, events::Error{classify_error(text)});
  } else {
    logging::debug(kLogTarget,
                   fmt::format("acp late ok response id={} (pending already resolved); keys={}", id,
                               keys_debug(message)));
  }
  if (result_it != message.end()) {
    // A prompt reply that reached its waiting prompt call is announced by that call, after the
    // final chunk of the reply: one completion per reply. Here only replies that no prompt call
    // waits for any more (late, or of another request) that carry a stop reason.
    if (!awaited_prompt && answer.stop.present)
      p_.events.send(entry ? entry->session_id : std::nullopt,
                     events::PromptComplete{answer.stop.text, true});
  }
  if (!awaited_prompt) send_usage();
}

std::optional<Outgoing> AgentHandler::on_call(const std::string& method, const protocol::RpcId& id,
                                              const Json& message) {
  std::optional<Outgoing> reply;
  if (agent_request(method, id, params_of(message), reply)) return reply;
  logging::warn(kLogTarget,
                fmt::format("acp unhandled server request method={} id={}", method, id_text(id)));
  return Outgoing{make_error_response(id, -32601, "Method not found: " + method),
                  fmt::format("failed to reject unhandled method {}: ", method)};
}

void AgentHandler::on_notify(const std::string& method, Json& message) {
  std::optional<Outgoing> unused;
  Json& params = params_to_take(message);
  if (agent_request(method, nullptr, params, unused)) return;
  if (one_of(kSessionUpdateMethods, method)) {
    auto update = protocol::read_session_update(params);
    if (owned_by_stopped_turn(p_.prompts, update.marks, update.turn_content())) {
      logging::debug(kLogTarget, fmt::format("acp {} of a stopped prompt dropped", method));
      return;
    }
    if (replayed_by_load(p_.prompts, update)) {
      logging::debug(kLogTarget,
                     fmt::format("acp {} of a loading session's history dropped", method));
      return;
    }
    send_session_update(p_.events, *p_.activity, std::move(update));
  } else if (method == kPromptCompleteMethod) {
    prompt_complete(message);
  } else {
    logging::debug(kLogTarget, fmt::format("acp notification ignored method={}", method));
  }
}

void AgentHandler::on_chunks(std::span<protocol::StreamChunk> chunks) {
  chunks = chunks.first(keep_chunks_of_live_prompts(p_.prompts, chunks));
  if (chunks.empty()) return;
  send_stream_chunks(p_.events, *p_.activity, chunks, chunk_events_);
}

bool AgentHandler::agent_request(const std::string& method, const protocol::RpcId& id,
                                 const Json& params, std::optional<Outgoing>& reply) {
  if (one_of(kGateMethods, method) &&
      owned_by_stopped_turn(p_.prompts, protocol::read_turn_marks(params), true)) {
    reply = cancel_stopped_request(method, id);
    return true;
  }
  if (method == "session/request_permission") {
    auto f = protocol::parse_permission_request(params);
    p_.events.send(std::nullopt,
                   events::PermissionRequest{std::move(f.tool_call_id), std::move(f.tool_name),
                                             std::move(f.title), std::move(f.options), params, id});
    return true;
  }
  if (method == "_zentari/ask_user_question" || method == "zentari/ask_user_question") {
    reply = ask_user(id, params);
    return true;
  }
  if (method == "_zentari/exit_plan_mode") {
    plan(id, params);
    return true;
  }
  return false;
}

std::optional<Outgoing> AgentHandler::ask_user(const protocol::RpcId& id, const Json& params) {
  auto request = protocol::parse_ask_user_request(params);
  logging::info(kLogTarget,
                fmt::format("acp ask_user_question id={} questions={} tool_call={}", id_text(id),
                            request.questions.size(), debug_opt(request.tool_call_id)));
  if (!request.questions.empty()) {
    p_.events.send(std::nullopt,
                   events::AskUserQuestion{std::move(request.questions),
                                           std::move(request.tool_call_id), params, id});
    return std::nullopt;
  }
  logging::warn(kLogTarget,
                fmt::format("ask_user_question id={}: empty questions, auto-cancel", id_text(id)));
  if (id.is_null()) return std::nullopt;  // nobody to answer: the request named no id
  return Outgoing{make_result_response(id, Json{{"outcome", "cancelled"}}),
                  "failed to auto-cancel empty ask_user_question: "};
}

void AgentHandler::plan(const protocol::RpcId& id, const Json& params) {
  events::Plan plan = protocol::read_exit_plan(params);
  plan.rpc_id = id;
  logging::info(kLogTarget, fmt::format("acp exit_plan_mode id={} plan_chars={}", id_text(id),
                                        plan.plan_content ? plan.plan_content->size() : 0));
  p_.events.send(std::nullopt, std::move(plan));
}

std::optional<Outgoing> AgentHandler::cancel_stopped_request(const std::string& method,
                                                             const protocol::RpcId& id) {
  logging::info(kLogTarget, fmt::format("acp {} id={} of a stopped prompt: answered cancelled",
                                        method, id_text(id)));
  if (id.is_null()) return std::nullopt;  // nobody to answer: the request named no id
  Json answer;
  if (method == "session/request_permission")
    answer = permission_reply(id, std::nullopt);
  else if (method == "_zentari/exit_plan_mode")
    answer = exit_plan_reply(id, "cancelled", std::nullopt);
  else
    answer = ask_user_reply(id, std::nullopt);
  return Outgoing{std::move(answer),
                  fmt::format("failed to cancel {} of a stopped prompt: ", method)};
}

void AgentHandler::prompt_complete(const Json& message) {
  const Json& params = params_of(message);
  const auto reason = protocol::read_stop_reason(params).text;
  const auto marks = protocol::read_turn_marks(params);
  // The stopped prompt's own notice ends no turn (the next one may have begun); it still lets
  // the fallback complete that prompt when its answer does not come.
  if (!owned_by_stopped_turn(p_.prompts, marks, true))
    p_.events.send(marks.session_id, events::PromptComplete{reason, false});
  p_.rpc.arm_prompt_complete_fallback(marks.session_id, reason, p_.activity,
                                      p_.timing.fallback_window);
}

boost::asio::awaitable<void> AgentHandler::on_closed() {
  auto status = co_await p_.child.exit_status_after_eof(kExitGrace);
  p_.rpc.fail_all(p_.stderr_tail.with_tail("Agent stream closed (EOF)"));
  p_.events.send(std::nullopt, events::ProcessExited{status.code, status.signal});
}

bool AgentHandler::backlogged() const {
  return p_.events.backlogged();
}

boost::asio::awaitable<void> AgentHandler::wait_for_room() {
  co_await p_.events.wait_for_room();
}

}  // namespace vorrel::acp_client
