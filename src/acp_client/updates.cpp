#include "acp_client/updates.hpp"

#include <fmt/format.h>

#include "acp_client/log.hpp"
#include "acp_client/snapshots.hpp"
#include "acp_client/text_util.hpp"
#include "acp_client/usage.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace {

std::uint32_t retry_count(const Json& object, std::initializer_list<const char*> keys,
                          std::uint32_t fallback) {
  const Json* v = first_present(object, keys);
  if (!v) return fallback;
  auto n = as_u64(*v);
  return n ? static_cast<std::uint32_t>(*n) : fallback;
}

std::optional<std::string> non_empty_string(const Json& object,
                                            std::initializer_list<const char*> keys) {
  auto s = first_present_string(object, keys);
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::optional<bool> hook_ok(const Json& update) {
  if (auto it = update.find("ok"); it != update.end() && it->is_boolean()) return it->get<bool>();
  if (auto it = update.find("status");
      it != update.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    auto word = core::text::ascii_lower(it->get<std::string>());
    for (std::string_view ok : {"ok", "allow", "allowed", "success", "succeeded", "completed"})
      if (word == ok) return true;
    for (std::string_view bad : {"fail", "failed", "deny", "denied", "error", "block", "blocked",
                                 "timeout", "timedout", "timed_out"})
      if (word == bad) return false;
    return std::nullopt;
  }
  const Json* runs = first_present(update, {"hooks", "runs", "entries"});
  if (!runs || !runs->is_array() || runs->empty()) return std::nullopt;
  for (const auto& run : *runs) {
    if (!run.is_object()) continue;
    auto status = run.find("status");
    if (status != run.end() && status->is_string()) {
      auto s = core::text::ascii_lower(status->get<std::string>());
      for (std::string_view m : {"fail", "error", "denied", "timeout"})
        if (s.find(m) != std::string::npos) return false;
    } else if (status != run.end() && status->is_object() && status->contains("Failed")) {
      return false;
    } else if (auto ok = run.find("ok"); ok != run.end() && ok->is_boolean() && !ok->get<bool>()) {
      return false;
    }
  }
  return true;
}

events::Hook read_hook(std::string_view kind, const Json& update) {
  events::Hook h;
  h.kind = std::string(kind);
  h.event_name =
      first_present_string(update, {"event_name", "eventName", "hook_event_name", "hookEventName"})
          .value_or("");
  h.tool_name = non_empty_string(update, {"tool_name", "toolName"});
  h.message = core::text::truncate_chars(
      first_present_string(update, {"detail", "message", "text", "reason", "additional_context",
                                    "additionalContext"})
          .value_or(""),
      500);
  h.ok = update.is_object() ? hook_ok(update) : std::nullopt;
  h.raw = update;
  return h;
}

bool one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (auto k : kinds)
    if (kind == k) return true;
  return false;
}

void generic(std::vector<AgentEvent::Payload>& out, std::string_view kind, const Json& update) {
  if (auto usage = parse_usage(kind, update)) out.emplace_back(events::Usage{std::move(*usage)});
  if (update.is_object() &&
      first_present(update, {"tokens_before", "tokensBefore", "tokens_after", "tokensAfter"}))
    if (auto c = parse_compaction_snapshot(kind, update))
      out.emplace_back(events::Compaction{std::move(*c)});
}

// The text of a chunk's `content`, taken out of the parsed line (which is the caller's to give):
// a streamed reply's text reaches the event without a copy. Empty when absent or not a string.
std::string take_content_text(Json& update) {
  if (!update.is_object()) return {};
  auto content = update.find("content");
  if (content == update.end() || !content->is_object()) return {};
  auto text = content->find("text");
  if (text == content->end() || !text->is_string()) return {};
  return std::move(text->get_ref<std::string&>());
}

std::string_view string_view_of(const Json* value) {
  return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                     : std::string_view();
}

// The session id of an update, taken out of the params when the update is an object of its own
// (so the params are not read as the update): an id as long as a UUID reaches the events without
// a copy.
std::optional<std::string> take_session_id(Json& params, bool update_apart) {
  if (!update_apart) return first_present_string(params, {"sessionId", "session_id"});
  Json* v = nullptr;
  for (const char* key : {"sessionId", "session_id"})
    if (auto it = params.find(key); it != params.end()) {
      v = &*it;
      break;
    }
  if (!v || !v->is_string()) return std::nullopt;
  return std::move(v->get_ref<std::string&>());
}

// A member of an object, or nullptr (also when the value is not an object).
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string opt_text(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

void handle_session_update(const EventSender& events, ActivityRecord& activity, Json& params) {
  Json* update = &params;
  if (params.is_object())
    if (auto it = params.find("update"); it != params.end()) update = &*it;
  const bool update_apart = update != &params;
  auto session_id = take_session_id(params, update_apart);
  activity.touch(session_id, core::clock().steady_now());
  Json& u = *update;
  const std::string_view kind =
      string_view_of(first_present(u, {"sessionUpdate", "session_update"}));

  std::vector<AgentEvent::Payload> out;
  if (kind == "agent_message_chunk") {
    events::MessageChunk chunk;
    chunk.text = take_content_text(u);
    if (auto it = u.find("messageId"); it != u.end() && it->is_string())
      chunk.message_id = it->get<std::string>();
    out.emplace_back(std::move(chunk));
  } else if (kind == "agent_thought_chunk" || kind == "thought") {
    std::string t = take_content_text(u);
    if (t.empty()) t = core::json::get_string(u, "text").value_or("");
    if (!t.empty()) {
      events::MessageChunk chunk{std::move(t), first_present_string(u, {"messageId", "message_id"}),
                                 true, false};
      out.emplace_back(std::move(chunk));
    }
  } else if (kind == "tool_call" || kind == "tool_call_update") {
    // The update is the event's raw value; it is taken when the params stay whole without it.
    events::ToolCall call{core::json::get_string(u, "toolCallId").value_or(""),
                          core::json::get_string(u, "title").value_or(""),
                          core::json::get_string(u, "kind").value_or(""),
                          core::json::get_string(u, "status").value_or(""),
                          {}};
    call.raw = update_apart ? std::move(u) : u;
    out.emplace_back(std::move(call));
  } else if (kind == "task_backgrounded") {
    if (auto id = non_empty_string(u, {"tool_call_id", "toolCallId", "task_id", "taskId"}))
      out.emplace_back(events::TaskSettled{*id});
  } else if (kind == "task_completed") {
    const Json* v = at_pointer(u, "/task_snapshot/task_id");
    if (!v) v = at_pointer(u, "/taskSnapshot/taskId");
    if (!v) v = first_present(u, {"tool_call_id", "toolCallId", "task_id"});
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
      out.emplace_back(events::TaskSettled{v->get<std::string>()});
  } else if (kind == "plan") {
    events::Plan plan;
    auto entries = u.find("entries");
    plan.entries = entries != u.end() ? *entries : Json::array();
    plan.plan_content = first_present_string(u, {"planContent", "plan_content", "content"});
    out.emplace_back(std::move(plan));
  } else if (kind == "retry_state") {
    events::RetryState r;
    r.attempt = retry_count(u, {"attempt"}, 0);
    r.max_retries = retry_count(u, {"max_retries", "maxRetries"}, 15);
    r.reason = core::json::get_string(u, "reason").value_or("");
    const Json* status = first_present(u, {"type", "status"});
    r.status = (status && status->is_string()) ? status->get<std::string>() : "retrying";
    out.emplace_back(std::move(r));
  } else if (one_of(kind, {"usage", "tokenUsage", "token_usage", "turnUsage", "turn_usage",
                           "contextUsage", "context_usage", "turn_completed", "response_completed",
                           "tokens_used", "auto_compact_started"})) {
    if (auto usage = parse_usage(kind, u)) out.emplace_back(events::Usage{std::move(*usage)});
  } else if (one_of(kind, {"compaction", "auto_compact", "context_compact", "compaction_checkpoint",
                           "compaction_completed", "auto_compact_completed",
                           "auto_compact_cancelled", "auto_compact_failed"})) {
    if (auto c = parse_compaction_snapshot(kind, u))
      out.emplace_back(events::Compaction{std::move(*c)});
    if (auto usage = parse_usage(kind, u)) out.emplace_back(events::Usage{std::move(*usage)});
  } else if (one_of(kind,
                    {"hookExecution", "hook_execution", "hookAnnotation", "hook_annotation"})) {
    out.emplace_back(read_hook(kind, u));
  } else if (kind == "goalUpdated" || kind == "goal_updated") {
    if (auto g = parse_goal_status(u)) out.emplace_back(events::Goal{std::move(*g)});
  } else if (kind.starts_with("goal_") ||
             (kind.starts_with("goal") && kind.find("update") != std::string::npos)) {
    if (auto g = parse_goal_status(u)) out.emplace_back(events::Goal{std::move(*g)});
    generic(out, kind, u);
  } else {
    generic(out, kind, u);
  }

  const Json* meta = member(params, "_meta");
  const Json* total = meta ? member(*meta, "totalTokens") : nullptr;
  if (meta && !total) total = member(*meta, "total_tokens");
  if (total && total->is_number()) {
    auto n = usage_number(*total);
    if (n && *n != 0) {
      bool already = false;
      for (const auto& e : out)
        if (auto* usage = std::get_if<events::Usage>(&e);
            usage && usage->snapshot.total_tokens == *n)
          already = true;
      if (!already) {
        UsageSnapshot s;
        s.total_tokens = *n;
        s.source = "context_size";
        out.emplace_back(events::Usage{std::move(s)});
      }
    }
  }
  if (out.empty()) {
    logging::debug(kLogTarget, fmt::format("acp session/update ignored kind={}", kind));
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto& payload = out[i];
    if (auto* r = std::get_if<events::RetryState>(&payload)) {
      logging::info(kLogTarget, fmt::format("acp retry_state attempt={}/{} status={} reason={}",
                                            r->attempt, r->max_retries, r->status,
                                            core::text::truncate_chars(r->reason, 160)));
    } else if (auto* c = std::get_if<events::Compaction>(&payload)) {
      logging::info(
          kLogTarget,
          fmt::format("acp context compact trigger={} before={} after={}", c->snapshot.trigger,
                      opt_text(c->snapshot.tokens_before), opt_text(c->snapshot.tokens_after)));
    }
    // The last event takes the session id, the others a copy.
    events.send(i + 1 == out.size() ? std::move(session_id) : session_id, std::move(payload));
  }
}

void send_stream_chunks(const EventSender& events, ActivityRecord& activity,
                        std::span<protocol::StreamChunk> chunks, std::vector<AgentEvent>& room) {
  // The chunks came in one read: the read's moment stands for each, and a session is touched
  // once per run of its chunks.
  const auto now = core::clock().steady_now();
  room.clear();
  const std::optional<std::string>* touched = nullptr;
  for (const auto& chunk : chunks) {
    if (!touched || *touched != chunk.session_id) activity.touch(chunk.session_id, now);
    touched = &chunk.session_id;
  }
  // Applied where they were read when the receiver takes them so; the rest go as events.
  chunks = chunks.subspan(events.route_chunks(chunks));
  if (chunks.empty()) return;
  for (auto& chunk : chunks) {
    room.push_back(
        AgentEvent{std::move(chunk.session_id),
                   events::MessageChunk{std::move(chunk.text), std::move(chunk.message_id),
                                        chunk.thought, false}});
  }
  events.send_all(room);
}

}  // namespace vorrel::acp_client
