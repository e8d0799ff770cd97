/*
 * Turns one session update, or a run of streamed chunks, into events and sends them. An update is
 * visited by `CaseEvents`, which moves its contents into a list of payloads; a token total from
 * the update's meta may be added, and the list goes out in order under the session's id. Chunks
 * take a shorter way: the receiver may apply the first of them directly, and the rest are sent
 * together. Both ways record the session's activity before anything is moved out, because the
 * session id itself goes into the events.
 */
#include "acp_client/updates.hpp"

#include <fmt/format.h>

#include "acp_client/log.hpp"
#include "acp_client/snapshots.hpp"
#include "acp_client/usage.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace {

// Usage goes out before a compaction here, while the overload for `CompactionUpdate` puts the
// compaction first.
void generic(std::vector<AgentEvent::Payload>& out, const protocol::RawUpdate& raw) {
  if (auto usage = parse_usage(raw.kind, raw.update))
    out.emplace_back(events::Usage{std::move(*usage)});
  if (raw.token_counts)
    if (auto c = parse_compaction_snapshot(raw.kind, raw.update))
      out.emplace_back(events::Compaction{std::move(*c)});
}

std::string opt_text(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// The events of an update's case, in the order they go out.
struct CaseEvents {
  // A reference, so the const operators still append to the caller's list.
  std::vector<AgentEvent::Payload>& out;

  void operator()(protocol::StreamChunk& chunk) const {
    // A thought without words says nothing.
    if (chunk.thought && chunk.text.empty()) return;
    // Text and message id are moved out, so the chunk must not be read for them after the visit.
    out.emplace_back(events::MessageChunk{std::move(chunk.text), std::move(chunk.message_id),
                                          chunk.thought, false});
  }
  void operator()(protocol::ToolCallUpdate& call) const {
    out.emplace_back(events::ToolCall{std::move(call.tool_call_id), std::move(call.title),
                                      std::move(call.kind), std::move(call.status),
                                      std::move(call.update)});
  }
  void operator()(protocol::PlanUpdate& plan) const { out.emplace_back(std::move(plan)); }
  void operator()(protocol::RetryStateUpdate& r) const { out.emplace_back(std::move(r)); }
  void operator()(protocol::TaskSettledUpdate& task) const {
    // Without a task id there is no event, and an update that gave nothing else is then logged as
    // ignored.
    if (!task.task_id.empty()) out.emplace_back(events::TaskSettled{std::move(task.task_id)});
  }
  void operator()(protocol::UsageUpdate& u) const {
    if (auto usage = parse_usage(u.kind, u.update))
      out.emplace_back(events::Usage{std::move(*usage)});
  }
  void operator()(protocol::CompactionUpdate& u) const {
    if (auto c = parse_compaction_snapshot(u.kind, u.update))
      out.emplace_back(events::Compaction{std::move(*c)});
    if (auto usage = parse_usage(u.kind, u.update))
      out.emplace_back(events::Usage{std::move(*usage)});
  }
  void operator()(protocol::HookUpdate& hook) const {
    // The cut comes before the move: afterwards `hook` no longer holds the message.
    hook.message = core::text::truncate_chars(hook.message, 500);
    out.emplace_back(std::move(hook));
  }
  void operator()(protocol::GoalUpdate& goal) const {
    if (auto g = parse_goal_status(goal.update)) out.emplace_back(events::Goal{std::move(*g)});
    // The goal's own event goes first; the usage and compaction figures of the same update follow
    // it.
    if (goal.family) generic(out, goal);
  }
  // A user's chunk, the session's state and any other kind make only the figures they carry.
  void operator()(protocol::RawUpdate& raw) const { generic(out, raw); }
};

}  // namespace

void handle_session_update(const EventSender& events, ActivityRecord& activity, Json& params) {
  send_session_update(events, activity, protocol::read_session_update(params));
}

void send_session_update(const EventSender& events, ActivityRecord& activity,
                         protocol::SessionUpdate&& update) {
  auto& session_id = update.marks.session_id;
  // Done before the update is looked at, so one that gives no event still counts as activity.
  activity.touch(session_id, core::clock().steady_now());
  if (const auto* other = std::get_if<protocol::OtherUpdate>(&update.update);
      other && other->unreadable)
    logging::debug(kLogTarget, fmt::format("acp session/update kind={} read as unknown: {}",
                                           update.kind, *other->unreadable));

  std::vector<AgentEvent::Payload> out;
  // Only the case is given away here; the kind, the marks and the meta total beside it are still
  // read below.
  std::visit(CaseEvents{out}, update.update);

  // A total in the meta becomes a usage event of its own unless it is zero or an event above
  // already reports the same total. With 1200 in both places one event goes out; with 1200 above
  // and 1500 here both do, this one last.
  if (const auto& total = update.meta_total_tokens; total && total->is_number()) {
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
    logging::debug(kLogTarget, fmt::format("acp session/update ignored kind={}", update.kind));
    return;
  }
  // Counted by index because the last payload is treated apart. Each payload is logged before it
  // is moved into `send`.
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
  // Points at the previous chunk's session id, so chunks of sessions A, A, B, A touch A, B and A
  // again. The loop must end before the ids are moved into events below.
  const std::optional<std::string>* touched = nullptr;
  for (const auto& chunk : chunks) {
    if (!touched || *touched != chunk.session_id) activity.touch(chunk.session_id, now);
    touched = &chunk.session_id;
  }
  // Applied where they were read when the receiver takes them so; the rest go as events.
  chunks = chunks.subspan(events.route_chunks(chunks));
  // `route_chunks` tells how many chunks from the front were taken; with all of them taken, `room`
  // stays empty.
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
