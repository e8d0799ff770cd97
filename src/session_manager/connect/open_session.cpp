// Connect, last phase: initialise and authenticate the new agent, open its agent session (new,
// loaded or forked), rewind a fork child to its prompt, finish the record, then mode and model.
#include <fmt/format.h>
#include "core/results/session.hpp"

#include "acp_client/connection.hpp"
#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/connect/support.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/deadline.hpp"
#include "session_manager/registry/events.hpp"
#include "session_manager/registry/services.hpp"

namespace vorrel::session_manager::connect {
namespace {

// Plain is an open without a fork cut, so nothing is trimmed. Rewind is a fork child whose agent
// session was resumed and must be cut back to its prompt. Bootstrap is a fork child whose agent
// session could not be resumed, so the journal has to supply the context instead.
enum class OpenKind { Plain, Rewind, Bootstrap };

// One wording for each step that runs into kConnectRequestLimit; `what` names the step, as in
// "handshake" or "rpc".
std::string limit_text(std::string_view what) {
  return fmt::format("{} timed out after {}s", what, kConnectRequestLimit.count());
}

// Ends a connect whose handshake failed. The agent is killed and its spawning entry dropped before
// the live record is marked failed. The caller gets the resulting state as an ordinary value, not
// as an unexpected error, so the failure shows only inside that state.
boost::asio::awaitable<StateResult> fail_open(App& app, SessionManager& manager,
                                              ConnectContext& ctx, AgentHandle agent,
                                              SessionError error) {
  // The handle itself is kept, because the agent's standard error is still read from it below.
  co_await process::kill_agent_with_timeout(agent);
  process::forget_spawning_agents(manager, ctx.process_key);
  // The agent's exit may have failed the record first, in words that lack what the agent last
  // wrote to its standard error (often the reason it could not start): they are added. On an
  // SSH host the connect's own failure is ssh's refusal, which names the host: it is the reason.
  manager.with_live([&](SessionRecord* live) {
    // The record is touched only if it still belongs to this session and was already disconnected.
    // The live slot may have changed hands while the kill was awaited.
    if (!live || live->session_id != ctx.meta.id || live->state != TurnState::Disconnected) return;
    auto& last = live->last_error;
    if (!last || last->code != SessionErrorCode::AGENT_CRASHED) return;
    if (ctx.ssh_alias && error.code == SessionErrorCode::CONNECT_FAILED)
      last = error;
    else
      last->message = acp_client::with_stderr_tail(*agent, last->message);
  });
  co_return StateResult(fail_live_connect(app, manager, std::move(error)));
}

// Runs a step whose failure must not undo an open session: a timeout or an error ends up in the
// log and the caller carries on. `done` has two layers, the outer one empty on a timeout and the
// inner one holding the step's own error.
boost::asio::awaitable<void> soft_after_open(
    std::string_view what, boost::asio::awaitable<std::expected<void, std::string>> op) {
  auto done = co_await within(std::move(op), kConnectRequestLimit);
  const std::string error = !done ? limit_text("rpc") : (*done ? std::string() : done->error());
  if (!error.empty())
    logging::warn(kSessionLogTarget,
                  fmt::format("acp {} after session open soft-fail: {}", what, error));
}

}  // namespace

// Takes an agent process that is already running under ctx.process_key and turns it into the live
// session's agent. Up to the update of the live record a failure kills the agent and fails the
// connect. After it, mode and model are best effort and the session stays open without them.
boost::asio::awaitable<StateResult> open_agent_session(App& app, SessionManager& manager,
                                                       ConnectContext& ctx, AgentHandle agent) {
  // A copy, because ctx.meta is overwritten as a whole further down.
  const std::string sid = ctx.meta.id;
  const bool fork = ctx.meta.fork_agent_session && ctx.meta.agent_session_id &&
                    !ctx.meta.agent_session_id->empty();
  logging::info(kSessionLogTarget, "connect session_open_begin",
                {logging::field("session", sid),
                 logging::field("resume_agent", ctx.meta.agent_session_id.value_or("")),
                 logging::field("fork_session", fork)});
  const auto hooks = manager.services()->connect;
  // The awaitable is built before the co_await, as in the prewarm code, where g++ 12 is noted to
  // destroy a call's by-value arguments twice inside one.
  auto opening = within(
      acp_client::handshake_and_open(
          agent, ctx.meta.agent_session_id, fork,
          hooks.account_hooks.value_or(acp_client::default_account_hooks()), hooks.open_hooks),
      kConnectRequestLimit);
  auto opened = co_await std::move(opening);
  std::optional<SessionError> failure;
  // The outer layer is empty when the limit ran out; the inner one carries the error of the
  // handshake or of the open.
  if (!opened)
    failure = SessionError{SessionErrorCode::CONNECT_FAILED, limit_text("handshake")};
  else if (!*opened)
    failure = opened->error();
  if (failure) {
    // A fork that never opened is given up here; the outcome of that is ignored, since the connect
    // fails either way.
    if (ctx.meta.fork_agent_session) (void)abandon_pending_fork(sid);
    logging::warn(kSessionLogTarget, "connect session_open_fail",
                  {logging::field("session", sid), logging::field("code", failure->code_text()),
                   logging::field("error", failure->message)});
    co_return co_await fail_open(app, manager, ctx, std::move(agent), std::move(*failure));
  }
  acp_client::OpenedSession session = std::move(**opened);

  // Copied before the live record clears its fork fields and ctx.meta is replaced by that record's
  // copy; the set_mode choice near the end still needs the original value. Presence counts, not
  // the number: index 0 is a rewind too. With index 3, a resumed session gives Rewind and one that
  // was not resumed gives Bootstrap.
  const auto prompt_index = ctx.meta.fork_rewind_prompt_index;
  OpenKind kind = !prompt_index     ? OpenKind::Plain
                  : session.resumed ? OpenKind::Rewind
                                    : OpenKind::Bootstrap;
  // A resumed agent already knows the conversation. Otherwise the journal must be replayed on the
  // first send, provided there is any history.
  bool need_bootstrap = !session.resumed && ctx.has_history;
  bool failed_rewind = false;
  std::string outcome = "bootstrap";
  if (kind == OpenKind::Rewind) {
    auto rewinding =
        within(acp_client::rewind_execute(agent, session.session_id, *prompt_index, false),
               kConnectRequestLimit);
    auto rewound = co_await std::move(rewinding);
    const std::string error =
        !rewound ? limit_text("rpc") : (*rewound ? std::string() : rewound->error());
    if (error.empty()) {
      logging::info(kSessionLogTarget, "connect child rewind ok (memory matches cut journal)",
                    {logging::field("session", sid), logging::field("agent", session.session_id),
                     logging::field("prompt_index", *prompt_index)});
      outcome = "rewound";
    } else {
      failed_rewind = true;
      logging::warn(
          kSessionLogTarget, "child rewind failed; will not keep untrimmed fork",
          {logging::field("session", sid), logging::field("agent", session.session_id),
           logging::field("prompt_index", *prompt_index), logging::field("error", error)});
      // The forked agent still remembers turns after the cut, so it is dropped for a new agent
      // session. The journal is cut to the same prompt first, since it becomes the only source of
      // context.
      auto recut = recut_journal_to_prompt(sid, *prompt_index);
      if (!recut) {
        logging::warn(
            kSessionLogTarget, "rewind-fail child journal re-cut failed; refusing bootstrap",
            {logging::field("session", sid), logging::field("prompt_index", *prompt_index),
             logging::field("error", recut.error())});
        // The journal may still hold turns past the prompt, so it is not replayed; the child then
        // starts without earlier context.
        need_bootstrap = false;
      } else {
        // A cut that leaves nothing, such as one at the very start, leaves nothing to replay.
        need_bootstrap = recut->non_empty;
        logging::info(
            kSessionLogTarget, "rewind-fail child journal re-cut before session/new",
            {logging::field("session", sid), logging::field("prompt_index", *prompt_index),
             logging::field("before", recut->before), logging::field("after", recut->after),
             logging::field("persisted", recut->persisted),
             logging::field("need_bootstrap", need_bootstrap)});
      }
      // No earlier agent session is passed, so this opens an empty one in the same process and
      // folder.
      auto opening = open_session_with_deadline(manager.services()->connect.open_hooks, agent,
                                                std::nullopt, ctx.cwd_text);
      auto fresh = co_await std::move(opening);
      if (!fresh) {
        logging::warn(
            kSessionLogTarget, "session/new after failed child rewind also failed",
            {logging::field("session", sid), logging::field("error", fresh.error().message)});
        co_await process::kill_agent_with_timeout(agent);
        process::forget_spawning_agents(manager, ctx.process_key);
        if (ctx.meta.fork_agent_session) (void)abandon_pending_fork(sid);
        co_return StateResult(fail_live_connect(app, manager, fresh.error()));
      }
      // Only the id is replaced. session.resumed stays true from the discarded fork, which is why
      // failed_rewind is checked beside it below.
      session.session_id = fresh->session_id;
    }
  } else if (kind == OpenKind::Bootstrap) {
    need_bootstrap = ctx.has_history;
  }
  // The outcome is "rewound" only when the agent's own rewind worked. A failed rewind reports
  // "bootstrap" as well, even when no history will be replayed.
  if (kind != OpenKind::Plain)
    app.emitter().emit(core::events::kSessionForkTrimmed,
                       core::records::ForkTrimmed{.session_id = sid, .outcome = outcome});

  const auto fields = std::vector<logging::Field>{logging::field("session", sid),
                                                  logging::field("agent", session.session_id)};
  if (session.resumed && !failed_rewind) {
    auto with_fork = fields;
    with_fork.push_back(logging::field("forked", fork));
    logging::info(kSessionLogTarget, "connect session_open_ok resumed=true (full context)",
                  with_fork);
  } else if (need_bootstrap) {
    logging::info(kSessionLogTarget,
                  "connect session_open_ok resumed=false; will bootstrap journal on first send",
                  fields);
  } else {
    logging::info(kSessionLogTarget, "connect session_open_ok resumed=false", fields);
  }

  manager.with_live([&](SessionRecord* live) {
    if (!live) return;
    // Only a record that is still connecting becomes ready; a state set by something else during
    // the awaits is kept.
    if (live->state == TurnState::Connecting) live->state = TurnState::Ready;
    live->agent = agent;
    live->process_key = ctx.process_key;
    live->meta.agent_session_id = session.session_id;
    live->meta.model_id = ctx.options.model_id;
    live->meta.effort = ctx.options.effort;
    live->meta.mode = ctx.options.mode;
    live->meta.permission_policy = ctx.options.permission_policy;
    // The fork has been carried out. Left set, these two fields would make the next connect fork
    // and cut the session again.
    live->meta.fork_agent_session = false;
    live->meta.fork_rewind_prompt_index.reset();
    live->model_id = ctx.options.model_id;
    live->effort = ctx.options.effort;
    live->mode = ctx.options.mode;
    live->backend = std::string(kStdioBackend);
    live->needs_history_bootstrap = need_bootstrap;
    live->last_active_at = core::clock().steady_now();
    // Copied back so that the row saved next matches the live record, cleared fork fields
    // included.
    ctx.meta = live->meta;
  });
  patch_row(ctx.meta.id, opened_row_patch(ctx.meta));
  emit_live_state(app, manager);
  // Done only after the live record has taken the agent, so that it does not drop out of the
  // spawning entries before the record holds it.
  process::forget_spawning_agents(manager, ctx.process_key);

  const auto current = agent->current_session_id();
  // A fork that was cut to a prompt does not take this branch and has its mode set like any other
  // session.
  if (fork && !prompt_index) {
    logging::info(kSessionLogTarget,
                  "connect skip set_mode after fork (parent mode already applied)",
                  {logging::field("session", sid)});
  } else if (current) {
    auto switching =
        soft_after_open("set_mode", acp_client::set_mode(agent, *current, ctx.options.mode));
    co_await std::move(switching);
  } else {
    logging::warn(kSessionLogTarget, "acp set_mode after session open soft-fail: no agent session");
  }
  if (current) {
    // The agent receives ctx.spawn_model, while the record and the row keep the model id from the
    // options.
    auto setting =
        soft_after_open("set_model", acp_client::set_model(agent, *current, ctx.spawn_model));
    co_await std::move(setting);
  } else {
    logging::warn(kSessionLogTarget,
                  "acp set_model after session open soft-fail: no agent session");
  }

  emit_healed_turn_marker(app, sid);
  // Read again after the mode and model calls, so that changes made during those awaits are in the
  // answer.
  co_return StateResult(manager.live_state());
}

}  // namespace vorrel::session_manager::connect
