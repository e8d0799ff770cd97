/*
 * Handles what happens around a turn rather than in its text: agent errors, retries, compaction,
 * usage, hooks, goals, stderr lines and the end of the process. The steps that end a turn share
 * one order: change the record while it is held, collect file work in an AfterLock, run that on
 * the blocking pool, then announce the live state. Retries go through a second check of the record
 * before the turn is failed and the agent is told to stop. A process exit clears parked entries,
 * then background sessions, then the live one under its turn lock. The payload builders shape the
 * front-end events.
 */
#include "session_manager/router_lifecycle.hpp"

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/events_bg.hpp"
#include "session_manager/gate_notices.hpp"
#include "session_manager/plan_bar.hpp"
#include "session_manager/router.hpp"
#include "session_manager/send.hpp"
#include "session_manager/turn_failure.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager::events {

// File-local helpers live in a namespace of their own: the area compiles in unity batches.
namespace lifecycle {
namespace {

using acp_client::AgentEvent;
namespace ev = acp_client::events;

constexpr std::string_view kStderrLogTarget = "acp_stderr";

// File work of the turn-ending steps, after the record's lock is released.
boost::asio::awaitable<void> run_after(App& app, AfterLock after) {
  // The empty session id marks an AfterLock that no turn-ending step filled, as when the event
  // matched no live record; the trip to the pool is then spared.
  if (after.session_id.empty()) co_return;
  // The job owns the collected work, and awaiting it below means that the caller's next step, such
  // as the state announcement, follows the file work.
  auto job = [after = std::move(after)] {
    after.run();
    return true;
  };
  auto on_pool = app.runtime().run_blocking(std::move(job));
  co_await std::move(on_pool);
}

// A turn's failure is reported once. If a give-up has already set turn_error_reported, the turn
// state is merely ended; otherwise fail_turn reports the error and leaves its file work in
// `after`. The record takes the new error in both cases.
void handle_error(SendRoad& road, App& app, const std::string& key, const AgentEvent& e,
                  const ev::Error& failure, AfterLock& after) {
  const SessionError error = failure.error;
  with_live_route(road, key, e.session_id, [&](SessionRecord& r, TurnScratch& s) {
    if (s.turn_error_reported)
      process::end_turn_state(r, s, app);
    else
      process::fail_turn(r, s, app, error, after);
    (void)r.fail_with(error);
  });
}

// What a give-up leaves for the agent once the lock is released.
struct GiveUp {
  // Copied from the record so that the agent can be called without holding it; stays null when the
  // second check finds nothing to give up.
  AgentHandle agent;
  std::optional<std::string> agent_session_id;
  std::string reason;
};

// Works in two passes over the record: the first decides whether to give up, the second, after the
// notice has gone out, fails the turn. The rest follows in order: file work, stopping the agent,
// live state.
boost::asio::awaitable<void> handle_retry(std::shared_ptr<SendRoad> road, App& app, std::string key,
                                          AgentEvent e, ev::RetryState retry) {
  // This is the figure shown to the user and named in the error; the give-up decision below
  // receives the agent's own max_retries.
  const std::uint32_t budget = effective_retry_budget(retry.max_retries);
  bool aborting = false;
  std::optional<std::string> sid;
  with_live_route(*road, key, e.session_id, [&](SessionRecord& r, TurnScratch& s) {
    // Set before the host turn test, so a notice for an idle session still names it, with
    // `aborting` false.
    sid = r.session_id;
    if (!host_turn(r)) {
      logging::debug(kJournalLogTarget,
                     fmt::format("acp retry_state ignored: no host turn (fsm={} pif={} attempt={})",
                                 turn_state_name(r.state), r.prompt_in_flight, retry.attempt));
      return;
    }
    // Once the turn's error has been reported, further retry events no longer trigger a give-up.
    aborting = !s.turn_error_reported &&
               retry_should_give_up(retry.attempt, retry.max_retries, retry.status, retry.reason);
  });
  nlohmann::json notice = {{"attempt", retry.attempt},
                           {"maxRetries", budget},
                           {"reason", retry.reason},
                           {"status", retry.status},
                           {"aborting", aborting}};
  // When no live record matched, the notice still goes out, without a sessionId.
  if (sid) notice["sessionId"] = *sid;
  app.emitter().emit("session://retry", std::move(notice));
  if (!aborting) co_return;
  AfterLock after;
  GiveUp give_up{nullptr, std::nullopt, retry.reason};
  with_live_route(*road, key, e.session_id, [&](SessionRecord& r, TurnScratch& s) {
    // The record was free between the two passes, so the route and the flag are tested again. If
    // either changed, the agent handle stays null and give_up_agent_turn does nothing.
    if (s.turn_error_reported) return;
    // While this stands, an Error event that follows for the same turn takes the end_turn_state
    // branch in handle_error and is not reported a second time.
    s.turn_error_reported = true;
    const SessionError error = provider_failure_error(retry.attempt, budget, retry.reason);
    process::fail_turn(r, s, app, error, after);
    (void)r.fail_with(error);
    give_up.agent = r.agent;
    give_up.agent_session_id = r.meta.agent_session_id;
  });
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  auto agent_side = give_up_agent_turn(
      std::move(give_up.agent), std::move(give_up.agent_session_id), std::move(give_up.reason));
  co_await std::move(agent_side);
  emit_live_state(*road, app);
}

// Records a compaction as a message of its own in the journal and then tells the front end, using
// the same message id and content in both places. Outside an active turn the event counts as a
// replay and leaves no trace but a debug line.
boost::asio::awaitable<void> handle_compaction(std::shared_ptr<SendRoad> road, App& app,
                                               std::string key, AgentEvent e,
                                               acp_client::CompactionSnapshot snap) {
  std::optional<std::string> sid;
  with_live_route(*road, key, e.session_id, [&](SessionRecord& r, TurnScratch&) {
    if (!turn_active(r)) {
      logging::debug(kJournalLogTarget,
                     "acp context_compact dropped: no prompt in flight (replay)");
      return;
    }
    sid = r.session_id;
  });
  if (!sid) co_return;
  const std::string content = context_compact_content(snap);
  store::ChatMessageStored m;
  m.id = turn::new_id();
  m.role = "tool";
  m.content = content;
  m.marker = "context_compact";
  m.created_at = core::clock().now();
  // The job takes copies, because the message id and the session id are needed again after the
  // write.
  auto write = [sid = *sid, m] {
    return store::journal_book::upsert(sid, m, store::Durability::Soon);
  };
  auto on_pool = app.runtime().run_blocking(std::move(write));
  // A failed write is logged and the front-end event still follows, so the user sees the
  // compaction even when the journal lacks it.
  if (auto written = co_await std::move(on_pool); !written)
    logging::error(kJournalLogTarget,
                   fmt::format("context compact journal append failed: {}", written.error()),
                   {{"session", *sid}});
  app.emitter().emit("session://context_compact",
                     {{"sessionId", *sid},
                      {"messageId", m.id},
                      {"trigger", snap.trigger},
                      {"tokensBefore", core::json::or_null<nlohmann::json>(snap.tokens_before)},
                      {"tokensAfter", core::json::or_null<nlohmann::json>(snap.tokens_after)},
                      {"summaryPreview", core::json::or_null<nlohmann::json>(snap.summary_preview)},
                      {"note", core::json::or_null<nlohmann::json>(snap.note)},
                      {"content", content}});
}

// Empty when there is no live session. The process key is not compared here: route_live_event has
// already matched the route before the event gets this far.
std::string live_session_id(SendRoad& road) {
  return road.manager().with_live(
      [](std::optional<SessionRecord>& l) { return l ? l->session_id : std::string(); });
}

// The process's live record after its agent ended (the caller removed its parked entries).
boost::asio::awaitable<void> live_process_exited(std::shared_ptr<SendRoad> road, App& app,
                                                 std::string key, ev::ProcessExited exited) {
  // The AfterLock and the notices are filled while the record is held and used after it is
  // released.
  AfterLock after;
  std::vector<nlohmann::json> notices;
  road->manager().with_live([&](std::optional<SessionRecord>& l) {
    // The caller may have waited for the turn lock, so the slot can hold another session by now;
    // one on a different process is left alone.
    if (!l || l->process_key != key) return;
    road->turns().with(l->session_id, [&](TurnScratch& s) {
      SessionRecord& r = *l;
      (void)settle_record_after_agent_exit(r, s, app, after, notices);
      // Judged after the record has been settled. A session still in one of these states lost its
      // agent unexpectedly and is marked as crashed, unless it already has an error: the earlier
      // cause says more than the exit code or signal.
      const bool active = r.state == TurnState::Connecting || r.state == TurnState::Ready ||
                          r.state == TurnState::Streaming ||
                          r.state == TurnState::AwaitingPermission;
      if (active && !r.last_error)
        fail_with_agent_crashed(r, agent_exit_text(exited.code, exited.signal));
    });
  });
  // File work first, then the permission notices, then the state, so the announcement describes a
  // finished clean-up.
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  control::emit_permissions_invalidated_agent_exit(app, notices);
  emit_live_state(*road, app);
}

// A function-local static is built on first use, so the slot can be set from start-up code without
// depending on the order of static initialisation.
std::function<void(std::string_view)>& mcp_auth_note_slot() {
  static std::function<void(std::string_view)> slot;
  return slot;
}

}  // namespace
}  // namespace lifecycle

using acp_client::AgentEvent;
namespace ev = acp_client::events;

// The agent's side of a give-up; a null handle means that there is nothing to stop. The results of
// the cancel calls are ignored, since the turn has already been failed for the user.
boost::asio::awaitable<void> give_up_agent_turn(AgentHandle agent,
                                                std::optional<std::string> agent_session_id,
                                                std::string reason) {
  if (!agent) co_return;
  // Comes before the cancel, so that the waiting prompts end with the retry text and not with
  // whatever the agent answers to the cancel.
  acp_client::abort_pending_prompts(*agent, retries_exhausted_text(reason));
  // With an agent session id the cancel names that session; without one the general turn cancel
  // has to do.
  if (agent_session_id) {
    auto op = acp_client::send_session_cancel(agent, *agent_session_id);
    (void)co_await std::move(op);
  } else {
    auto op = acp_client::cancel_turn(agent);
    (void)co_await std::move(op);
  }
}

// Replaces the note set before; an empty function switches it off. The slot has no lock, so
// install the note before event handling starts.
void set_mcp_auth_note(std::function<void(std::string_view line)> note) {
  lifecycle::mcp_auth_note_slot() = std::move(note);
}

const std::function<void(std::string_view line)>& mcp_auth_note() {
  return lifecycle::mcp_auth_note_slot();
}

// Starts from the idle payload, so the remaining keys keep their idle values and just the session
// id and state are replaced.
nlohmann::json short_runtime_payload(const std::string& session_id, std::string_view state) {
  auto payload = idle_state_payload();
  payload["sessionId"] = session_id;
  payload["state"] = state;
  return payload;
}

// Builds the stored text: fields joined by "|", then the summary on a new line. A manual
// compaction from 1000 to 400 tokens with note "x" and preview "s" gives
// "context_compact|manual|tokens:1000->400|note:x", a line feed and "s". A trigger other than
// "manual" is written as "auto".
std::string context_compact_content(const acp_client::CompactionSnapshot& snap) {
  std::vector<std::string> fields{snap.trigger == "manual" ? "manual" : "auto"};
  // The field's name shows which counts were known: "tokens" for both, "tokens_before" or
  // "tokens_after" for one, and no field at all for none.
  if (snap.tokens_before && snap.tokens_after)
    fields.push_back(fmt::format("tokens:{}->{}", *snap.tokens_before, *snap.tokens_after));
  else if (snap.tokens_before)
    fields.push_back(fmt::format("tokens_before:{}", *snap.tokens_before));
  else if (snap.tokens_after)
    fields.push_back(fmt::format("tokens_after:{}", *snap.tokens_after));
  if (snap.note && !snap.note->empty()) fields.push_back(fmt::format("note:{}", *snap.note));
  std::string content = fmt::format("context_compact|{}", fmt::join(fields, "|"));
  if (snap.summary_preview) {
    const auto summary = core::text::trim_unicode(*snap.summary_preview);
    // The line feed is added together with a summary that has text, so a blank preview leaves the
    // content on a single line.
    if (!summary.empty()) content += "\n" + std::string(summary);
  }
  return content;
}

// The key set is fixed: a count the agent did not report still has its key, so the front end can
// read the same shape for each usage event.
nlohmann::json usage_payload(const std::string& session_id, const acp_client::UsageSnapshot& u) {
  return {{"sessionId", session_id},
          {"totalTokens", core::json::or_null<nlohmann::json>(u.total_tokens)},
          {"inputTokens", core::json::or_null<nlohmann::json>(u.input_tokens)},
          {"outputTokens", core::json::or_null<nlohmann::json>(u.output_tokens)},
          {"systemTokens", core::json::or_null<nlohmann::json>(u.system_tokens)},
          {"toolsTokens", core::json::or_null<nlohmann::json>(u.tools_tokens)},
          {"historyTokens", core::json::or_null<nlohmann::json>(u.history_tokens)},
          {"cachedReadTokens", core::json::or_null<nlohmann::json>(u.cache_read_tokens)},
          {"cacheCreationTokens", core::json::or_null<nlohmann::json>(u.cache_creation_tokens)},
          {"reasoningTokens", core::json::or_null<nlohmann::json>(u.reasoning_tokens)},
          {"costUsdTicks", core::json::or_null<nlohmann::json>(u.cost_usd_ticks)},
          {"modelCalls", core::json::or_null<nlohmann::json>(u.model_calls)},
          {"apiDurationMs", core::json::or_null<nlohmann::json>(u.api_duration_ms)},
          {"costIsPartial", core::json::or_null<nlohmann::json>(u.cost_is_partial)},
          {"usageIsIncomplete", core::json::or_null<nlohmann::json>(u.usage_is_incomplete)},
          {"contextWindow", core::json::or_null<nlohmann::json>(u.context_window)},
          {"percentage", core::json::or_null<nlohmann::json>(u.context_usage_pct)},
          {"source", u.source}};
}

// The hook's message travels under the key "detail", and its raw update goes along unchanged.
nlohmann::json hook_payload(const std::string& session_id, const ev::Hook& h) {
  return {{"sessionId", session_id},
          {"kind", h.kind},
          {"eventName", h.event_name},
          {"toolName", core::json::or_null<nlohmann::json>(h.tool_name)},
          {"ok", core::json::or_null<nlohmann::json>(h.ok)},
          {"detail", h.message},
          {"update", h.raw}};
}

// Has the same form as the hook payload: picked-out fields for display, with the raw update beside
// them.
nlohmann::json goal_payload(const std::string& session_id, const acp_client::GoalStatus& g) {
  return {
      {"sessionId", session_id},
      {"goalId", core::json::or_null<nlohmann::json>(g.goal_id)},
      {"currentSubagentRole", core::json::or_null<nlohmann::json>(g.current_subagent_role)},
      {"currentDeliverableTitle", core::json::or_null<nlohmann::json>(g.current_deliverable_title)},
      {"completedDeliverables", core::json::or_null<nlohmann::json>(g.completed_deliverables)},
      {"totalDeliverables", core::json::or_null<nlohmann::json>(g.total_deliverables)},
      {"verifyingCompletion", core::json::or_null<nlohmann::json>(g.verifying_completion)},
      {"lastClassifierVerdict", core::json::or_null<nlohmann::json>(g.last_classifier_verdict)},
      {"update", g.raw}};
}

// The payload pointers lead into the `event` parameter, which lives in this coroutine's frame
// until it ends; that is why the handlers get copies of the event and it is not moved from.
boost::asio::awaitable<void> route_lifecycle_event(std::shared_ptr<SendRoad> road, App& app,
                                                   std::string key, AgentEvent event) {
  if (auto* failure = event.as<ev::Error>()) {
    AfterLock after;
    lifecycle::handle_error(*road, app, key, event, *failure, after);
    auto files = lifecycle::run_after(app, std::move(after));
    co_await std::move(files);
    // Sent even when no live record matched the error.
    emit_live_state(*road, app);
    co_return;
  }
  if (auto* retry = event.as<ev::RetryState>()) {
    auto op = lifecycle::handle_retry(road, app, key, event, *retry);
    co_await std::move(op);
    co_return;
  }
  if (auto* compaction = event.as<ev::Compaction>()) {
    auto op = lifecycle::handle_compaction(road, app, key, event, compaction->snapshot);
    co_await std::move(op);
    co_return;
  }
  if (auto* usage = event.as<ev::Usage>()) {
    std::optional<std::string> sid;
    with_live_route(*road, key, event.session_id, [&](SessionRecord& r, TurnScratch&) {
      // Outside an active turn `sid` stays empty and the usage figures are dropped, so replayed
      // numbers do not reach the front end.
      if (turn_active(r)) sid = r.session_id;
    });
    if (sid) app.emitter().emit("session://usage", usage_payload(*sid, usage->snapshot));
    co_return;
  }
  if (auto* hook = event.as<ev::Hook>()) {
    app.emitter().emit("session://hook", hook_payload(lifecycle::live_session_id(*road), *hook));
    co_return;
  }
  if (auto* goal = event.as<ev::Goal>()) {
    app.emitter().emit("session://goal",
                       goal_payload(lifecycle::live_session_id(*road), goal->status));
    co_return;
  }
  if (auto* line = event.as<ev::Stderr>()) {
    logging::warn(lifecycle::kStderrLogTarget, line->line);
    // The note sees the line before the front end does; it may be unset, hence the test.
    if (const auto& note = mcp_auth_note()) note(line->line);
    app.emitter().emit("session://stderr", {{"line", line->line}});
    co_return;
  }
}

// Cleans up after an ended process in a fixed order: parked entries, background sessions, live
// session. The key is matched at each stage, so sessions on other processes are untouched.
boost::asio::awaitable<void> route_process_exited(std::shared_ptr<SendRoad> road, App& app,
                                                  std::string key, ev::ProcessExited exited) {
  auto& manager = road->manager();
  manager.with_parked([&](ParkedAgents& parked) { remove_all_for_key(parked, key); });
  // The ids are collected first and handled after the background slot is released, so that the map
  // is not being walked while the exit handling changes its records.
  auto tenants = manager.with_background([&](BackgroundSessions& b) {
    std::vector<std::string> ids;
    for (const auto& [id, r] : b.records)
      if (r.process_key == key) ids.push_back(id);
    return ids;
  });
  for (const auto& id : tenants) background_process_exited(*road, app, id, exited);
  const auto live =
      manager.with_live([&](std::optional<SessionRecord>& l) -> std::optional<std::string> {
        if (!l || l->process_key != key) return std::nullopt;
        return l->session_id;
      });
  // With no live session on this process the work ends here, and no turn lock is taken.
  if (!live) co_return;
  // A soft respawn still waiting for this session was meant for the agent that has just ended, so
  // it is forgotten before the wait for the turn lock.
  manager.with_pending_soft_respawns([&](auto& pending) { pending.erase(*live); });
  auto guard_op = road->lock_turn(app, *live);
  // The guard is held until this coroutine ends, so other work under the same turn lock waits
  // until the exit has been written and announced.
  auto guard = co_await std::move(guard_op);
  auto op = lifecycle::live_process_exited(road, app, key, exited);
  co_await std::move(op);
}

}  // namespace vorrel::session_manager::events
