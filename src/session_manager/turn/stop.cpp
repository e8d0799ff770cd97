#include "session_manager/turn/stop.hpp"

#include <set>

#include <fmt/format.h>

#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/gates/notices.hpp"
#include "session_manager/turn/phase.hpp"

namespace vorrel::session_manager::turn {

using commands::Result;
using nlohmann::json;

StopReset reset_turn_for_stop(gates::GateRecord& gate,
                              const std::function<void(gates::GateRecord&)>& book_cancelled) {
  auto& r = gate.record;
  StopReset out;
  // The turn's companion task (the in-process mock agent's reply) ends at its next chunk.
  if (auto cancel = std::exchange(r.mock_cancel, nullptr)) cancel->store(true);
  out.plan_rpc_id = std::exchange(r.pending_plan_request, std::nullopt);
  out.ask_user_rpc_id = std::exchange(r.pending_question_request, std::nullopt);
  out.permission_rpc_id = std::exchange(r.pending_permission_request, std::nullopt);
  gate.extras.pending_permission.reset();
  gate.extras.pending_permission_raw.reset();
  gate.extras.pending_permission_tool_name.reset();
  // The stop answers the turn's requests: none of them takes a user's answer afterwards.
  // (The ledger's clear forgets the bookings, not the requests the agent waits on.)
  std::set<std::uint64_t> open;
  for (const auto rpc_id : gate.extras.open_permissions.ids()) open.insert(rpc_id);
  for (const auto& request : gate.extras.waiting_permissions.oldest_first())
    open.insert(request.rpc_id);
  for (const auto rpc_id : open)
    if (rpc_id != out.permission_rpc_id) out.earlier_permission_rpc_ids.push_back(rpc_id);
  gate.extras.open_permissions.clear();
  gate.extras.waiting_permissions.clear();
  // The questions and plan reviews asked before the gate's wait on the agent's side as well.
  auto earlier_than = [](const auto& waiting, std::optional<std::uint64_t> gate_id) {
    std::vector<std::uint64_t> ids;
    for (const auto& request : waiting.oldest_first())
      if (request.rpc_id != gate_id) ids.push_back(request.rpc_id);
    return ids;
  };
  if (out.ask_user_rpc_id)
    out.earlier_ask_user_rpc_ids = earlier_than(gate.extras.waiting_questions, out.ask_user_rpc_id);
  if (out.plan_rpc_id)
    out.earlier_plan_rpc_ids = earlier_than(gate.extras.waiting_plans, out.plan_rpc_id);
  gate.extras.waiting_questions.clear();
  gate.extras.waiting_plans.clear();
  const bool waiting_or_streaming =
      r.state == TurnState::Streaming || r.state == TurnState::AwaitingPermission;
  out.turn_in_progress = TurnPhase::of(r).running() || out.plan_rpc_id || out.ask_user_rpc_id ||
                         out.permission_rpc_id || !out.earlier_permission_rpc_ids.empty();
  if (out.turn_in_progress && book_cancelled) book_cancelled(gate);
  if (waiting_or_streaming) r.state = TurnState::Ready;
  r.clear_turn_state();
  if (gate.scratch) gate.scratch->reset();
  out.agent_session_id = r.meta.agent_session_id;
  out.agent = r.agent;
  return out;
}

namespace {

commands::Json ordered(const json& value) {
  return in_state_order(value);
}

void warn_failed(std::string_view what, std::uint64_t id, const std::string& error) {
  logging::warn(kControlLogTarget,
                fmt::format("stop: cancel {} id={} failed: {}", what, id, error));
}

// A connect still running is abandoned: the record shows the cancelled connect and its agent
// process (if one was spawned already) is killed.
std::optional<AgentHandle> stop_connect(const gates::GateSessions& sessions, const std::string& id,
                                        bool& stopped) {
  AgentHandle taken;
  stopped = false;
  sessions.with_session(id, [&](gates::GateRecord& g) {
    if (g.record.state != TurnState::Connecting) return;
    g.record.state = TurnState::Disconnected;
    g.record.last_error = SessionError{SessionErrorCode::CONNECT_FAILED, "connect cancelled"};
    taken = std::exchange(g.record.agent, nullptr);
    stopped = true;
  });
  if (!stopped) return std::nullopt;
  return taken;
}

}  // namespace

boost::asio::awaitable<Result> stop(App& app, const gates::GateSessions& sessions,
                                    std::optional<std::string> session_id) {
  std::string id;
  if (session_id) {
    id = *session_id;
  } else if (auto live = sessions.live_session_id()) {
    id = *live;
  } else {
    co_return std::unexpected(std::string("no active session"));
  }

  bool connect_stopped = false;
  if (auto taken = stop_connect(sessions, id, connect_stopped); connect_stopped) {
    if (*taken) {
      auto kill = process::kill_agent_with_timeout(*taken);
      co_await std::move(kill);
    }
    sessions.emit_state_or_runtime(app, id);
    co_return ordered(sessions.live_state_payload());
  }

  std::optional<StopReset> reset;
  AfterLock after;
  sessions.with_session(id, [&](gates::GateRecord& g) {
    reset = reset_turn_for_stop(g, [&](gates::GateRecord& turn) {
      sessions.record_turn_cancelled(app, turn, "user_stop", after);
    });
  });
  if (!reset) co_return std::unexpected(std::string("no active session"));
  // The booking's file work (lease, journal on disk) runs once the lock is released.
  after.run();
  if (reset->ask_user_rpc_id)
    app.emitter().emit("session://ask_user_cleared", {{"sessionId", id}, {"reason", "user_stop"}});
  sessions.emit_state_or_runtime(app, id);

  json payload = sessions.live_state_payload();
  if (sessions.live_session_id() != id)
    sessions.with_session(id, [&](gates::GateRecord& g) { payload = state_payload(g.record); });
  // Parked only once its state is out: a parked session has no record left to announce.
  sessions.park_background_session(app, id);

  if (auto agent = reset->agent) {
    // Each reply is named before its await: g++ 12 destroys a call's by-value temporaries
    // twice inside one.
    // Every open question and plan review is answered cancelled, the earliest first.
    auto questions = reset->earlier_ask_user_rpc_ids;
    if (reset->ask_user_rpc_id) questions.push_back(*reset->ask_user_rpc_id);
    for (const auto rpc_id : questions) {
      auto op = acp_client::reply_ask_user_question(agent, json(rpc_id), std::nullopt);
      auto r = co_await std::move(op);
      if (!r) warn_failed("ask_user", rpc_id, r.error());
    }
    auto plans = reset->earlier_plan_rpc_ids;
    if (reset->plan_rpc_id) plans.push_back(*reset->plan_rpc_id);
    for (const auto rpc_id : plans) {
      auto op = acp_client::reply_exit_plan_mode(agent, json(rpc_id), "cancelled", std::nullopt);
      auto r = co_await std::move(op);
      if (!r) warn_failed("plan", rpc_id, r.error());
    }
    // Every open request is answered cancelled, the earliest first: the agent waits for each.
    auto permissions = reset->earlier_permission_rpc_ids;
    if (reset->permission_rpc_id) permissions.push_back(*reset->permission_rpc_id);
    for (const auto rpc_id : permissions) {
      auto op = acp_client::reply_permission(agent, json(rpc_id), std::nullopt);
      auto r = co_await std::move(op);
      if (!r) warn_failed("permission", rpc_id, r.error());
      app.emitter().emit(std::string(control::kPermissionsInvalidatedEvent),
                         control::permissions_invalidated_user_stop(id, rpc_id));
    }
    auto cancel = reset->agent_session_id
                      ? acp_client::send_session_cancel(agent, *reset->agent_session_id)
                      : acp_client::cancel_turn(agent);
    auto cancelled = co_await std::move(cancel);
    if (!cancelled)
      logging::warn(
          kControlLogTarget,
          "stop: session/cancel after Ready emit failed (UI already settled): " + cancelled.error(),
          {logging::field("session", id)});
  }
  auto respawn = sessions.apply_pending_soft_respawn(app, id);
  co_await std::move(respawn);
  co_return ordered(payload);
}

boost::asio::awaitable<Result> session_stop_command(App& app, StopArgs args) {
  auto sessions = gates::app_gate_sessions(app, args.mgr);
  auto op = stop(app, sessions, std::move(args.session_id));
  co_return co_await std::move(op);
}

}  // namespace vorrel::session_manager::turn
