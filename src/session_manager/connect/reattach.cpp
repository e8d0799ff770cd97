// Connect, second phase: give the session back a process it already has (live, background,
// parked), or, for a pending fork, release every process it has and force a cold spawn.
#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/connect/support.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/deadline.hpp"

namespace vorrel::session_manager::connect {
namespace {

// A process taken from one of the session's records, with the key that tells whether another
// session runs on it.
struct SetAside {
  AgentHandle agent;
  std::string process_key;
};

// Ends the set-aside processes one after another, then empties the prewarm slot. A process that
// another session shares is let go without a kill, since killing it would cut off that session
// too.
boost::asio::awaitable<void> release_for_fork(SessionManager& manager, const std::string& sid,
                                              std::vector<SetAside> aside) {
  for (auto& a : aside) {
    if (!a.agent) continue;
    if (manager.agent_has_cotenant(a.process_key, sid)) {
      logging::info(kSessionLogTarget, "pending fork detached shared ACP without killing co-tenant",
                    {logging::field("session", sid), logging::field("process", a.process_key)});
    } else {
      co_await process::kill_agent_with_timeout(std::move(a.agent));
    }
  }
  manager.bump_prewarm_generation();
  // The whole slot is replaced, so the note of a prewarm still starting goes together with a ready
  // process.
  auto prewarmed = manager.with_prewarm(
      [](PrewarmSlot& slot) { return std::exchange(slot, PrewarmSlot{}).ready; });
  if (prewarmed && prewarmed->agent)
    co_await process::kill_agent_with_timeout(std::move(prewarmed->agent));
}

// A. Returns the deferred payload when the live session is mid-turn.
boost::asio::awaitable<std::optional<StateResult>> pending_fork(SessionManager& manager,
                                                                ConnectContext& ctx) {
  const std::string& sid = ctx.meta.id;
  std::vector<SetAside> aside;
  std::optional<core::records::SessionStatePayload> deferred;
  manager.with_live([&](SessionRecord* live) {
    if (!live || live->session_id != sid) return;
    // A turn under way must not lose its process: the current state is answered, nothing is
    // released, and the fork is left for a later connect.
    if (live->is_busy()) {
      logging::warn(
          kSessionLogTarget,
          fmt::format("connect fork pending but live mid-turn; deferring fork sid={}", sid));
      deferred = session_state(*live);
      return;
    }
    // The live record stays in its slot as an empty shell: handle and key move out together, so
    // the old process can no longer be reached through it.
    aside.push_back({std::move(live->agent), std::exchange(live->process_key, {})});
    live->agent.reset();
    live->needs_history_bootstrap = false;
    live->mark_detached();
  });
  if (deferred) co_return StateResult(std::move(*deferred));
  // Background and parked records are taken out of their maps altogether; together with the live
  // one, up to three processes may be collected.
  if (auto r = manager.take_background(sid)) aside.push_back({std::move(r->agent), r->process_key});
  if (auto p = manager.with_parked([&](ParkedAgents& pa) { return pa.remove(sid); }))
    aside.push_back({std::move(p->agent), p->process_key});
  auto releasing = release_for_fork(manager, sid, std::move(aside));
  co_await std::move(releasing);
  logging::info(kSessionLogTarget, "connect pending fork_agent_session — forced cold spawn",
                {logging::field("session", sid)});
  ctx.forced_cold_spawn = true;
  co_return std::nullopt;
}

// Decides whether the live record can be left as it is. A turn under way keeps it whatever the
// request asks for; otherwise it must be Ready, not busy, and have the same folder and effort. A
// Ready record at effort "low" is thus passed over when "high" is asked.
std::optional<core::records::SessionStatePayload> already_live(SessionManager& manager,
                                                               const ConnectContext& ctx) {
  return manager.with_live([&](SessionRecord* live) {
    std::optional<core::records::SessionStatePayload> out;
    if (!live || live->session_id != ctx.meta.id || !agent_alive(live->agent)) return out;
    const bool active = live->is_turn_active();
    const bool busy = live->is_busy();
    const bool settled = live->state == TurnState::Ready && !busy && live->project_path &&
                         *live->project_path == ctx.cwd_text && live->effort &&
                         *live->effort == ctx.options.effort;
    if (!active && !settled) return out;
    live->last_active_at = core::clock().steady_now();
    logging::info(kProcessLogTarget,
                  fmt::format("acp connect no-op: already live session={} state={} busy={} "
                              "preserve={}",
                              live->session_id, turn_state_name(live->state), busy, active));
    out = session_state(*live);
    return out;
  });
}

std::string vacate_error_text(const SessionError& e) {
  return fmt::format("{}: {}", e.code_text(), e.message);
}

// Waits for one request to the agent but lets neither an error nor a timeout stop the unpark, so a
// silent agent delays it by about the limit per request.
boost::asio::awaitable<void> soft_request(
    std::string_view what, boost::asio::awaitable<std::expected<void, std::string>> op) {
  auto done = co_await within(std::move(op), kConnectRequestLimit);
  if (!done)
    logging::warn(kSessionLogTarget, fmt::format("acp {} on unpark soft-fail: {}", what,
                                                 fmt::format("rpc timed out after {}s",
                                                             kConnectRequestLimit.count())));
  else if (!*done)
    logging::warn(kSessionLogTarget,
                  fmt::format("acp {} on unpark soft-fail: {}", what, done->error()));
}

// D. Unpark the session's parked process when its spawn flags still fit.
boost::asio::awaitable<std::optional<StateResult>> unpark(App& app, SessionManager& manager,
                                                          ConnectContext& ctx) {
  const std::string& sid = ctx.meta.id;
  // Room is made before the parked entry is taken: when the live slot cannot be vacated, the
  // process stays parked and can be asked for again.
  if (auto vacated = manager.vacate_live_slot_and_emit(app); !vacated) {
    process::emit_process_limit(app, sid, ctx.process_limit);
    co_return StateResult(std::unexpected(vacate_error_text(vacated.error())));
  }
  auto record = manager.unpark_session(sid);
  if (!record) co_return std::nullopt;
  // Effort and permission policy are fixed when a process starts, so a difference, or a parked
  // record without an effort, ends in a cold spawn. Parked at "low" and wanted at "high", the
  // process is killed unless a co-tenant uses it, and the caller gets nothing back.
  if (!record->effort || *record->effort != ctx.options.effort ||
      record->permission_policy != ctx.policy) {
    logging::info(
        kSessionLogTarget, "unpark spawn-flag mismatch — cold spawn",
        {logging::field("session", sid),
         logging::field("parked_effort", record->effort.value_or("")),
         logging::field("want_effort", ctx.options.effort),
         logging::field("parked_policy", permission_policy_text(record->permission_policy))});
    if (record->agent) {
      if (manager.agent_has_cotenant(record->process_key, sid))
        logging::info(
            kSessionLogTarget, "unpark spawn-flag mismatch — skip kill, mid-turn cohabitant",
            {logging::field("session", sid), logging::field("process", record->process_key)});
      else
        co_await process::kill_agent_with_timeout(std::move(record->agent));
    }
    co_return std::nullopt;
  }
  // Model and mode, unlike effort and policy, can be changed in a running process: they are noted
  // here and sent below. The record and its meta are written alike so that both show the same
  // options.
  record->model_id = ctx.options.model_id;
  record->effort = ctx.options.effort;
  record->mode = ctx.options.mode;
  record->permission_policy = ctx.policy;
  record->project_path = ctx.cwd_text;
  record->meta.model_id = ctx.options.model_id;
  record->meta.effort = ctx.options.effort;
  record->meta.mode = ctx.options.mode;
  record->meta.permission_policy = ctx.options.permission_policy;
  // Done while this coroutine still holds the record, before it goes live, so the agent has been
  // asked for the new model and mode before the live slot shows the session.
  if (record->agent && record->meta.agent_session_id) {
    const auto agent_session = *record->meta.agent_session_id;
    auto setting = soft_request(
        "set_model", acp_client::set_model(record->agent, agent_session, ctx.spawn_model));
    co_await std::move(setting);
    auto switching = soft_request(
        "set_mode", acp_client::set_mode(record->agent, agent_session, ctx.options.mode));
    co_await std::move(switching);
  }
  auto displaced = manager.set_live_record(std::move(record));  // dropped outside the lock
  auto payload = emit_live_state(app, manager);
  logging::info(kProcessLogTarget, fmt::format("acp unparked warm session={}", sid));
  co_return StateResult(std::move(payload));
}

}  // namespace

// Tries the places in order: live, background, parked. A pending fork comes first, because a live
// process that would otherwise be kept has to be given up. An empty result means that no process
// could be reused and the connect goes on to the next phase.
boost::asio::awaitable<std::optional<StateResult>> reattach(App& app, SessionManager& manager,
                                                            ConnectContext& ctx) {
  const std::string& sid = ctx.meta.id;
  if (ctx.fork_pending) co_return co_await pending_fork(manager, ctx);

  if (auto payload = already_live(manager, ctx)) co_return StateResult(std::move(*payload));

  if (manager.in_background(sid)) {
    if (auto vacated = manager.vacate_live_slot_and_emit(app); !vacated) {
      process::emit_process_limit(app, sid, ctx.process_limit);
      co_return StateResult(std::unexpected(vacate_error_text(vacated.error())));
    }
    // If nothing was promoted, the search goes on among the parked processes instead of answering
    // an error.
    if (manager.promote_background_to_live(sid)) {
      auto payload = emit_live_state(app, manager);
      logging::info(kProcessLogTarget,
                    fmt::format("acp promoted background session to live sid={}", sid));
      co_return StateResult(std::move(payload));
    }
  }

  if (manager.with_parked([&](ParkedAgents& p) { return p.entries.contains(sid); }))
    co_return co_await unpark(app, manager, ctx);
  co_return std::nullopt;
}

}  // namespace vorrel::session_manager::connect
