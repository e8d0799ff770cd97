/*
 * Turns one line of agent output into a finished request, an event for the session layer, or a
 * reply that we owe the agent. `dispatch_line_inline` parses and routes without suspending, and
 * `dispatch_line` adds the asynchronous write of the reply. Responses are matched by id against
 * the connection's pending table, which is touched only under `pending_mutex`. A completion
 * notification may arrive before the response to its prompt, so a delayed fallback finishes
 * prompts that are still pending once the agent has gone quiet. Field lookups accept several
 * spellings and replace missing values with defaults.
 */
#include "acp_client/dispatch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "acp_client/errors.hpp"
#include "acp_client/text_util.hpp"
#include "acp_client/updates.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"

namespace vorrel::acp_client {

namespace {

std::string debug_opt(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

// Returns a reference into `message`, which must outlive it, or to a static null when the key is
// absent, so callers can read the result without a presence check.
const Json& params_of(const Json& message) {
  static const Json null_json;
  auto it = message.find("params");
  return it == message.end() ? null_json : *it;
}

// The second path is tried only when the first is absent: a first value that is present but not a
// string gives `nullopt`, even if the second holds a string.
std::optional<std::string> string_at(const Json& message, const char* first, const char* second) {
  const Json* v = at_pointer(message, first);
  if (!v) v = at_pointer(message, second);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// A missing count stays `nullopt` and is not turned into 0, so "not reported" can be told from
// "none used".
std::optional<std::uint64_t> usage_count(const Json& usage, const char* a, const char* b) {
  const Json* v = first_present(usage, {a, b});
  return v ? as_u64(*v) : std::nullopt;
}

std::optional<bool> usage_flag(const Json& usage, const char* a, const char* b) {
  const Json* v = first_present(usage, {a, b});
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

UsageSnapshot prompt_result_usage(const Json& usage) {
  UsageSnapshot s;
  s.total_tokens = usage_count(usage, "totalTokens", "total_tokens");
  s.input_tokens = usage_count(usage, "inputTokens", "input_tokens");
  s.output_tokens = usage_count(usage, "outputTokens", "output_tokens");
  s.cache_read_tokens = usage_count(usage, "cachedReadTokens", "cache_read_input_tokens");
  s.cache_creation_tokens = usage_count(usage, "cacheCreationTokens", "cache_creation_input_tokens");
  s.reasoning_tokens = usage_count(usage, "reasoningTokens", "reasoning_tokens");
  s.cost_usd_ticks = usage_count(usage, "costUsdTicks", "cost_usd_ticks");
  s.model_calls = usage_count(usage, "modelCalls", "model_calls");
  s.api_duration_ms = usage_count(usage, "apiDurationMs", "api_duration_ms");
  s.cost_is_partial = usage_flag(usage, "costIsPartial", "cost_is_partial");
  s.usage_is_incomplete = usage_flag(usage, "usageIsIncomplete", "usage_is_incomplete");
  s.source = "prompt_result";
  return s;
}

// Lists only the key names, so the values of a late response stay out of the log. The argument
// must be an object, since `key()` throws on iterators of other JSON types; the dispatcher has
// checked this.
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

// Settles the pending request with this id, if there is one, then derives events from the body.
// The events do not depend on the match: a late response can still report a stop reason or usage.
void handle_response(const ConnectionPtr& conn, const Json& message, std::uint64_t id) {
  auto error_it = message.find("error");
  bool has_error = error_it != message.end();
  auto result_it = message.find("result");
  std::optional<PendingRequest> entry;
  {
    // The entry is moved out and erased under the lock, but delivered after it is released.
    // Whoever erases the entry is the one to deliver, so this path and the fallback cannot both
    // answer the same request.
    std::lock_guard lock(conn->pending_mutex);
    auto it = conn->pending.find(id);
    if (it != conn->pending.end()) {
      entry.emplace(std::move(it->second));
      conn->pending.erase(it);
    }
  }
  if (entry) {
    // An error wins when a message carries both members: the requester gets the error text, though
    // the result is still examined for events below.
    if (has_error) {
      auto text = format_rpc_error(*error_it);
      logging::warn(kLogTarget, redact::redact_secrets(
                                    fmt::format("acp \u2190 {} id={} error: {}", entry->method, id, text)));
      entry->reply.deliver(std::unexpected(std::move(text)));
    } else {
      // `result_it` is valid here because the dispatcher passes on only messages with a result or
      // an error, and this branch has no error.
      entry->reply.deliver(*result_it);
    }
  } else if (has_error) {
    auto text = format_rpc_error(*error_it);
    logging::warn(kLogTarget, redact::redact_secrets(fmt::format(
                                  "acp late error response id={} (pending already resolved): {}", id, text)));
    // No requester is left to receive the error, so it goes to the session layer as a classified
    // event without a session id.
    conn->events.send(std::nullopt, events::Error{classify_error(text)});
  } else {
    logging::debug(kLogTarget, fmt::format("acp late ok response id={} (pending already resolved); keys={}", id,
                                           keys_debug(message)));
  }
  if (result_it != message.end()) {
    bool prompt = entry && entry->method == "session/prompt";
    // An answered "session/prompt" counts as complete even without a stop reason, which then reads
    // "end_turn". Other results count only if they name a stop reason, and that also covers a
    // prompt whose entry is already gone. The flag is true here and false for the completion
    // notification.
    if (prompt || at_pointer(message, "/result/stopReason") || at_pointer(message, "/result/stop_reason")) {
      conn->events.send(entry ? entry->session_id : std::nullopt,
                        events::PromptComplete{stop_reason_of(*result_it), true});
    }
  }
  const Json* usage = at_pointer(message, "/result/usage");
  if (!usage) usage = at_pointer(message, "/result/_meta/usage");
  if (usage) conn->events.send(std::nullopt, events::Usage{prompt_result_usage(*usage)});
}

std::optional<OwnReply> handle_ask_user(const ConnectionPtr& conn, const RpcId& id, const Json& params) {
  auto request = parse_ask_user_request(params);
  logging::info(kLogTarget, fmt::format("acp ask_user_question id={} questions={} tool_call={}", id_text(id),
                                        request.questions.size(), debug_opt(request.tool_call_id)));
  // With questions present, the event carries the request id and no reply is returned here.
  // Without any, there is nothing to put to the user, so the request is answered at once as
  // cancelled.
  if (!request.questions.empty()) {
    conn->events.send(std::nullopt, events::AskUserQuestion{std::move(request.questions),
                                                            std::move(request.tool_call_id), params, id});
    return std::nullopt;
  }
  logging::warn(kLogTarget, fmt::format("ask_user_question id={}: empty questions, auto-cancel", id_text(id)));
  if (id.is_null()) return std::nullopt;  // nobody to answer: the request named no id
  return OwnReply{make_result_response(id, Json{{"outcome", "cancelled"}}),
                  "failed to auto-cancel empty ask_user_question: "};
}

void handle_plan(const ConnectionPtr& conn, const RpcId& id, const Json& params) {
  events::Plan plan;
  plan.rpc_id = id;
  plan.plan_content = first_present_string(params, {"planContent", "plan_content"});
  plan.tool_call_id = first_present_string(params, {"toolCallId", "tool_call_id"});
  // `find` is called only on an object; otherwise the entries become an empty array, so the plan
  // event holds an array even when the agent sent none.
  auto entries = params.is_object() ? params.find("entries") : params.end();
  plan.entries = (params.is_object() && entries != params.end()) ? *entries : Json::array();
  logging::info(kLogTarget, fmt::format("acp exit_plan_mode id={} plan_chars={}", id_text(id),
                                        plan.plan_content ? plan.plan_content->size() : 0));
  conn->events.send(std::nullopt, std::move(plan));
}

void handle_prompt_complete(const ConnectionPtr& conn, const Json& message) {
  const Json* stop = at_pointer(message, "/params/stopReason");
  if (!stop) stop = at_pointer(message, "/params/stop_reason");
  std::string reason = (stop && stop->is_string()) ? stop->get<std::string>() : "end_turn";
  auto session = string_at(message, "/params/sessionId", "/params/session_id");
  // The event is sent before the fallback is armed. The fallback only settles the pending request
  // and sends no completion event of its own.
  conn->events.send(session, events::PromptComplete{reason, false});
  arm_prompt_complete_fallback(conn, session, reason);
}

}  // namespace

// Keeps string and integer ids as they came, so that a reply can echo them. A missing id, a
// fraction such as 1.5 or another type becomes null, which the dispatcher treats as "no reply
// possible".
RpcId request_id_of(const Json& message) {
  auto it = message.find("id");
  if (it == message.end()) return nullptr;
  if (it->is_string() || it->is_number_integer()) return *it;
  return nullptr;
}

std::string id_text(const RpcId& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_null()) return "none";
  return id.dump();
}

// Accepts malformed errors: a non-object gives "rpc error (code 0)". With message "busy", code -5
// and data {"n":1} the text is "busy (code -5, data: {"n":1})".
std::string format_rpc_error(const Json& error) {
  std::string message = "rpc error";
  std::int64_t code = 0;
  std::optional<std::string> data;
  if (error.is_object()) {
    if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
    if (auto c = error.find("code"); c != error.end()) {
      if (c->is_number_unsigned()) {
        auto v = c->get<std::uint64_t>();
        // An unsigned code above `INT64_MAX` does not fit the signed variable, so the code stays 0
        // instead of wrapping to a negative number.
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int64_t>(v);
      } else if (c->is_number_integer()) {
        code = c->get<std::int64_t>();
      }
    }
    if (auto d = error.find("data"); d != error.end()) {
      // The `replace` handler substitutes invalid UTF-8; the default one would throw while an
      // error is being reported. A JSON null is treated as no data.
      auto text = d->dump(-1, ' ', false, Json::error_handler_t::replace);
      if (text != "null") data = std::move(text);
    }
  }
  if (data) return fmt::format("{} (code {}, data: {})", message, code, *data);
  return fmt::format("{} (code {})", message, code);
}

std::string stop_reason_of(const Json& object) {
  const Json* v = first_present(object, {"stopReason", "stop_reason"});
  return (v && v->is_string()) ? v->get<std::string>() : std::string("end_turn");
}

// Extracts the fields with a default for each, so a request without a tool call still yields the
// title "Tool permission", the name "tool" and an empty id. The constant `[]` lookups need the
// `contains` checks before them, as indexing a missing key of a const object is undefined.
PermissionFields parse_permission_request(const Json& params) {
  PermissionFields f;
  static const Json null_json;
  const Json* tc = params.is_object() && params.contains("toolCall") ? &params["toolCall"] : &null_json;
  f.tool_call = *tc;
  f.tool_call_id = first_present_string(*tc, {"toolCallId", "tool_call_id"}).value_or("");
  auto title = tc->is_object() && tc->contains("title") && (*tc)["title"].is_string()
                   ? (*tc)["title"].get<std::string>()
                   : std::string("Tool permission");
  f.title = title;
  // Tool name: the first of these that exists is looked at.
  const Json* named = at_pointer(*tc, "/_meta/zentari~1tool/name");
  // In a JSON pointer "~1" stands for "/", so the path above looks for the key "zentari/tool". A
  // name found there but unusable (empty, "tool" or not a string) does not lead on to these two
  // places; the title is tried next.
  if (!named) named = at_pointer(*tc, "/_meta/tool/name");
  if (!named && tc->is_object() && tc->contains("name")) named = &(*tc)["name"];
  if (named && named->is_string() && !named->get_ref<const std::string&>().empty() &&
      named->get_ref<const std::string&>() != "tool") {
    f.tool_name = named->get<std::string>();
  } else {
    auto trimmed = trim_ws(title);
    // A title is taken as a tool name only if it looks like an identifier: "read_file" passes,
    // while "Read my_file" has a space and "Read" has no underscore, so both fall back to the
    // kind.
    if (!trimmed.empty() && trimmed != "Tool permission" && trimmed.find(' ') == std::string_view::npos &&
        trimmed.find('_') != std::string_view::npos) {
      f.tool_name = std::string(trimmed);
    } else if (tc->is_object() && tc->contains("kind") && (*tc)["kind"].is_string()) {
      f.tool_name = (*tc)["kind"].get<std::string>();
    } else {
      f.tool_name = "tool";
    }
  }
  const Json* options = nullptr;
  if (params.is_object() && params.contains("options")) options = &params["options"];
  else if (params.is_object() && params.contains("permissionOptions")) options = &params["permissionOptions"];
  else if (tc->is_object() && tc->contains("options")) options = &(*tc)["options"];
  // The options are copied as they are, without a type check; only their absence is replaced by an
  // empty array.
  f.options = options ? *options : Json::array();
  return f;
}

namespace {

std::string present_string_or_empty(const Json& object, std::initializer_list<const char*> keys) {
  const Json* v = first_present(object, keys);
  return (v && v->is_string()) ? v->get<std::string>() : std::string();
}

// `i` is the index in the agent's array, so skipped elements leave gaps in the generated ids:
// "Yes", a blank string and "No" give opt-0 and opt-2. An option without a label is dropped.
std::optional<AskUserOption> parse_option(const Json& element, std::size_t i) {
  if (element.is_string()) {
    auto label = std::string(trim_ws(element.get_ref<const std::string&>()));
    if (label.empty()) return std::nullopt;
    return AskUserOption{fmt::format("opt-{}", i), label, std::nullopt};
  }
  if (!element.is_object()) return std::nullopt;
  auto label = std::string(trim_ws(present_string_or_empty(element, {"label", "name", "text", "title", "value"})));
  if (label.empty()) return std::nullopt;
  AskUserOption option{fmt::format("opt-{}", i), label, std::nullopt};
  // "value" serves as label and as id: {"value":"y"} gives both as "y", while
  // {"label":"Yes","value":"y"} shows "Yes" with the id "y".
  if (const Json* id = first_present(element, {"id", "optionId", "option_id", "value"}); id && id->is_string())
    option.id = id->get<std::string>();
  if (const Json* d = first_present(element, {"description", "desc", "detail"}); d && d->is_string()) {
    auto text = std::string(trim_ws(d->get_ref<const std::string&>()));
    if (!text.empty()) option.description = text;
  }
  return option;
}

}  // namespace

// Accepts a bare string or an object. The id defaults to the zero-based position, and `nullopt`
// means that there is nothing to show.
std::optional<AskUserQuestion> parse_question(const Json& element, std::size_t position) {
  if (element.is_string()) {
    auto text = std::string(trim_ws(element.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return AskUserQuestion{std::to_string(position), text, {}, false};
  }
  if (!element.is_object()) return std::nullopt;
  AskUserQuestion q;
  q.question = std::string(trim_ws(present_string_or_empty(element, {"question", "prompt", "text", "header", "title"})));
  if (const Json* m = first_present(element, {"multiSelect", "multi_select"}); m && m->is_boolean())
    q.multi_select = m->get<bool>();
  const Json* id = first_present(element, {"id", "questionId", "question_id"});
  q.id = (id && id->is_string()) ? id->get<std::string>() : std::to_string(position);
  if (const Json* options = first_present(element, {"options", "choices"}); options && options->is_array()) {
    for (std::size_t i = 0; i < options->size(); ++i)
      if (auto option = parse_option((*options)[i], i)) q.options.push_back(std::move(*option));
  }
  if (q.question.empty()) {
    if (q.options.empty()) return std::nullopt;
    // Options without a question text can still be answered, so they get a numbered title:
    // position 0 has the default id "0" but reads "Question 1".
    q.question = fmt::format("Question {}", position + 1);
  }
  return q;
}

// Tries three shapes in turn, moving on only while no question has been found: a "questions"
// array, the parameters themselves as a single question, then a plain text field. An array whose
// elements are all unusable therefore still reaches the later shapes.
AskUserRequest parse_ask_user_request(const Json& params) {
  AskUserRequest r;
  r.tool_call_id = first_present_string(params, {"toolCallId", "tool_call_id"});
  if (params.is_object()) {
    if (auto qs = params.find("questions"); qs != params.end() && qs->is_array() && !qs->empty()) {
      for (std::size_t i = 0; i < qs->size(); ++i)
        if (auto q = parse_question((*qs)[i], i)) r.questions.push_back(std::move(*q));
    }
  }
  if (r.questions.empty()) {
    // The object check discards a question made from parameters that are a bare string, which
    // `parse_question` alone would accept.
    if (auto q = parse_question(params, 0); q && params.is_object()) r.questions.push_back(std::move(*q));
  }
  if (r.questions.empty()) {
    // "message" is the key this step adds, since `parse_question` does not look at it.
    const Json* text = first_present(params, {"prompt", "message", "text"});
    if (text && text->is_string()) {
      auto trimmed = std::string(trim_ws(text->get_ref<const std::string&>()));
      if (!trimmed.empty()) r.questions.push_back(AskUserQuestion{"0", trimmed, {}, false});
    }
  }
  return r;
}

// Returns a reply only when the agent must be answered at once; otherwise the line has been turned
// into events, logged or dropped. Malformed input does not throw: text that is not JSON is logged
// with at most 200 bytes of the line, and JSON that is not an object is ignored.
std::optional<OwnReply> dispatch_line_inline(const ConnectionPtr& conn, std::string_view line) {
  Json message;
  try {
    message = Json::parse(line);
  } catch (const Json::exception& e) {
    logging::warn(kLogTarget, redact::redact_secrets(
                                  fmt::format("acp non-json line: {}: {}", e.what(), head_bytes(line, 200))));
    return std::nullopt;
  }
  if (!message.is_object()) return std::nullopt;
  auto id_it = message.find("id");
  auto response_id = parse_rpc_id(id_it == message.end() ? nullptr : &*id_it);
  // Responses are recognised before the method is looked at. An id alone is not enough, because
  // requests from the agent carry one too, so a result or an error is also required.
  if (response_id && (message.contains("result") || message.contains("error"))) {
    handle_response(conn, message, *response_id);
    return std::nullopt;
  }
  auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string()) return std::nullopt;
  const auto& method = method_it->get_ref<const std::string&>();
  const Json& params = params_of(message);
  RpcId id = request_id_of(message);
  if (method == "session/request_permission") {
    auto f = parse_permission_request(params);
    conn->events.send(std::nullopt, events::PermissionRequest{std::move(f.tool_call_id), std::move(f.tool_name),
                                                              std::move(f.title), std::move(f.options), params, id});
    return std::nullopt;
  }
  if (method == "_zentari/ask_user_question" || method == "zentari/ask_user_question")
    return handle_ask_user(conn, id, params);
  if (method == "_zentari/exit_plan_mode") {
    handle_plan(conn, id, params);
    return std::nullopt;
  }
  // Whatever still has an id here expects an answer and would otherwise wait for one, so it is
  // refused. This comes before the notification names: a "session/update" sent with an id is
  // rejected, not applied.
  if (!id.is_null()) {
    logging::warn(kLogTarget, fmt::format("acp unhandled server request method={} id={}", method, id_text(id)));
    return OwnReply{make_error_response(id, -32601, "Method not found: " + method),
                    fmt::format("failed to reject unhandled method {}: ", method)};
  }
  if (method == "session/update" || method == "_zentari/session/update" || method == "_zentari/session_notification") {
    handle_session_update(conn, params);
  } else if (method == "_zentari/session/prompt_complete") {
    handle_prompt_complete(conn, message);
  } else {
    logging::debug(kLogTarget, fmt::format("acp notification ignored method={}", method));
  }
  return std::nullopt;
}

// The pointer and the line are taken by value, so the coroutine owns both across the write. A
// failed write is only logged.
boost::asio::awaitable<void> dispatch_line(ConnectionPtr conn, std::string line) {
  auto own = dispatch_line_inline(conn, line);
  if (!own) co_return;
  auto written = co_await write_line(conn, own->message);
  if (!written) logging::warn(kLogTarget, own->failure_prefix + written.error());
}

// Picks the pending prompts that an early completion refers to and starts the delayed task for
// them. The ids are copied out under the lock, and prompts sent later are not in the list, so this
// completion cannot end them.
void arm_prompt_complete_fallback(const ConnectionPtr& conn, const std::optional<std::string>& session_id,
                                  const std::string& stop_reason) {
  std::vector<std::pair<std::uint64_t, std::optional<std::string>>> prompts;
  {
    std::lock_guard lock(conn->pending_mutex);
    for (const auto& [id, entry] : conn->pending)
      if (entry.method == "session/prompt") prompts.emplace_back(id, entry.session_id);
  }
  if (prompts.empty()) return;
  // Only the prompts of the notification's own session are completed; a single pending prompt
  // is taken when the notification names no session or the prompt recorded none.
  std::vector<std::uint64_t> selected;
  // With prompt 7 in session "A" and prompt 9 in "B", a completion for "A" selects only 7. Two
  // missing sessions also compare equal.
  for (const auto& [id, sid] : prompts)
    if (sid == session_id) selected.push_back(id);
  // A lone prompt of "A" is taken when the notification names no session, but not when it names
  // "B": two known, different sessions never match.
  if (selected.empty() && prompts.size() == 1 && !(prompts[0].second && session_id))
    selected.push_back(prompts[0].first);
  if (selected.empty()) return;
  boost::asio::co_spawn(conn->executor, prompt_complete_fallback(conn, std::move(selected), stop_reason, session_id),
                        [](std::exception_ptr e) {
                          if (e) core::report_task_exception("acp prompt_complete fallback", e);
                        });
}

// Gives the real response time to arrive, and waits again as long as the agent is active.
// Everything is passed by value because the task outlives the call that started it.
boost::asio::awaitable<void> prompt_complete_fallback(ConnectionPtr conn, std::vector<std::uint64_t> prompt_ids,
                                                      std::string stop_reason,
                                                      std::optional<std::string> session_id) {
  boost::asio::steady_timer timer(conn->executor);
  auto window = conn->timing.fallback_window;
  for (;;) {
    timer.expires_after(window);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    bool any = false;
    {
      std::lock_guard lock(conn->pending_mutex);
      for (auto id : prompt_ids) {
        auto it = conn->pending.find(id);
        if (it != conn->pending.end() && it->second.method == "session/prompt") any = true;
      }
    }
    // The real responses arrived during the wait and removed the entries, so nothing is left to
    // complete.
    if (!any) co_return;
    auto last = last_activity(*conn, session_id);
    // Without any recorded activity there is no streaming to wait for, so the prompts are
    // completed after this one window.
    if (!last) break;
    auto now = core::clock().steady_now();
    // Activity stamped later than `now` counts as zero quiet time instead of a negative duration.
    // With a window of 2 s and activity 0.5 s ago, quiet is 0.5 s and another full window begins.
    auto quiet = now > *last ? now - *last : std::chrono::steady_clock::duration::zero();
    if (quiet >= std::chrono::duration_cast<std::chrono::steady_clock::duration>(window)) break;
    logging::debug(kLogTarget, "acp prompt_complete fallback re-armed: agent still streaming after early complete");
  }
  std::vector<std::pair<std::uint64_t, PendingRequest>> removed;
  {
    std::lock_guard lock(conn->pending_mutex);
    for (auto id : prompt_ids) {
      auto it = conn->pending.find(id);
      // Looked up again because the lock was released after the check above, and a response may
      // have taken the entry meanwhile.
      if (it == conn->pending.end() || it->second.method != "session/prompt") continue;
      removed.emplace_back(id, std::move(it->second));
      conn->pending.erase(it);
    }
  }
  for (auto& [id, entry] : removed) {
    logging::info(kLogTarget, fmt::format("acp completing session/prompt id={} via delayed prompt_complete "
                                          "fallback (no RPC result yet)", id));
    // Mimics the shape of a real prompt result, so the requester needs no special case. A genuine
    // response arriving later finds no entry and is handled as a late one.
    entry.reply.deliver(Json{{"stopReason", stop_reason}});
  }
}

}  // namespace vorrel::acp_client
