/*
 * Takes the events of one agent process in turn, finds the session an event belongs to and applies
 * it to that session's record and turn scratch. Control runs from run_event_pump to
 * route_live_event, which deals with a process exit first, then asks choose_target, hands
 * background events to the installed background router and dispatches live ones by payload type.
 * Live changes go through with_live_route, which checks process key and agent session id again,
 * because the live slot can change between two steps. Stream text gathers in the scratch's pending
 * delta until its size, its age, a change of phase or message, or the timer of delayed_flush sends
 * it out.
 */
#include "session_manager/router.hpp"

#include <array>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/connect_road.hpp"
#include "session_manager/router_lifecycle.hpp"
#include "session_manager/send.hpp"

namespace vorrel::session_manager::events {

namespace asio = boost::asio;
using acp_client::AgentEvent;
namespace ev = acp_client::events;

namespace {

// None also stands for an ambiguous owner: two busy background sessions on one process give None,
// just as no match does.
enum class Target { Live, Background, None };

struct RouteChoice {
  Target target = Target::None;
  std::string session_id;
};

// The few fields the choice needs, copied out so that the matching can run after the slots are
// released.
struct RouteEntry {
  std::string session_id, process_key;
  std::optional<std::string> agent_session_id;
  bool prompt_in_flight = false;
};

RouteEntry entry_of(const SessionRecord& r) {
  return {r.session_id, r.process_key, r.meta.agent_session_id, r.prompt_in_flight};
}

// An event with an agent session id needs an exact match on process key and id, the live session
// being tried first. Without an id, the one background session with a prompt in flight wins over
// the live one. With live L and background B and C on the same process: B busy gives B, B and C
// both busy gives None, neither busy gives L.
RouteChoice choose_target(SessionManager& m, const std::string& key,
                          const std::optional<std::string>& agent_sid) {
  std::optional<RouteEntry> live;
  std::vector<RouteEntry> background;
  // Both slots are read with no record between them.
  m.with_slots_settled([&] {
    live = m.with_live([](std::optional<SessionRecord>& l) -> std::optional<RouteEntry> {
      if (!l) return std::nullopt;
      return entry_of(*l);
    });
    background = m.with_background([](BackgroundSessions& b) {
      std::vector<RouteEntry> out;
      for (auto& [id, r] : b.records) out.push_back(entry_of(r));
      return out;
    });
  });
  if (agent_sid) {
    // Both sides are optionals, so a record that has no agent session id yet does not match an
    // event that names one.
    if (live && live->process_key == key && live->agent_session_id == agent_sid)
      return {Target::Live, live->session_id};
    for (const auto& b : background)
      if (b.process_key == key && b.agent_session_id == agent_sid)
        return {Target::Background, b.session_id};
    // An id that no session holds ends the search: falling through to the busy rule could put
    // another agent session's event into the wrong record.
    return {};
  }
  // The pointers lead into the local `background` vector, which must not grow or shrink while they
  // are in use.
  std::vector<const RouteEntry*> busy;
  for (const auto& b : background)
    if (b.process_key == key && b.prompt_in_flight) busy.push_back(&b);
  if (busy.size() == 1) return {Target::Background, busy[0]->session_id};
  if (busy.size() > 1) return {};
  // The live session is taken here whether or not it has a prompt in flight; the handlers decide
  // for themselves what an idle record accepts.
  if (live && live->process_key == key) return {Target::Live, live->session_id};
  return {};
}

// Kinds whose loss is worth a debug line. Session info, retries, compaction, usage, stderr, hooks
// and goals are dropped without one.
bool logged_kind(const AgentEvent& e) {
  return e.as<ev::MessageChunk>() || e.as<ev::ToolCall>() || e.as<ev::TaskSettled>() ||
         e.as<ev::Plan>() || e.as<ev::AskUserQuestion>() || e.as<ev::PermissionRequest>() ||
         e.as<ev::PromptComplete>() || e.as<ev::Error>() || e.as<ev::ProcessExited>();
}

// Applies one chunk under the record and reports through the three out parameters what is left to
// do after it: `snap` is set for an applied chunk, `buffered_sid` and `generation` just when text
// stayed in the pending delta and needs a timer.
void handle_stream(SendRoad& road, App& app, const std::string& key, const AgentEvent& e,
                   const ev::MessageChunk& chunk, std::optional<std::string>& buffered_sid,
                   std::uint64_t& generation, std::optional<stream::AssistantSnapshot>& snap) {
  with_live_route(road, key, e.session_id, [&](SessionRecord& r, TurnScratch& s) {
    if (!turn_active(r)) {
      logging::debug(kJournalLogTarget,
                     fmt::format("acp stream dropped: no prompt in flight (fsm={}) — replay",
                                 turn_state_name(r.state)));
      return;
    }
    // Ready is the one state moved on to Streaming here; AwaitingPermission, for example, stays as
    // it is while text arrives.
    if (r.state == TurnState::Ready) {
      r.state = TurnState::Streaming;
      logging::info(kJournalLogTarget,
                    "acp turn re-opened: chunk after early prompt_complete sid=" + r.session_id);
    }
    activity_stamp(r, s);
    // Has to come before the delta is built: it guarantees that streaming_message_id holds a
    // value, which is dereferenced below.
    ensure_streaming_message_id(r, s, chunk.thought, chunk.message_id);
    const std::string phase = append_chunk(s, chunk);
    // The agent's own done flag is not enough: a chunk marked done while one tool id is still open
    // counts as not done. Since the turn was active on entry, a true result also means that the
    // completion came earlier and its stop reason is pending.
    const bool done = chunk.done && r.open_tool_ids.empty() &&
                      r.state != TurnState::AwaitingPermission && !r.prompt_in_flight &&
                      !r.pending_plan_request && !r.pending_question_request;
    snap = stream::assistant_snapshot(r, s, done, chunk.text.find("\n\n") != std::string::npos);
    if (coalesce_stream_delta(r, s, app, chunk.thought, *r.streaming_message_id, chunk.text, phase,
                              done)) {
      // A new number for each buffered chunk makes the timers of earlier chunks stale, so the
      // latest one is left to flush.
      generation = ++s.stream_generation;
      buffered_sid = r.session_id;
    }
  });
}

// The agent's completion of the prompt: recorded as the deferred stop reason; a completion that
// ends the prompt request finishes the turn when nothing is open.
void handle_prompt_complete(SendRoad& road, App& app, const std::string& key, const AgentEvent& e,
                            const ev::PromptComplete& done) {
  // Gathers what finish_turn wants done once the record is released; it has to outlive the
  // callback.
  AfterLock after;
  std::optional<stream::FinishResult> result;
  std::string sid;
  with_live_route(road, key, e.session_id, [&](SessionRecord& r, TurnScratch& s) {
    if (!turn_active(r)) return;
    sid = r.session_id;
    // With the stop reason stored, turn_active stays true after prompt_in_flight is cleared, so
    // late chunks of a turn that still has something open are accepted.
    r.pending_stop_reason = done.stop_reason;
    // A completion that is not the prompt's response leaves the prompt in flight.
    if (done.from_response) r.prompt_in_flight = false;
    result = stream::finish_turn(r, s, app, after);
  });
  // Runs before the state goes out, so that a listener reacting to the announcement finds the
  // deferred work done.
  after.run();
  if (result && result->finished) {
    stream::emit_turn_empty_run(app, result->empty_run);
    app.emitter().emit_with_mirror("session://state", road.manager().live_state_payload());
  }
}

}  // namespace

// The answer describes the moment of the call. The slots are released on return, so a caller that
// acts on it later has to check the route again, as route_live_event does.
std::optional<RouteTarget> route_target(SessionManager& manager, const std::string& route_key,
                                        const std::optional<std::string>& agent_session_id) {
  const RouteChoice choice = choose_target(manager, route_key, agent_session_id);
  if (choice.target == Target::None) return std::nullopt;
  return RouteTarget{choice.target == Target::Background, choice.session_id};
}

// Covers the stretch between the agent's completion and the end of the turn too: with the prompt
// answered but a tool still open, the pending stop reason keeps this true.
bool turn_active(const SessionRecord& r) {
  return r.prompt_in_flight || r.pending_stop_reason.has_value();
}

// Returns false, without calling `f`, when there is no live session, it runs on another process,
// or the given agent session id differs; a missing id is not compared. `f` runs with the record
// and its turn scratch held, so file work belongs after the call. An empty `f` turns this into a
// plain route test.
bool with_live_route(SendRoad& road, const std::string& key, const std::optional<std::string>& asid,
                     const std::function<void(SessionRecord&, TurnScratch&)>& f) {
  return road.manager().with_live([&](std::optional<SessionRecord>& l) {
    if (!l || l->process_key != key || (asid && l->meta.agent_session_id != asid)) return false;
    road.turns().with(l->session_id, [&](TurnScratch& s) { f(*l, s); });
    return true;
  });
}

// Sends out buffered text when no further chunk comes to push it. Chunk A buffered at 0 ms with
// generation 5 and B at 20 ms with 6: A's timer sees 6 and stops, B's fires at 60 ms, finds the
// delta 60 ms old and flushes it. The shared `road` keeps the send road alive during the wait;
// `app` is a reference and must outlive it.
asio::awaitable<void> delayed_flush(std::shared_ptr<SendRoad> road, App& app, std::string sid,
                                    std::uint64_t generation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kStreamFlushAge);
  co_await timer.async_wait(asio::use_awaitable);
  road->with_session(sid, [&](SessionRecord& r, TurnScratch& s) {
    if (s.stream_generation != generation || !s.pending_delta || s.pending_delta->text.empty())
      return;
    const SteadyTime now = core::clock().steady_now();
    // Clamped to zero, so that a clock reading not later than the start cannot give a negative
    // age.
    const auto age = now > s.pending_delta->started_at ? now - s.pending_delta->started_at
                                                       : SteadyTime::duration::zero();
    if (s.pending_delta->text.size() > kStreamFlushBytes || age >= kStreamFlushAge)
      stream::flush_stream_delta(r, s, app);
  });
}

// Wider than turn_active: an open tool, a streaming message or the record's state is enough, even
// with no prompt in flight and no stop reason. The retry handling uses it to tell whether a retry
// can concern a running turn.
bool host_turn(const SessionRecord& r) {
  return r.prompt_in_flight || !r.open_tool_ids.empty() || r.streaming_message_id ||
         r.pending_stop_reason || r.state == TurnState::Streaming ||
         r.state == TurnState::AwaitingPermission;
}

void emit_live_state(SendRoad& road, App& app) {
  (void)connect::emit_live_state(app, road.manager());
}

// One clock reading serves both stamps, so they are equal. Clearing the stall prompt time means
// that fresh progress starts the stall bookkeeping anew.
void activity_stamp(SessionRecord& r, TurnScratch& s) {
  r.last_active_at = core::clock().steady_now();
  s.last_progress_at = r.last_active_at;
  s.last_stall_prompt_at.reset();
}

std::string_view event_kind_name(const AgentEvent& e) {
  // Indexed by the payload variant's position: the names must stay in the order of its
  // alternatives, and a new alternative needs a name at the same place, or the lookup shifts or
  // runs past the end.
  static constexpr std::array<std::string_view, 16> kNames = {
      "state",      "stream",          "tool_call",    "tool_open_released", "plan",  "ask_user",
      "permission", "prompt_complete", "retry_state",  "context_compact",    "usage", "error",
      "stderr",     "hook_activity",   "goal_updated", "process_exited"};
  return kNames[e.payload.index()];
}

// Adds the chunk to the turn's text or thought and returns the phase for its delta. Thought "A" on
// an empty buffer gives "open", thought "B" gives "continue", text "hi" gives "none", and thought
// "C" after it gives "new", with a separator put between "B" and "C".
std::string append_chunk(TurnScratch& s, const acp_client::events::MessageChunk& chunk) {
  std::string phase = "none";
  if (chunk.thought) {
    if (s.thought_needs_break) {
      // A turn that began with text has no earlier thought to separate from, so the phase is "new"
      // but no separator is written.
      if (!s.pending_thought.empty()) s.pending_thought += "\n\n\u27eaphase\u27eb\n\n";
      s.thought_needs_break = false;
      phase = "new";
    } else {
      phase = s.pending_thought.empty() ? "open" : "continue";
    }
    s.pending_thought += chunk.text;
  } else {
    s.pending_text += chunk.text;
    // Text of nothing but white space is kept in the reply, yet it neither breaks a running
    // thought nor counts as model output.
    if (!core::text::trim_unicode(chunk.text).empty()) {
      s.thought_needs_break = true;
      s.saw_model_output = true;
    }
  }
  return phase;
}

void ensure_streaming_message_id(SessionRecord& r, TurnScratch& s, bool is_thought,
                                 const std::optional<std::string>& incoming) {
  // A message id of an earlier turn is not taken over: its stored reply would be rewritten
  // with this turn's text. The text goes to this turn's message instead.
  if (incoming && !s.from_earlier_turn(incoming)) {
    // The first id is adopted as it comes. After that a different id is taken over for reply text
    // alone, and not while keep_message_id is set: with "m1" current, a thought for "m2" stays
    // under "m1", while text for "m2" moves the message to "m2".
    if (!r.streaming_message_id)
      r.streaming_message_id = *incoming;
    else if (*r.streaming_message_id != *incoming && !is_thought && !s.keep_message_id)
      r.streaming_message_id = *incoming;
  } else if (!r.streaming_message_id) {
    r.streaming_message_id = turn::new_id();
  }
  // Both branches above leave an id in place, so the dereference holds.
  s.note_message_id(*r.streaming_message_id);
}

// Joins small chunks into one delta. Within the age limit, 500 bytes pending plus 99 stay buffered
// at 599, while 500 plus 100 pass the limit and go out. The result tells the caller whether a
// flush timer is needed.
bool coalesce_stream_delta(SessionRecord& r, TurnScratch& s, App& app, bool is_thought,
                           const std::string& message_id, const std::string& text,
                           const std::string& phase, bool done) {
  const std::string lower = core::text::ascii_lower(phase);
  const bool phase_break = lower == "open" || lower == "new";
  const bool forced = done || phase_break;
  // One delta carries one kind, one message id and one phase start, so what is pending has to
  // leave before text that differs in any of these; this also keeps the order of the text.
  if (s.pending_delta && (s.pending_delta->is_thought != is_thought ||
                          s.pending_delta->message_id != message_id || phase_break))
    stream::flush_stream_delta(r, s, app);
  if (s.pending_delta) {
    auto& d = *s.pending_delta;
    d.text += text;
    if (done) d.done = true;
    // A delta begun without a real phase takes the first one that a later chunk brings.
    if (d.phase.empty() || d.phase == "none") d.phase = phase;
    const SteadyTime now = core::clock().steady_now();
    const auto age = now > d.started_at ? now - d.started_at : SteadyTime::duration::zero();
    if (forced || d.text.size() > kStreamFlushBytes || age >= kStreamFlushAge) {
      stream::flush_stream_delta(r, s, app);
      return false;
    }
    return true;
  }
  // Text is held back unless it finishes the message or starts a phase; those, and an empty text,
  // are emitted directly below.
  if (!forced && !text.empty()) {
    s.pending_delta =
        StreamDelta{message_id, text, phase, core::clock().steady_now(), is_thought, done};
    return true;
  }
  stream::emit_stream_delta(
      app, r.session_id,
      StreamDelta{message_id, text, phase, core::clock().steady_now(), is_thought, done});
  return false;
}

asio::awaitable<void> route_live_event(std::shared_ptr<SendRoad> road, App& app,
                                       std::string route_key, AgentEvent event) {
  // Comes before the choice of a target, since the end of a process can concern parked, background
  // and live sessions together.
  if (auto* exited = event.as<ev::ProcessExited>()) {
    auto op = route_process_exited(road, app, route_key, *exited);
    co_await std::move(op);
    co_return;
  }
  RouteChoice choice = choose_target(road->manager(), route_key, event.session_id);
  // The live session may have moved to the background since the choice: the event follows it.
  if (choice.target == Target::Live &&
      !with_live_route(*road, route_key, event.session_id, [](SessionRecord&, TurnScratch&) {}))
    choice = choose_target(road->manager(), route_key, event.session_id);
  if (choice.target == Target::None) {
    if (logged_kind(event))
      logging::debug(kJournalLogTarget,
                     fmt::format("acp event dropped: no apply target process={} agent_sid={} ev={}",
                                 route_key, event.session_id.value_or(""), event_kind_name(event)));
    co_return;
  }
  if (choice.target == Target::Background) {
    // Without an installed background router the event ends here.
    if (const auto& background = road->background_router()) {
      auto op = background(app, choice.session_id, route_key, std::move(event));
      co_await std::move(op);
    }
    co_return;
  }
  // The live session may have changed since the choice: the event is not its own any more.
  if (!with_live_route(*road, route_key, event.session_id, [](SessionRecord&, TurnScratch&) {})) {
    if (logged_kind(event))
      logging::debug(kJournalLogTarget, "live ACP event dropped after route changed",
                     {logging::field("process", route_key),
                      logging::field("agent", event.session_id.value_or("")),
                      logging::field("ev", std::string(event_kind_name(event)))});
    co_return;
  }
  if (auto* info = event.as<ev::SessionInfo>()) {
    with_live_route(*road, route_key, event.session_id, [&](SessionRecord& r, TurnScratch&) {
      r.backend = info->backend;
      // An empty agent session id or a missing model id in the event leaves the record's earlier
      // value standing.
      if (!info->agent_session_id.empty()) r.meta.agent_session_id = info->agent_session_id;
      if (info->model_id) r.model_id = info->model_id;
    });
    app.emitter().emit_with_mirror("session://state", road->manager().live_state_payload());
    co_return;
  }
  if (auto* chunk = event.as<ev::MessageChunk>()) {
    std::optional<std::string> buffered;
    std::uint64_t generation = 0;
    std::optional<stream::AssistantSnapshot> snap;
    handle_stream(*road, app, route_key, event, *chunk, buffered, generation, snap);
    // Done here because the record is released once handle_stream has returned.
    if (snap) stream::append_journal_and_meta(*snap);
    // Detached on purpose: awaiting the timer would hold back the process's next events for the
    // whole flush age.
    if (buffered)
      asio::co_spawn(co_await asio::this_coro::executor,
                     delayed_flush(road, app, *buffered, generation), asio::detached);
    co_return;
  }
  if (auto* done = event.as<ev::PromptComplete>()) {
    // Under the session's turn lock: the prompt task's post-turn work (reconciliation, a deferred
    // soft respawn) waits until the finished turn has been written and announced.
    auto guard = co_await road->lock_turn(app, choice.session_id);
    handle_prompt_complete(*road, app, route_key, event, *done);
    co_return;
  }
  if (auto* call = event.as<ev::ToolCall>()) {
    handle_tool_call(*road, app, route_key, event, *call);
    co_return;
  }
  if (auto* settled = event.as<ev::TaskSettled>()) {
    handle_tool_open_released(*road, app, route_key, event, *settled);
    co_return;
  }
  if (event.as<ev::Plan>()) {
    auto op = handle_plan(road, app, route_key, std::move(event));
    co_await std::move(op);
    co_return;
  }
  if (event.as<ev::AskUserQuestion>()) {
    auto op = handle_ask_user(road, app, route_key, std::move(event));
    co_await std::move(op);
    co_return;
  }
  if (event.as<ev::PermissionRequest>()) {
    auto op = handle_permission(road, app, route_key, std::move(event));
    co_await std::move(op);
    co_return;
  }
  // Retries, usage, compaction, errors, stderr, hooks and goals.
  auto lifecycle = route_lifecycle_event(road, app, route_key, event);
  co_await std::move(lifecycle);
}

// The next event is received after the current one has been handled to its end, which keeps the
// arrival order; a slow handler therefore delays later events of the same process. An empty
// receive ends the loop.
asio::awaitable<void> run_event_pump(std::shared_ptr<SendRoad> road, App& app,
                                     std::string route_key, acp_client::EventReceiver receiver) {
  while (auto event = co_await receiver.receive()) {
    // Read before the event is moved away; the view points into the static name table, so the
    // error log can still use it.
    const std::string_view kind = event_kind_name(*event);
    // One event whose handling fails is logged and dropped; the pump goes on with the next.
    try {
      // Created before the await: g++ 12 destroys a call's by-value arguments twice inside one.
      auto routed = route_live_event(road, app, route_key, std::move(*event));
      co_await std::move(routed);
    } catch (const std::exception& ex) {
      logging::error(kJournalLogTarget, "agent event handling failed; event dropped",
                     {logging::field("process", route_key), logging::field("ev", std::string(kind)),
                      logging::field("error", std::string(ex.what()))});
    }
  }
}

}  // namespace vorrel::session_manager::events
