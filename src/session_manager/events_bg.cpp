#include "session_manager/events_bg.hpp"

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/gate_notices.hpp"
#include "session_manager/plan_bar.hpp"
#include "session_manager/pool.hpp"
#include "session_manager/router.hpp"
#include "session_manager/router_gates.hpp"
#include "session_manager/router_lifecycle.hpp"
#include "session_manager/send.hpp"
#include "session_manager/tool_identity.hpp"
#include "session_manager/turn_failure.hpp"

namespace vorrel::session_manager {

// File-local helpers live in a namespace of their own: the area compiles in unity batches.
namespace events_bg {
namespace {

namespace asio = boost::asio;
using acp_client::AgentEvent;
namespace ev = acp_client::events;

// Runs `f` on the background record of the session; false when it is not there.
bool with_background(SendRoad& road, const std::string& sid,
                     const std::function<void(SessionRecord&, TurnScratch&)>& f) {
  // The scratch step is nested inside the background step, the same order
  // background_process_exited uses. f runs inside both, so anything slow, or anything that needs
  // the record set again, belongs after the return. The record reference must not be kept beyond
  // f.
  return road.manager().with_background([&](BackgroundSessions& b) {
    SessionRecord* r = b.find(sid);
    if (!r) return false;
    road.turns().with(sid, [&](TurnScratch& s) { f(*r, s); });
    return true;
  });
}

void emit_runtime(App& app, nlohmann::json payload) {
  app.emitter().emit_with_mirror("session://runtime", std::move(payload));
}

// Adds one chunk to the running message. A single record step updates the text, takes the journal
// snapshot and learns whether the chunk was buffered; writing the journal and scheduling the flush
// follow outside it.
void handle_stream(const std::shared_ptr<SendRoad>& road, App& app, const std::string& sid,
                   const ev::MessageChunk& chunk) {
  std::optional<std::uint64_t> buffered;
  std::optional<stream::AssistantSnapshot> snap;
  with_background(*road, sid, [&](SessionRecord& r, TurnScratch& s) {
    // A late chunk must stop here, because the next step would turn a Ready record back to
    // Streaming.
    if (!events::turn_active(r)) {
      logging::warn(kJournalLogTarget,
                    fmt::format("background stream chunk dropped after turn close sid={} fsm={} "
                                "len={}",
                                sid, turn_state_name(r.state), chunk.text.size()));
      return;
    }
    if (r.state == TurnState::Ready) r.state = TurnState::Streaming;
    events::activity_stamp(r, s);
    events::ensure_streaming_message_id(r, s, chunk.thought, chunk.message_id);
    const std::string phase = events::append_chunk(s, chunk);
    // Taken after append_chunk, so the chunk is already in the scratch. The last argument looks at
    // this chunk alone: a blank line split over two chunks, "a\n" then "\nb", does not set it.
    snap =
        stream::assistant_snapshot(r, s, chunk.done, chunk.text.find("\n\n") != std::string::npos);
    // Relies on ensure_streaming_message_id having run, as the id is dereferenced here. Each
    // buffered chunk raises the generation number, and its delayed flush carries that number.
    if (events::coalesce_stream_delta(r, s, app, chunk.thought, *r.streaming_message_id, chunk.text,
                                      phase, chunk.done))
      buffered = ++s.stream_generation;
  });
  // Written with the record released, so that file work does not hold up other users of the
  // background set.
  if (snap) stream::append_journal_and_meta(*snap);
  if (buffered)
    app.runtime().spawn("stream-flush", [road, &app, sid, generation = *buffered] {
      return events::delayed_flush(road, app, sid, generation);
    });
}

void handle_prompt_complete(SendRoad& road, App& app, const std::string& sid,
                            const ev::PromptComplete& done) {
  AfterLock after;
  bool finished = false;
  with_background(road, sid, [&](SessionRecord& r, TurnScratch& s) {
    // Buffered text goes out first, so the page has it before the turn is closed.
    stream::flush_stream_delta(r, s, app);
    events::activity_stamp(r, s);
    // Only a completion that came as the prompt's own response clears the in-flight mark; one from
    // elsewhere leaves it set.
    if (done.from_response) r.prompt_in_flight = false;
    // With no prompt in flight and the record neither streaming nor awaiting permission, there is
    // no turn to close and finish_turn is skipped.
    if (!r.prompt_in_flight && r.state != TurnState::Streaming &&
        r.state != TurnState::AwaitingPermission) {
      // The prompt task may have finished the turn first: the session is ready all the same.
      finished = r.state == TurnState::Ready && !r.turn_id;
      return;
    }
    // Kept on the record before finish_turn, because the turn may stay open while tools are still
    // running and end with a later event.
    r.pending_stop_reason = done.stop_reason;
    finished = stream::finish_turn(r, s, app, after).finished;
    if (!finished)
      logging::info(kJournalLogTarget,
                    fmt::format("background prompt_complete deferred sid={} tools={}", sid,
                                r.open_tool_ids.size()));
  });
  // Runs what finish_turn queued, now that the record is released and before the session is
  // parked.
  after.run();
  // Parking checks that the turn is over; a prompt task that finished the turn first leaves the
  // parking to this event.
  process::park_background_session(road.manager(), sid);
  emit_runtime(app, events::short_runtime_payload(sid, finished ? "ready" : "streaming"));
  events::emit_live_state(road, app);
}

// Works in two record steps: the first only decides whether to give up, the second fails the turn.
// The page is told of the retry in between, with the decision included. The arguments are held by
// value because the coroutine suspends while it cancels the agent's turn.
asio::awaitable<void> handle_retry(std::shared_ptr<SendRoad> road, App& app, std::string sid,
                                   ev::RetryState retry) {
  const std::uint32_t budget = events::effective_retry_budget(retry.max_retries);
  bool aborting = false;
  with_background(*road, sid, [&](SessionRecord& r, TurnScratch& s) {
    // Giving up needs a host turn whose error was not yet reported, and a retry that the give-up
    // rules reject. When the record is gone this stays false, and the page still gets the retry
    // event.
    aborting =
        events::host_turn(r) && !s.turn_error_reported &&
        events::retry_should_give_up(retry.attempt, retry.max_retries, retry.status, retry.reason);
  });
  app.emitter().emit("session://retry", {{"sessionId", sid},
                                         {"attempt", retry.attempt},
                                         {"maxRetries", budget},
                                         {"reason", retry.reason},
                                         {"status", retry.status},
                                         {"aborting", aborting}});
  if (!aborting) co_return;
  AfterLock after;
  AgentHandle agent;
  std::optional<std::string> agent_sid;
  with_background(*road, sid, [&](SessionRecord& r, TurnScratch& s) {
    // The record was released since the first step, so the flag is tested again before it is set.
    // It keeps a turn from being failed twice by retry events; on this early return agent stays
    // empty and no cancel is sent.
    if (s.turn_error_reported) return;
    s.turn_error_reported = true;
    const SessionError error = events::provider_failure_error(retry.attempt, budget, retry.reason);
    process::fail_turn(r, s, app, error, after);
    (void)r.fail_with(error);
    // Copied out so that the cancel can be awaited without holding the record.
    agent = r.agent;
    agent_sid = r.meta.agent_session_id;
  });
  after.run();
  if (agent) {
    auto cancel = events::give_up_agent_turn(agent, agent_sid, retry.reason);
    co_await std::move(cancel);
  }
  // Parking follows the cancel, which still talks to the agent.
  process::park_background_session(road->manager(), sid);
  events::emit_live_state(*road, app);
}

// An agent error fails the turn at once, with no give-up test and no cancel request as in
// handle_retry.
void handle_error(SendRoad& road, App& app, const std::string& sid, const ev::Error& failure) {
  const SessionError error = failure.error;
  AfterLock after;
  with_background(road, sid, [&](SessionRecord& r, TurnScratch& s) {
    process::fail_turn(r, s, app, error, after);
    (void)r.fail_with(error);
  });
  after.run();
  process::park_background_session(road.manager(), sid);
  events::emit_live_state(road, app);
}

// Gives the shared steps in events (settling tools, plans, questions, permissions) their way to a
// background record. The closure owns the road and the id, so it stays usable when such a step
// continues after an await.
events::RecordAccess background_access(std::shared_ptr<SendRoad> road, std::string sid) {
  return [road = std::move(road), sid = std::move(sid)](const events::RecordStep& step) {
    return with_background(*road, sid, step);
  };
}

// "session://runtime" with the record's payload, when the record is still there.
void emit_record_runtime(SendRoad& road, App& app, const std::string& sid) {
  // Built inside the record step and sent after it; a record removed in the meantime, for example
  // during a handler's await, sends nothing.
  std::optional<nlohmann::json> payload;
  with_background(road, sid, [&](SessionRecord& r, TurnScratch&) { payload = state_payload(r); });
  if (payload) emit_runtime(app, std::move(*payload));
}

// A tool event ended the turn: the agent is parked and the page sees the session ready.
void park_after_turn(SendRoad& road, App& app, const std::string& sid) {
  process::park_background_session(road.manager(), sid);
  emit_runtime(app, events::short_runtime_payload(sid, "ready"));
}

// The live handler without media or edit texts; the tool step is written before the event is
// told, not on the blocking pool, and without an output section.
void handle_tool_call(SendRoad& road, App& app, const std::string& sid, const ev::ToolCall& call) {
  // The record is visited twice. This first look drops a call that arrives outside a turn before
  // it can enter the identity map; the second applies the event.
  bool active = false;
  with_background(road, sid, [&](SessionRecord& r, TurnScratch&) {
    active = events::turn_active(r);
    if (!active)
      logging::debug(kJournalLogTarget,
                     fmt::format("background tool_call dropped after turn close sid={} id={}", sid,
                                 call.tool_call_id));
  });
  if (!active) return;
  // Has to precede describe_call below, so that the description can draw on the identity just
  // stored.
  types::remember_tool_identity(sid, call.tool_call_id, call.title, call.kind, call.raw);
  const auto target = types::tool_call_target(call.raw);
  const std::optional<std::string> detail = target.detail;
  std::optional<std::string> path = target.location;
  // An empty location counts as none, which leaves the later steps one case to test.
  if (path && path->empty()) path.reset();
  // The identity map has its own lock, never taken under a session lock: described first.
  const events::ToolView view =
      events::describe_call(call, sid, detail, path, events::TitleRule::HeadlineOrName);

  // Tells an updated record from one that vanished between the two visits; for a vanished one
  // nothing is written or sent.
  bool filled = false;
  events::ToolPass pass;
  std::optional<std::string> project;
  AfterLock after;
  with_background(road, sid, [&](SessionRecord& r, TurnScratch& s) {
    filled = true;
    pass = events::apply_tool_event(r, s, app, call, after);
    project = r.project_path;
  });
  if (!filled) return;
  after.run();
  // The step is stored under the call id, so a call without an id gets none.
  if (events::writes_tool_step(call.status) && !call.tool_call_id.empty())
    events::write_tool_step(sid, call.tool_call_id,
                            events::tool_step_content(call, view, detail, path, std::nullopt),
                            events::tool_step_is_error(call.status), "background ");
  events::record_call_lifecycle(sid, project, call, view, detail, path, pass);
  app.emitter().emit("session://tool", events::tool_payload(sid, call, view, path, detail));
  // Comes last, so the page receives the tool's own event before the one that says the session is
  // ready.
  if (pass.finished.finished) park_after_turn(road, app, sid);
}

void handle_tool_open_released(const std::shared_ptr<SendRoad>& road, App& app,
                               const std::string& sid, const ev::TaskSettled& settled) {
  // Settling the last open tool can end a turn whose completion was deferred in
  // handle_prompt_complete; only then is the session parked.
  if (events::settle_tool(background_access(road, sid), app, settled).finished.finished)
    park_after_turn(*road, app, sid);
}

asio::awaitable<void> handle_plan(std::shared_ptr<SendRoad> road, App& app, std::string sid,
                                  ev::Plan plan) {
  // The formatted text is the log line for a plan that comes after the turn closed. The page gets
  // a new runtime state only when apply_plan reports success.
  auto op =
      events::apply_plan(background_access(road, sid), app, std::move(plan),
                         fmt::format("background plan dropped: idle after turn close sid={}", sid));
  if (co_await std::move(op)) emit_record_runtime(*road, app, sid);
}

asio::awaitable<void> handle_ask_user(std::shared_ptr<SendRoad> road, App& app, std::string sid,
                                      ev::AskUserQuestion question) {
  auto op = events::apply_ask_user(background_access(road, sid), app, std::move(question));
  if (!co_await std::move(op)) co_return;
  // The kind field sets this apart from a permission request, which uses the same event name
  // without one.
  app.emitter().emit("session://background_permission", {{"sessionId", sid}, {"kind", "ask_user"}});
  emit_record_runtime(*road, app, sid);
}

// The policy decides in or out of a turn; an automatic answer does not end the turn; the page
// learns of a question for the user through "session://background_permission".
asio::awaitable<void> handle_permission(std::shared_ptr<SendRoad> road, App& app, std::string sid,
                                        ev::PermissionRequest request) {
  auto op = events::apply_permission(
      background_access(road, sid), app, std::move(request),
      events::PermissionRules{.policy_outside_turn = true, .finish_after_answer = false});
  const events::PermissionResult result = co_await std::move(op);
  // An unnumbered request ends here without an event. The other outcomes, automatic answers
  // included, refresh the runtime state, but only a question for the user is announced.
  if (result.outcome == events::PermissionOutcome::Unnumbered) co_return;
  if (result.outcome == events::PermissionOutcome::Asked)
    app.emitter().emit("session://background_permission", {{"sessionId", sid}});
  emit_record_runtime(*road, app, sid);
}

}  // namespace
}  // namespace events_bg

namespace events {

// Clears a session away after its agent process ended: the pending soft respawn, the record, then
// the scratch. The record leaves the set before it is settled, so a later event for this id finds
// nothing and is dropped. Queued work and notices run once the record step is over.
void background_process_exited(SendRoad& road, App& app, const std::string& sid,
                               const acp_client::events::ProcessExited& exited) {
  road.manager().with_pending_soft_respawns([&](auto& pending) { pending.erase(sid); });
  AfterLock after;
  std::vector<nlohmann::json> notices;
  road.manager().with_background([&](BackgroundSessions& b) {
    // The removed record is owned by this local, so r is valid only until the end of the step.
    auto removed = b.remove(sid);
    if (!removed) return;
    SessionRecord& r = *removed;
    road.turns().with(sid, [&](TurnScratch& s) {
      // Settled before the crash is recorded, because the result tells whether a turn was cut off.
      if (settle_record_after_agent_exit(r, s, app, after, notices))
        logging::warn(kJournalLogTarget,
                      fmt::format("background agent process exited mid-turn sid={}", sid));
      fail_with_agent_crashed(r, agent_exit_text(exited.code, exited.signal, "background, "));
      // Taken after the crash is recorded, then its state is overwritten, so the page sees
      // "disconnected" whatever state the record ended in.
      auto payload = state_payload(r);
      payload["state"] = "disconnected";
      events_bg::emit_runtime(app, std::move(payload));
    });
  });
  // Done outside the step above, where the scratch was still in use.
  road.turns().erase(sid);
  after.run();
  control::emit_permissions_invalidated_agent_exit(app, notices);
  events::emit_live_state(road, app);
}

}  // namespace events

namespace events_bg {

asio::awaitable<void> route_background_event(std::shared_ptr<SendRoad> road, App& app,
                                             std::string sid, std::string route_key,
                                             AgentEvent event) {
  // An event applies only when the record is still there, still belongs to the process that sent
  // the event and has the same agent session. An event from process "a" is dropped once the record
  // runs on "b"; one without a session id is judged by the process key alone.
  const bool applies = road->manager().with_background([&](BackgroundSessions& b) {
    const SessionRecord* r = b.find(sid);
    return r && r->process_key == route_key &&
           (!event.session_id || r->meta.agent_session_id == event.session_id);
  });
  if (!applies) {
    logging::debug(
        kJournalLogTarget, "background ACP event dropped after route changed",
        {{"session", sid}, {"process", route_key}, {"agent", event.session_id.value_or("")}});
    co_return;
  }
  // The pointers refer into event, which this coroutine's frame keeps until the end. Handlers that
  // suspend take their part by value.
  if (auto* chunk = event.as<ev::MessageChunk>()) {
    handle_stream(road, app, sid, *chunk);
  } else if (auto* call = event.as<ev::ToolCall>()) {
    handle_tool_call(*road, app, sid, *call);
  } else if (auto* settled = event.as<ev::TaskSettled>()) {
    handle_tool_open_released(road, app, sid, *settled);
  } else if (auto* plan = event.as<ev::Plan>()) {
    auto op = handle_plan(road, app, sid, *plan);
    co_await std::move(op);
  } else if (auto* question = event.as<ev::AskUserQuestion>()) {
    auto op = handle_ask_user(road, app, sid, *question);
    co_await std::move(op);
  } else if (auto* request = event.as<ev::PermissionRequest>()) {
    auto op = handle_permission(road, app, sid, *request);
    co_await std::move(op);
  } else if (auto* done = event.as<ev::PromptComplete>()) {
    handle_prompt_complete(*road, app, sid, *done);
  } else if (auto* retry = event.as<ev::RetryState>()) {
    auto op = handle_retry(road, app, sid, *retry);
    co_await std::move(op);
  } else if (auto* failure = event.as<ev::Error>()) {
    handle_error(*road, app, sid, *failure);
  } else if (auto* usage = event.as<ev::Usage>()) {
    // Usage, hook and goal events go straight to the page without touching the record.
    app.emitter().emit("session://usage", events::usage_payload(sid, usage->snapshot));
  } else if (auto* hook = event.as<ev::Hook>()) {
    app.emitter().emit("session://hook", events::hook_payload(sid, *hook));
  } else if (auto* goal = event.as<ev::Goal>()) {
    app.emitter().emit("session://goal", events::goal_payload(sid, goal->status));
  } else {
    // Session info, compaction and standard error change nothing for a background session; the
    // end of its process is routed before the event reaches here.
    logging::debug(kJournalLogTarget,
                   fmt::format("background acp event ignored variant for sid={}", sid));
  }
}

namespace {
// The weak pointer is locked when routing starts, and the strong one then keeps the road alive
// across the awaits. If the road is already gone, the event is dropped without a log line.
asio::awaitable<void> route_while_alive(std::weak_ptr<SendRoad> weak, App& app, std::string sid,
                                        std::string route_key, AgentEvent event) {
  auto road = weak.lock();
  if (!road) co_return;
  auto op =
      route_background_event(road, app, std::move(sid), std::move(route_key), std::move(event));
  co_await std::move(op);
}
}  // namespace

void install(const std::shared_ptr<SendRoad>& road) {
  // The road stores the router, so a strong pointer captured in it would make the road keep itself
  // alive.
  std::weak_ptr<SendRoad> weak = road;
  road->set_background_router(
      [weak](App& app, std::string sid, std::string route_key, AgentEvent event) {
        // The lambda is not a coroutine itself: it passes its capture by value to one, so the
        // running route does not depend on the lambda's lifetime.
        return route_while_alive(weak, app, std::move(sid), std::move(route_key), std::move(event));
      });
}

}  // namespace events_bg

}  // namespace vorrel::session_manager
