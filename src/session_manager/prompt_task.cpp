/*
 * Sends one turn's prompt, waits without the turn lock, then takes the lock and brings the session
 * record to rest. A failed request fails a turn that is still open and marks the session
 * disconnected, while a successful one closes a turn the events left open. Work to be done outside
 * the record's callback gathers in an AfterLock and runs on the blocking pool before the new state
 * is emitted. Journal reconciling follows under the same turn lock, which is dropped before the
 * soft respawn.
 */
#include "session_manager/prompt_task.hpp"

#include "acp_client/prompt.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/send.hpp"
#include "session_manager/turn_failure.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager {

namespace {

// A turn the events left open after a successful prompt request.
bool settle_success(SessionRecord& r, TurnScratch& s, App& app, AfterLock& after) {
  if (r.prompt_in_flight) {
    logging::warn(kTurnLogTarget,
                  "prompt RPC Ok but prompt_in_flight still true — force-clear (#522)",
                  {{"session", r.session_id}});
    r.prompt_in_flight = false;
    // A stop reason already recorded wins; "end_turn" only fills the gap.
    if (!r.pending_stop_reason) r.pending_stop_reason = "end_turn";
    return stream::finish_turn(r, s, app, after).finished;
  }
  if (r.state != TurnState::Streaming) return false;
  logging::warn(kTurnLogTarget,
                "prompt RPC Ok but FSM still Streaming with prompt_in_flight=false — force-finish "
                "sticky stream",
                {{"session", r.session_id}});
  if (!r.pending_stop_reason) r.pending_stop_reason = "end_turn";
  if (stream::finish_turn(r, s, app, after).finished) return true;
  // An open tool, plan request or question keeps the turn open, so false is returned and no state
  // is emitted.
  if (!r.open_tool_ids.empty() || r.pending_plan_request || r.pending_question_request)
    return false;
  if (s.pending_delta) s.pending_delta->done = true;
  stream::flush_stream_delta(r, s, app);
  // The snapshot is taken while the record and scratch still hold the turn, because the resets
  // below clear its ids and text.
  if (auto snap = stream::assistant_snapshot(r, s, true, false))
    stream::append_journal_and_meta(*snap);
  r.state = TurnState::Ready;
  r.streaming_message_id.reset();
  r.turn_id.reset();
  r.pending_stop_reason.reset();
  s.reset();
  after.session_id = r.session_id;
  after.force_journal = true;
  return true;
}

}  // namespace

boost::asio::awaitable<void> run_prompt_task(std::shared_ptr<SendRoad> road, App& app,
                                             PromptJob job) {
  auto outcome =
      co_await acp_client::prompt(job.agent, job.agent_session_id.value_or(""), job.text);

  // The turn lock orders the settling after a completion the event router is finishing.
  auto guard = co_await road->lock_turn(app, job.session_id);
  AfterLock after;
  bool settled = false;
  road->with_session(job.session_id, [&](SessionRecord& r, TurnScratch& s) {
    if (!outcome) {
      r.prompt_in_flight = false;
      // A turn that already ended, or whose error was already reported, is not failed a second
      // time; only its in-flight flag is cleared.
      if ((r.state == TurnState::Streaming || r.state == TurnState::AwaitingPermission) &&
          !s.turn_error_reported) {
        const SessionError error{std::string(acp_client::code_name(outcome.error().code)),
                                 outcome.error().message};
        process::fail_turn(r, s, app, error, after);
        // Set after fail_turn so that these values are the ones left on the record.
        r.state = TurnState::Disconnected;
        r.last_error = error;
        settled = true;
      }
      return;
    }
    settled = settle_success(r, s, app, after);
  });
  co_await app.runtime().run_blocking([&after] {
    after.run();
    return true;
  });
  if (settled) road->emit_state_or_runtime(app, job.session_id);

  if (outcome) {
    bool newer_turn = false;
    road->with_session(job.session_id, [&](SessionRecord& r, TurnScratch&) {
      // Both tests are needed: a finished turn has no turn id, which also differs from the job's,
      // but its in-flight flag is down. With job "t1", an in-flight "t2" counts as newer and skips
      // the reconcile.
      newer_turn = r.prompt_in_flight && r.turn_id != job.turn_id;
    });
    std::size_t changed = 0;
    if (!newer_turn && road->reconcile()) {
      try {
        // Named and started outside the co_await: g++ 12 frees a temporary's captures twice.
        auto reconcile = [road, sid = job.session_id] { return road->reconcile()(sid); };
        auto on_pool = app.runtime().run_blocking(std::move(reconcile));
        changed = co_await std::move(on_pool);
      } catch (const std::exception& e) {
        logging::warn(kTurnLogTarget, "post-turn journal reconcile task failed",
                      {{"session", job.session_id}, {"error", e.what()}});
      }
    }
    guard.reset();
    if (changed != 0)
      app.emitter().emit("session://journal_reconciled",
                         {{"changed", changed}, {"sessionId", job.session_id}});
  }
  // Covers the failed request, which skips the block above, so the respawn starts without the turn
  // lock on either path.
  guard.reset();
  co_await road->manager().apply_pending_soft_respawn(app, job.session_id);
}

}  // namespace vorrel::session_manager
