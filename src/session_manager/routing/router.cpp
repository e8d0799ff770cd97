#include "session_manager/routing/router.hpp"

#include <array>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/registry/pool.hpp"
#include "session_manager/routing/chunk_apply.hpp"
#include "session_manager/routing/turn_end_events.hpp"
#include "session_manager/stream/quiet_checkpoint.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/prepare.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager::events {

namespace asio = boost::asio;
using acp_client::AgentEvent;
namespace ev = acp_client::events;

namespace {

// Looked at under each owner's lock in turn; only the chosen session's id is copied out.
std::optional<Route> choose_route(SessionManager& m, const std::string& key,
                                  const std::optional<std::string>& agent_sid) {
  std::optional<std::string> live, background;
  std::size_t busy = 0;
  // Each record is seen once, where it is when its owner is locked, even while it moves.
  m.for_each_record([&](SessionRecord& r, SessionOwner&, RecordPlace place) {
    if (r.process_key != key) return;
    if (agent_sid && r.meta.agent_session_id != agent_sid) return;
    if (place == RecordPlace::Live) {
      live = r.session_id;
    } else if (agent_sid || r.prompt_in_flight) {
      // By the agent's session id: the first background match; else the one busy record.
      ++busy;
      if (!background) background = r.session_id;
    }
  });
  auto to = [&](Placement placement, std::string session_id) {
    return Route{placement, std::move(session_id), key, agent_sid};
  };
  if (agent_sid) {
    if (live) return to(Placement::Live, std::move(*live));
    if (background) return to(Placement::Background, std::move(*background));
    return std::nullopt;
  }
  if (busy == 1) return to(Placement::Background, std::move(*background));
  if (busy > 1) return std::nullopt;
  if (live) return to(Placement::Live, std::move(*live));
  return std::nullopt;
}

bool logged_kind(const AgentEvent& e) {
  return e.as<ev::MessageChunk>() || e.as<ev::ToolCall>() || e.as<ev::TaskSettled>() ||
         e.as<ev::Plan>() || e.as<ev::AskUserQuestion>() || e.as<ev::PermissionRequest>() ||
         e.as<ev::PromptComplete>() || e.as<ev::Error>() || e.as<ev::ProcessExited>();
}

}  // namespace

std::optional<RouteTarget> route_target(SessionManager& manager, const std::string& route_key,
                                        const std::optional<std::string>& agent_session_id) {
  const auto route = choose_route(manager, route_key, agent_session_id);
  if (!route) return std::nullopt;
  return RouteTarget{route->background(), route->session_id};
}

bool turn_active(const SessionRecord& r) {
  return TurnPhase::of(r).prompt_open();
}

bool with_route(SendRoad& road, const Route& route, const RecordStep& step) {
  auto& m = road.manager();
  bool ran = false;
  m.with_record(route.session_id, [&](SessionRecord& r, SessionOwner& o) {
    if (r.process_key != route.route_key ||
        (route.agent_session_id && r.meta.agent_session_id != route.agent_session_id))
      return;
    step(r, o);
    ran = true;
  });
  return ran;
}

RecordAccess route_access(std::shared_ptr<SendRoad> road, Route route) {
  return [road = std::move(road), route = std::move(route)](const RecordStep& step) {
    return with_route(*road, route, step);
  };
}

bool with_live_route(SendRoad& road, const std::string& key, const std::optional<std::string>& asid,
                     const std::function<void(SessionRecord&, SessionOwner&)>& f) {
  bool ran = false;
  road.manager().with_live_record([&](SessionRecord& l, SessionOwner& o) {
    if (l.process_key != key || (asid && l.meta.agent_session_id != asid)) return;
    f(l, o);
    ran = true;
  });
  return ran;
}

asio::awaitable<void> run_after(App& app, AfterLock after) {
  if (!after.has_file_work()) {
    after.tell();
    co_return;
  }
  auto job = [after = std::move(after)] {
    after.run();
    return true;
  };
  auto on_pool = app.runtime().run_blocking(std::move(job));
  co_await std::move(on_pool);
}

void emit_route_state(SendRoad& road, App& app, const Route& route) {
  // Told by where the record is now, not where it was when its event was routed: a session that
  // left the live slot meanwhile is told as a background session (the live slot's state is some
  // other session's, or idle), and one promoted meanwhile as the live one. The live payload is
  // taken in the same step that finds the session there, so a move just after cannot turn it
  // into another session's state.
  std::optional<core::records::SessionStatePayload> live;
  (void)with_live_route(road, route.route_key, route.agent_session_id,
                        [&](SessionRecord& l, SessionOwner&) {
                          if (l.session_id == route.session_id) live = session_state(l);
                        });
  if (live) {
    emit_state_event(app, core::events::kSessionState, *live);
    return;
  }
  std::optional<core::records::SessionStatePayload> state;
  with_route(road, route, [&](SessionRecord& r, TurnScratch&) { state = session_state(r); });
  if (state) emit_state_event(app, core::events::kSessionRuntime, *state);
}

void announce_turn_end(SendRoad& road, App& app, const Route& route,
                       const stream::FinishResult& finished) {
  if (!finished.finished) return;
  if (route.parks_at_turn_end()) {
    process::park_background_session(road.manager(), route.session_id);
    emit_state_event(app, core::events::kSessionRuntime,
                     short_session_state(route.session_id, "ready"));
    return;
  }
  stream::emit_turn_empty_run(app, finished.empty_run);
  emit_live_state(road, app);
}

void start_delayed_flush(const std::shared_ptr<SendRoad>& road, App& app,
                         const asio::any_io_executor& executor, const std::string& session_id,
                         std::uint64_t generation) {
  core::Runtime::spawn_on(executor, "stream-flush", [road, &app, session_id, generation] {
    return delayed_flush(road, app, session_id, generation);
  });
}

asio::awaitable<void> delayed_flush(std::shared_ptr<SendRoad> road, App& app, std::string sid,
                                    std::uint64_t generation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kStreamFlushAge);
  co_await timer.async_wait(asio::use_awaitable);
  AfterLock after;
  road->with_session(sid, [&](SessionRecord& r, TurnScratch& s) {
    (void)flush_due_stream_delta(r, s, app, generation, after);
  });
  after.tell();
}

void tell_read_windows(SendRoad& road, App& app, ReadWindows& windows) {
  auto opened = std::move(windows.opened);
  windows.opened.clear();
  AfterLock after;
  for (const auto& [sid, generation] : opened)
    road.with_session(sid, [&](SessionRecord& r, TurnScratch& s) {
      if (s.stream_generation == generation && s.pending_delta && !s.pending_delta->text.empty())
        stream::flush_stream_delta(r, s, app, after);
    });
  after.tell();
}

bool flush_due_stream_delta(SessionRecord& r, TurnScratch& s, App& app, std::uint64_t generation,
                            AfterLock& after) {
  if (s.stream_generation != generation || !s.pending_delta || s.pending_delta->text.empty())
    return false;
  const SteadyTime now = core::clock().steady_now();
  const auto age = now > s.pending_delta->started_at ? now - s.pending_delta->started_at
                                                     : SteadyTime::duration::zero();
  if (s.pending_delta->text.size() <= kStreamFlushBytes && age < kStreamFlushAge) return false;
  stream::flush_stream_delta(r, s, app, after);
  return true;
}

void close_reply_at_call(SessionRecord& r, TurnScratch& s, App& app, AfterLock& after) {
  if (!r.streaming_message_id || core::text::trim_unicode(s.pending_text).empty()) return;
  stream::flush_stream_delta(r, s, app, after);
  events::commit_pending_assistant(r, s);
  // Text the agent sends under the closed message's id again goes on in the new message.
  s.closed_message_ids.push_back(*r.streaming_message_id);
  r.streaming_message_id = turn::new_id();
  s.clear_reply();
}

bool host_turn(const SessionRecord& r) {
  return TurnPhase::of(r).running();
}

void emit_live_state(SendRoad& road, App& app) {
  (void)connect::emit_live_state(app, road.manager());
}

void activity_stamp(SessionRecord& r, TurnScratch& s) {
  r.last_active_at = core::clock().steady_now();
  s.last_progress_at = r.last_active_at;
  s.last_stall_prompt_at.reset();
}

std::string_view event_kind_name(const AgentEvent& e) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "state",      "stream",          "tool_call",    "tool_open_released", "plan",  "ask_user",
      "permission", "prompt_complete", "retry_state",  "context_compact",    "usage", "error",
      "stderr",     "hook_activity",   "goal_updated", "process_exited"};
  return kNames[e.payload.index()];
}

std::string append_chunk(TurnScratch& s, const acp_client::events::MessageChunk& chunk) {
  std::string phase = "none";
  if (chunk.thought) {
    if (s.thought_needs_break) {
      if (!s.pending_thought.empty()) s.pending_thought += "\n\n\u27eaphase\u27eb\n\n";
      s.thought_needs_break = false;
      phase = "new";
    } else {
      phase = s.pending_thought.empty() ? "open" : "continue";
    }
    s.pending_thought += chunk.text;
  } else {
    s.append_text(chunk.text);
    if (!core::text::trim_unicode(chunk.text).empty()) {
      s.thought_needs_break = true;
      s.saw_model_output = true;
    }
  }
  return phase;
}

const std::string& turn_message_id(SessionRecord& r, TurnScratch& s, const std::string& agent_id) {
  return s.message_ids.stored(agent_id, [&](const std::string& candidate) {
    return store::journal_book::contains(r.session_id, candidate);
  });
}

const std::string& turn_tool_id(SessionRecord& r, TurnScratch& s, const std::string& agent_id) {
  return s.tool_ids.stored(agent_id, [&](const std::string& candidate) {
    return store::journal_book::contains(r.session_id, "tool-" + candidate);
  });
}

std::optional<stream::AssistantSnapshot> ensure_streaming_message_id(
    SessionRecord& r, TurnScratch& s, App& app, AfterLock& after, bool is_thought,
    const std::optional<std::string>& incoming) {
  // The agent's id as this turn stores it: a message id of an earlier turn is never taken over,
  // or that turn's stored reply would be rewritten with this turn's text.
  if (incoming) {
    const std::string& id = turn_message_id(r, s, *incoming);
    if (!r.streaming_message_id) {
      r.streaming_message_id = id;
    } else if (*r.streaming_message_id != id && !is_thought && !s.keep_message_id) {
      // A message the turn already closed keeps what it holds: text under its id again goes on
      // in the message being streamed.
      if (std::ranges::find(s.closed_message_ids, id) != s.closed_message_ids.end())
        return std::nullopt;
      // The agent starts a new message: the one streamed so far is closed with its own text, and
      // the new one holds only what comes under its id.
      stream::flush_stream_delta(r, s, app, after);
      auto closed = stream::assistant_snapshot(r, s, true, false);
      s.closed_message_ids.push_back(*r.streaming_message_id);
      s.clear_reply();
      r.streaming_message_id = id;
      return closed;
    }
  } else if (!r.streaming_message_id) {
    r.streaming_message_id = turn::new_id();
  }
  return std::nullopt;
}

StreamHold coalesce_stream_delta(SessionRecord& r, TurnScratch& s, App& app, bool is_thought,
                                 const std::string& message_id, const std::string& text,
                                 const std::string& phase, bool done, AfterLock& after,
                                 StreamTell tell) {
  const bool phase_break =
      core::text::iequals_ascii(phase, "open") || core::text::iequals_ascii(phase, "new");
  const bool forced = done || phase_break;
  const SteadyTime now = core::clock().steady_now();
  // No text yet in this turn, or none for longer than the window: nothing is there to gather
  // this chunk with, so waiting for the window would only delay it.
  const bool after_quiet =
      !s.last_chunk_at || (now > *s.last_chunk_at && now - *s.last_chunk_at > kStreamFlushAge);
  if (!text.empty()) s.last_chunk_at = now;
  if (s.pending_delta && (s.pending_delta->is_thought != is_thought ||
                          s.pending_delta->message_id != message_id || phase_break))
    stream::flush_stream_delta(r, s, app, after);
  if (s.pending_delta) {
    auto& d = *s.pending_delta;
    d.text += text;
    if (done) d.done = true;
    if (d.phase.empty() || d.phase == "none") d.phase = phase;
    const auto age = now > d.started_at ? now - d.started_at : SteadyTime::duration::zero();
    if (forced || tell == StreamTell::Now || d.text.size() > kStreamFlushBytes ||
        age >= kStreamFlushAge) {
      stream::flush_stream_delta(r, s, app, after);
      return StreamHold::Told;
    }
    return StreamHold::Gathered;
  }
  StreamDelta delta{message_id, text, phase, now, is_thought, done};
  // A reply's text is the one appended last to `pending_text`: the delta begins where it did.
  if (!is_thought) delta.at = s.last_text_at;
  if (tell != StreamTell::Now && !forced && !text.empty() &&
      (!after_quiet || tell == StreamTell::AtReadEnd)) {
    s.pending_delta = std::move(delta);
    return StreamHold::Opened;
  }
  stream::emit_stream_delta(app, r.session_id, std::move(delta), after);
  return StreamHold::Told;
}

// --- the handlers of this file

asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                             ev::SessionInfo info) {
  with_route(*road, route, [&](SessionRecord& r, TurnScratch&) {
    r.backend = info.backend;
    if (!info.agent_session_id.empty()) r.meta.agent_session_id = info.agent_session_id;
    if (info.model_id) r.model_id = info.model_id;
  });
  emit_route_state(*road, app, route);
  co_return;
}

AppliedChunk apply_chunk(SendRoad& road, App& app, const Route& route,
                         const ev::MessageChunk& chunk, const asio::any_io_executor& executor,
                         ChunkPlace place) {
  AppliedChunk out;
  AfterLock after;
  with_route(road, route, [&](SessionRecord& r, TurnScratch& s) {
    out.routed = true;
    // The reply is done only when nothing of the turn is left open.
    const bool done = chunk.done && r.open_tool_ids.empty() &&
                      r.state != TurnState::AwaitingPermission && !r.prompt_in_flight &&
                      !r.pending_plan_request && !r.pending_question_request;
    const bool paragraph = chunk.text.find("\n\n") != std::string::npos;
    // A message id new to this turn is looked up in the journal, which may wait for its lock.
    const std::string* known = chunk.message_id ? s.message_ids.find(*chunk.message_id) : nullptr;
    // An answer under another message than the one streamed may close that one (a checkpoint).
    const bool other_message =
        known && !chunk.thought && r.streaming_message_id && *known != *r.streaming_message_id;
    // The reply's row is in the journal once an unforced checkpoint of it was taken (a forced
    // one, and a new message, start the count again).
    const bool grows_row = s.last_journal_checkpoint_at.has_value() && !done;
    if (place.on_reader && (!turn_active(r) || r.state == TurnState::Ready ||
                            (chunk.message_id && !known) || other_message ||
                            (!grows_row && stream::journal_checkpoint_due(
                                               s, done, paragraph, core::clock().steady_now())))) {
      out.declined = true;
      return;
    }
    if (!turn_active(r)) {
      logging::debug(kJournalLogTarget,
                     fmt::format("acp stream dropped: no prompt in flight (fsm={}) sid={} len={}",
                                 turn_state_name(r.state), r.session_id, chunk.text.size()));
      return;
    }
    if (r.state == TurnState::Ready) {
      r.state = TurnState::Streaming;
      logging::info(kJournalLogTarget,
                    "acp turn re-opened: chunk after early prompt_complete sid=" + r.session_id);
    }
    activity_stamp(r, s);
    out.closed = ensure_streaming_message_id(r, s, app, after, chunk.thought, chunk.message_id);
    const std::string phase = append_chunk(s, chunk);
    out.snap = stream::assistant_snapshot(r, s, done, paragraph);
    // Should no chunk come to take the checkpoint deferred, its timer does.
    if (s.checkpoint_owed && !s.checkpoint_timer)
      stream::arm_quiet_checkpoint(road, app, r.session_id, s, executor);
    // One delayed flush per window: the chunks it gathers after the first arm nothing.
    const StreamTell tell = !route.read_windows ? StreamTell::Delayed
                            : place.ends_read   ? StreamTell::Now
                                                : StreamTell::AtReadEnd;
    if (coalesce_stream_delta(r, s, app, chunk.thought, *r.streaming_message_id, chunk.text, phase,
                              done, after, tell) == StreamHold::Opened)
      out.window = ++s.stream_generation;
  });
  after.tell();
  if (out.window && route.read_windows)
    route.read_windows->opened.emplace_back(route.session_id, *out.window);
  return out;
}

asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                             ev::MessageChunk chunk) {
  const auto executor = co_await asio::this_coro::executor;
  auto applied = apply_chunk(*road, app, route, chunk, executor, ChunkPlace{.on_reader = false});
  if (applied.window && !route.read_windows)
    start_delayed_flush(road, app, executor, route.session_id, *applied.window);
  // The checkpoints wait for the store's lock on the blocking pool: the pump's thread serves
  // other chats' streams meanwhile, and this chat's next event waits for it. Text held for the
  // end of the read goes out first, so that a slow write holds none back. A message the chunk
  // closed is written before the one it opened.
  if ((applied.snap || applied.closed) && route.read_windows && !route.read_windows->opened.empty())
    tell_read_windows(*road, app, *route.read_windows);
  for (auto* snap : {&applied.closed, &applied.snap}) {
    if (!*snap) continue;
    // Done here when nothing has to wait; what is left waits for the store on the pool.
    if (const auto left = stream::try_append_journal_and_meta(**snap)) {
      auto finishing = stream::finish_checkpoint(app, std::move(**snap), left);
      co_await std::move(finishing);
    }
  }
  co_return;
}

// The agent's completion of the prompt: recorded as the deferred stop reason; a completion that
// ends the prompt request finishes the turn when nothing is open.
asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                             ev::PromptComplete done) {
  // Under the session's turn lock: the prompt task's post-turn work (reconciliation, a deferred
  // soft respawn) waits until the finished turn has been written and announced.
  auto guard = co_await road->lock_turn(app, route.session_id);
  AfterLock after;
  stream::FinishResult result;
  bool found = false, ready = false;
  with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
    found = true;
    if (!turn_active(r)) {
      // The prompt task may have finished the turn first: the session is ready all the same.
      ready = r.state == TurnState::Ready && !r.turn_id;
      return;
    }
    activity_stamp(r, s);
    r.pending_stop_reason = done.stop_reason;
    if (done.from_response) r.prompt_in_flight = false;
    result = stream::finish_turn(r, s, app, after);
    if (!result.finished)
      logging::info(kJournalLogTarget, fmt::format("prompt_complete deferred sid={} tools={}",
                                                   r.session_id, r.open_tool_ids.size()));
  });
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  if (!found) co_return;
  if (!route.parks_at_turn_end()) {
    announce_turn_end(*road, app, route, result);
    co_return;
  }
  // Parking checks that the turn is over; a prompt task that finished the turn first leaves the
  // parking to this event.
  process::park_background_session(road->manager(), route.session_id);
  emit_state_event(
      app, core::events::kSessionRuntime,
      short_session_state(route.session_id, result.finished || ready ? "ready" : "streaming"));
  emit_live_state(*road, app);
}

EventKind EventKind::of(const AgentEvent& event) {
  return {event_kind_name(event), logged_kind(event)};
}

namespace {

bool route_holds(SendRoad& road, const Route& route, const std::optional<std::string>& agent_sid,
                 EventKind kind) {
  if (with_route(road, route, [](SessionRecord&, TurnScratch&) {})) return true;
  const std::string agent = agent_sid.value_or("");
  if (route.background())
    logging::debug(kJournalLogTarget, "background ACP event dropped after route changed",
                   {logging::field("session", route.session_id),
                    logging::field("process", route.route_key), logging::field("agent", agent)});
  else if (kind.logged)
    logging::debug(kJournalLogTarget, "live ACP event dropped after route changed",
                   {logging::field("process", route.route_key), logging::field("agent", agent),
                    logging::field("ev", std::string(kind.name))});
  return false;
}

}  // namespace

bool route_still_holds(SendRoad& road, const Route& route, const AgentEvent& event) {
  return route_holds(road, route, event.session_id, EventKind::of(event));
}

namespace {

// An event after which the agent's text stops for a while (it runs a tool, or waits for the
// user): the text its chunks held for a checkpoint is written before it is handled, and so before
// what it writes.
bool quiets_stream(const AgentEvent& event) {
  return event.as<ev::ToolCall>() || event.as<ev::PermissionRequest>() ||
         event.as<ev::AskUserQuestion>() || event.as<ev::Plan>();
}

}  // namespace

std::optional<Route> session_route(SendRoad& road, const std::string& route_key,
                                   const std::optional<std::string>& agent_sid, EventKind kind) {
  auto chosen = choose_route(road.manager(), route_key, agent_sid);
  if (!chosen) {
    if (kind.logged)
      logging::debug(kJournalLogTarget,
                     fmt::format("acp event dropped: no apply target process={} agent_sid={} ev={}",
                                 route_key, agent_sid.value_or(""), kind.name));
    return std::nullopt;
  }
  if (!route_holds(road, *chosen, agent_sid, kind)) return std::nullopt;
  return chosen;
}

asio::awaitable<void> route_event(std::shared_ptr<SendRoad> road, App& app, std::string route_key,
                                  AgentEvent event, ReadWindows* read_windows) {
  Route route{Placement::Live, {}, route_key, event.session_id};
  if (!event.as<ev::ProcessExited>()) {
    auto chosen = session_route(*road, route_key, event.session_id, EventKind::of(event));
    if (!chosen) co_return;
    route = std::move(*chosen);
  }
  route.read_windows = read_windows;
  if (quiets_stream(event)) {
    auto held = stream::take_held_checkpoint(road, app, route.session_id);
    co_await std::move(held);
  }
  auto op = std::visit(
      [&](auto& payload) { return handle(road, app, std::move(route), std::move(payload)); },
      event.payload);
  co_await std::move(op);
}

asio::awaitable<void> route_live_event(std::shared_ptr<SendRoad> road, App& app,
                                       std::string route_key, AgentEvent event) {
  auto op = route_event(std::move(road), app, std::move(route_key), std::move(event));
  co_await std::move(op);
}

}  // namespace vorrel::session_manager::events
