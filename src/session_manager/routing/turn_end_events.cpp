/*
 * Applies what an agent reports about its turn, its provider and its process to the session
 * records, and tells the page. The handlers that change a record do so inside a callback that
 * holds it, collect in an `AfterLock` what has to wait, and run that once the callback has
 * returned; the session's state is announced last, so the page sees the outcome. Retries,
 * compaction and usage first check that a turn is running, since an agent also replays its
 * history. A process exit is looked up by process key and not by session, because one process can
 * serve parked entries, background sessions and the live session together.
 */
#include "session_manager/routing/turn_end_events.hpp"
#include "core/results/session.hpp"

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/gates/notices.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "session_manager/registry/pool.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/prepare.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager::events {

// File-local helpers live in a namespace of their own: the area compiles in unity batches.
namespace lifecycle {
namespace {

using acp_client::AgentEvent;
namespace ev = acp_client::events;

constexpr std::string_view kStderrLogTarget = "acp_stderr";

// What a give-up leaves for the agent once the lock is released.
struct GiveUp {
  // Stays null when the second pass of the retry handler finds the failure already reported;
  // `give_up_agent_turn` then returns at once and nothing is cancelled twice.
  AgentHandle agent;
  // Empty when the record has no agent session; the cancel then goes to the connection's turn.
  std::optional<std::string> agent_session_id;
  std::string reason;
};

// After a failed turn: a background session goes to the parked agents when it can, and the page
// hears of the session's state.
void after_failure(SendRoad& road, App& app, const Route& route) {
  // Parking comes before the announcement, so the state sent is the one the session has
  // afterwards.
  if (route.parks_at_turn_end()) process::park_background_session(road.manager(), route.session_id);
  emit_route_state(road, app, route);
}

// The process's live record after its agent ended (the caller removed its parked entries).
boost::asio::awaitable<void> live_process_exited(std::shared_ptr<SendRoad> road, App& app,
                                                 std::string key, ev::ProcessExited exited) {
  AfterLock after;
  std::vector<core::records::OpenGates> notices;
  road->manager().with_live_record([&](SessionRecord& r, SessionOwner& o) {
    // Compared again although the caller found the live session by this key: it waited for the
    // turn lock in between, and another record may be live by now.
    if (r.process_key != key) return;
    (void)settle_record_after_agent_exit(r, o, app, after, notices);
    const bool active = r.state == TurnState::Connecting || r.state == TurnState::Ready ||
                        r.state == TurnState::Streaming || r.state == TurnState::AwaitingPermission;
    // `active` was read after the settling, so a record that settling moved out of those four
    // states gets no crash error. One that already has a `last_error` keeps it, as that is the
    // earlier cause.
    if (active && !r.last_error)
      fail_with_agent_crashed(r, agent_exit_text(exited.code, exited.signal));
  });
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  control::emit_permissions_invalidated_agent_exit(app, std::move(notices));
  emit_live_state(*road, app);
}

// The end of the agent process of one background tenant: the record leaves the background.
void background_process_exited(SendRoad& road, App& app, const std::string& sid,
                               const ev::ProcessExited& exited) {
  // Dropped first, so that no soft respawn stays queued for a session whose process has ended.
  road.manager().with_pending_soft_respawns([&](auto& pending) { pending.erase(sid); });
  AfterLock after;
  std::vector<core::records::OpenGates> notices;
  // Taking the record removes it from the background set, and `r` refers into `removed`, which
  // lives only to the end of this block. A session no longer in the background yields nothing
  // here, and only the cleanup below runs.
  if (auto removed = road.manager().take_background(sid)) {
    SessionRecord& r = *removed;
    road.owners().with(sid, [&](SessionOwner& o) {
      if (settle_record_after_agent_exit(r, o, app, after, notices))
        logging::warn(kJournalLogTarget,
                      fmt::format("background agent process exited mid-turn sid={}", sid));
      // Unlike the live path, this asks neither for an active state nor for an empty `last_error`:
      // the record leaves the background in any case.
      fail_with_agent_crashed(r, agent_exit_text(exited.code, exited.signal, "background, "));
      auto state = session_state(r);
      // Only the copy for the page is overwritten: it reads "disconnected" whatever state the
      // record ended in.
      state.state = "disconnected";
      after.emit_state(app, core::events::kSessionRuntime, state);
    });
  }
  // The owner is erased once its own callback has returned, and the collected work runs after
  // that, outside the callback.
  road.owners().erase(sid);
  after.run();
  control::emit_permissions_invalidated_agent_exit(app, std::move(notices));
  emit_live_state(road, app);
}

}  // namespace
}  // namespace lifecycle

using acp_client::AgentEvent;
namespace ev = acp_client::events;

// Pending prompts are failed before the cancel is sent, so that their waiters end with the
// retries-exhausted text and not with whatever the cancelled turn answers. The result of the
// cancel is dropped, because the retry handler has already failed the turn on this side.
boost::asio::awaitable<void> give_up_agent_turn(AgentHandle agent,
                                                std::optional<std::string> agent_session_id,
                                                std::string reason) {
  if (!agent) co_return;
  acp_client::abort_pending_prompts(*agent, retries_exhausted_text(reason));
  if (agent_session_id) {
    auto op = acp_client::send_session_cancel(agent, *agent_session_id);
    (void)co_await std::move(op);
  } else {
    auto op = acp_client::cancel_turn(agent);
    (void)co_await std::move(op);
  }
}

// Fields are joined with "|", and the summary follows on a line of its own. A manual compaction
// from 120000 to 30000 tokens with the note "ok" gives
// "context_compact|manual|tokens:120000->30000|note:ok"; without counts and note only
// "context_compact|manual" is left.
std::string context_compact_content(const acp_client::CompactionSnapshot& snap) {
  // Any trigger but "manual" is written as "auto" here, while the emitted event carries the
  // agent's own word.
  std::vector<std::string> fields{snap.trigger == "manual" ? "manual" : "auto"};
  // Presence is tested, not value: a count of 0 is still written.
  if (snap.tokens_before && snap.tokens_after)
    fields.push_back(fmt::format("tokens:{}->{}", *snap.tokens_before, *snap.tokens_after));
  else if (snap.tokens_before)
    fields.push_back(fmt::format("tokens_before:{}", *snap.tokens_before));
  else if (snap.tokens_after)
    fields.push_back(fmt::format("tokens_after:{}", *snap.tokens_after));
  if (snap.note && !snap.note->empty()) fields.push_back(fmt::format("note:{}", *snap.note));
  std::string content = fmt::format("context_compact|{}", fmt::join(fields, "|"));
  if (snap.summary_preview) {
    // Trimmed before the test, so that a summary of nothing but white space adds no empty line.
    const auto summary = core::text::trim_unicode(*snap.summary_preview);
    if (!summary.empty()) content += "\n" + std::string(summary);
  }
  return content;
}

// The report is taken by value and moved into the payload, so a caller that still needs it passes
// a copy. The hook and goal payloads are built the same way.
core::records::SessionUsage usage_payload(const std::string& session_id,
                                          acp_client::UsageSnapshot u) {
  return {std::move(u), session_id};
}

core::records::AgentHookRun hook_payload(const std::string& session_id, ev::Hook h) {
  return {std::move(h), session_id};
}

core::records::AgentGoal goal_payload(const std::string& session_id, acp_client::GoalStatus g) {
  return {std::move(g), session_id};
}

boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    ev::Error failure) {
  const SessionError error = failure.error;
  AfterLock after;
  with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
    // A turn whose failure was reported already (a provider give-up) is only closed.
    if (s.turn_error_reported)
      process::end_turn_state(r, s, app, after);
    else
      process::fail_turn(r, s, app, error, after);
    (void)r.fail_with(error);
  });
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  lifecycle::after_failure(*road, app, route);
}

// Takes the record twice: the first pass decides whether to give up, the second fails the turn.
// The retry event goes out between them, with the decision in it, while the record is not held.
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    ev::RetryState retry) {
  // The page and the error text get this effective budget; `retry_should_give_up` is handed the
  // agent's own `max_retries`.
  const std::uint32_t budget = effective_retry_budget(retry.max_retries);
  bool aborting = false;
  with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
    // Leaves `aborting` false: the retry is still shown to the page below, but no turn is failed
    // for it.
    if (!host_turn(r)) {
      logging::debug(kJournalLogTarget,
                     fmt::format("acp retry_state ignored: no host turn (fsm={} pif={} attempt={})",
                                 turn_state_name(r.state), r.prompt_in_flight, retry.attempt));
      return;
    }
    aborting = !s.turn_error_reported &&
               retry_should_give_up(retry.attempt, retry.max_retries, retry.status, retry.reason);
  });
  core::records::ProviderRetry shown{retry, route.session_id, aborting};
  shown.max_retries = budget;
  app.emitter().emit(core::events::kSessionRetry, shown);
  if (!aborting) co_return;
  AfterLock after;
  lifecycle::GiveUp give_up{nullptr, std::nullopt, retry.reason};
  with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
    // Checked again because the record was not held since the first pass, and the failure may have
    // been reported meanwhile.
    if (s.turn_error_reported) return;
    // The error handler reads this mark: while it stands, an error event for the same turn closes
    // the turn and does not fail it a second time.
    s.turn_error_reported = true;
    const SessionError error = provider_failure_error(retry.attempt, budget, retry.reason);
    process::fail_turn(r, s, app, error, after);
    (void)r.fail_with(error);
    // Copied out so that the cancel can be awaited without holding the record. The handle shares
    // ownership, so the connection outlives a record that lets go of it.
    give_up.agent = r.agent;
    give_up.agent_session_id = r.meta.agent_session_id;
  });
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  auto agent_side = give_up_agent_turn(
      std::move(give_up.agent), std::move(give_up.agent_session_id), std::move(give_up.reason));
  co_await std::move(agent_side);
  lifecycle::after_failure(*road, app, route);
}

boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    ev::Compaction compaction) {
  bool active = false;
  with_route(*road, route, [&](SessionRecord& r, TurnScratch&) { active = turn_active(r); });
  // Without this test, loading a session's history would append a new marker row for each
  // compaction replayed in it.
  if (!active) {
    logging::debug(kJournalLogTarget, "acp context_compact dropped: no prompt in flight (replay)");
    co_return;
  }
  const std::string& sid = route.session_id;
  const auto& snap = compaction.snapshot;
  const std::string content = context_compact_content(snap);
  store::ChatMessageStored m;
  // The row and the event share this id, so the page can match one to the other.
  m.id = turn::new_id();
  m.role = "tool";
  m.content = content;
  m.marker = "context_compact";
  m.created_at = core::clock().now();
  // Captures copies, because the write runs on a pool thread and `m` is still read below for the
  // event.
  auto write = [sid, m] { return store::journal_book::upsert(sid, m, store::Durability::Soon); };
  auto on_pool = app.runtime().run_blocking(std::move(write));
  if (auto written = co_await std::move(on_pool); !written)
    logging::error(kJournalLogTarget,
                   fmt::format("context compact journal append failed: {}", written.error()),
                   {{"session", sid}});
  // Sent after the append has finished, and also when it failed: the failure is only logged.
  app.emitter().emit(core::events::kSessionContextCompact,
                     core::records::ContextCompact{.session_id = sid,
                                                   .message_id = m.id,
                                                   .trigger = snap.trigger,
                                                   .tokens_before = snap.tokens_before,
                                                   .tokens_after = snap.tokens_after,
                                                   .summary_preview = snap.summary_preview,
                                                   .note = snap.note,
                                                   .content = content});
}

boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    ev::Usage usage) {
  bool shown = false;
  // A live session's usage outside a turn is a replay of its history; a background session's
  // is always its own.
  with_route(*road, route,
             [&](SessionRecord& r, TurnScratch&) { shown = route.background() || turn_active(r); });
  if (shown)
    app.emitter().emit(core::events::kSessionUsage,
                       usage_payload(route.session_id, std::move(usage.snapshot)));
  co_return;
}

// Passed on whether or not a turn is running, as goals are: no record is consulted.
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad>, App& app, Route route,
                                    ev::Hook hook) {
  app.emitter().emit(core::events::kSessionHook, hook_payload(route.session_id, std::move(hook)));
  co_return;
}

boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad>, App& app, Route route,
                                    ev::Goal goal) {
  app.emitter().emit(core::events::kSessionGoal,
                     goal_payload(route.session_id, std::move(goal.status)));
  co_return;
}

// The line comes from the process and not from one session, so the route is ignored and the event
// is filled with the text alone.
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route,
                                    ev::Stderr line) {
  logging::warn(lifecycle::kStderrLogTarget, line.line);
  // The service may have no such callback set, hence the test before the call.
  if (const auto note = road->manager().services()->mcp_auth_note) note(line.line);
  app.emitter().emit(core::events::kSessionStderr, core::records::AgentStderr{.line = line.line});
  co_return;
}

boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    ev::ProcessExited exited) {
  // Only the key is passed on; the session named by the route may be just one of those the process
  // served.
  auto op = route_process_exited(std::move(road), app, std::move(route.route_key), exited);
  co_await std::move(op);
}

// Works from the cheapest holders to the live one. If a process had one parked entry, background
// sessions A and B, and the live session C, the entry is removed, A and B are settled in turn, and
// C comes last, under its turn lock.
boost::asio::awaitable<void> route_process_exited(std::shared_ptr<SendRoad> road, App& app,
                                                  std::string key, ev::ProcessExited exited) {
  auto& manager = road->manager();
  manager.with_parked([&](ParkedAgents& parked) { remove_all_for_key(parked, key); });
  // The ids are collected first because `background_process_exited` takes records out of the set
  // being walked here.
  std::vector<std::string> tenants;
  manager.for_each_background([&](const SessionRecord& r) {
    if (r.process_key == key) tenants.push_back(r.session_id);
  });
  for (const auto& id : tenants) lifecycle::background_process_exited(*road, app, id, exited);
  // Returns a copy of the id, as the record may not be touched outside the callback.
  const auto live = manager.with_live([&](SessionRecord* l) -> std::optional<std::string> {
    if (!l || l->process_key != key) return std::nullopt;
    return l->session_id;
  });
  if (!live) co_return;
  manager.with_pending_soft_respawns([&](auto& pending) { pending.erase(*live); });
  // Waits until whoever holds the session's turn lock is done; `guard` then keeps it to the end of
  // this coroutine, over the settling and the announcement.
  auto guard_op = road->lock_turn(app, *live);
  auto guard = co_await std::move(guard_op);
  auto op = lifecycle::live_process_exited(road, app, key, exited);
  co_await std::move(op);
}

}  // namespace vorrel::session_manager::events
