#include "session_manager/turn/stop.hpp"
#include "core/results/session.hpp"

#include <set>

#include <fmt/format.h>

#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/gates/notices.hpp"
#include "session_manager/registry/phase.hpp"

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

void warn_failed(std::string_view what, std::uint64_t id, const std::string& error) {
  logging::warn(kControlLogTarget,
                fmt::format("stop: cancel {} id={} failed: {}", what, id, error));
}

// One line of a stop's answers to the agent, handed to its writer already.
struct QueuedAnswer {
  std::string_view what;  // "ask_user", "plan", "permission" or "cancel"
  std::uint64_t rpc_id = 0;
  std::shared_ptr<acp_client::QueuedLine> line;
};

void warn_cancel_failed(const std::string& session_id, const std::string& error) {
  logging::warn(kControlLogTarget,
                "stop: session/cancel after Ready emit failed (UI already settled): " + error,
                {logging::field("session", session_id)});
}

// Every open question and plan review and every open permission request answered cancelled, the
// earliest of each first (the agent waits for each), then the turn cancelled: all handed to the
// agent's writer at once, so that no line another task writes, a next turn's prompt above all,
// comes between them.
std::vector<QueuedAnswer> queue_stop_answers(const std::string& session_id,
                                             const StopReset& reset) {
  auto& agent = *reset.agent;
  std::vector<QueuedAnswer> out;
  auto add = [&](std::string_view what, std::uint64_t rpc_id, const json& line) {
    out.push_back({what, rpc_id, acp_client::queue_line(agent, line)});
  };
  auto questions = reset.earlier_ask_user_rpc_ids;
  if (reset.ask_user_rpc_id) questions.push_back(*reset.ask_user_rpc_id);
  for (const auto rpc_id : questions)
    add("ask_user", rpc_id, acp_client::ask_user_reply(json(rpc_id), std::nullopt));
  auto plans = reset.earlier_plan_rpc_ids;
  if (reset.plan_rpc_id) plans.push_back(*reset.plan_rpc_id);
  for (const auto rpc_id : plans)
    add("plan", rpc_id, acp_client::exit_plan_reply(json(rpc_id), "cancelled", std::nullopt));
  auto permissions = reset.earlier_permission_rpc_ids;
  if (reset.permission_rpc_id) permissions.push_back(*reset.permission_rpc_id);
  for (const auto rpc_id : permissions)
    add("permission", rpc_id, acp_client::permission_reply(json(rpc_id), std::nullopt));
  const auto session = reset.agent_session_id ? reset.agent_session_id : agent.current_session_id();
  if (session) {
    agent.note_prompts_stopped(*session);
    add("cancel", 0, acp_client::session_cancel_message(*session));
  } else
    warn_cancel_failed(session_id, "no session");
  return out;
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

boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> stop(
    App& app, const gates::GateSessions& sessions, std::optional<std::string> session_id) {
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
    co_return sessions.live_state();
  }

  std::optional<StopReset> reset;
  std::vector<QueuedAnswer> answers;
  AfterLock after;
  sessions.with_session(id, [&](gates::GateRecord& g) {
    reset = reset_turn_for_stop(g, [&](gates::GateRecord& turn) {
      sessions.record_turn_cancelled(app, turn, "user_stop", after);
    });
    // Queued before the lock is let go: a message sent once the chat is ready reaches the agent
    // after this cancel, which would otherwise cancel the new turn.
    if (reset->agent) answers = queue_stop_answers(id, *reset);
  });
  if (!reset) co_return std::unexpected(std::string("no active session"));
  // The booking's file work (lease, journal on disk) runs once the lock is released.
  after.run();
  if (reset->ask_user_rpc_id)
    app.emitter().emit(core::events::kSessionAskUserCleared,
                       core::records::AskUserCleared{.session_id = id, .reason = "user_stop"});
  sessions.emit_state_or_runtime(app, id);

  auto state = sessions.live_state();
  if (sessions.live_session_id() != id)
    sessions.with_session(id, [&](gates::GateRecord& g) { state = session_state(g.record); });
  // Parked only once its state is out: a parked session has no record left to announce.
  sessions.park_background_session(app, id);

  // The writes are waited for only now: the interface settles even when the agent reads nothing.
  for (const auto& answer : answers) {
    auto finishing = acp_client::finish_line(reset->agent, answer.line);
    auto written = co_await std::move(finishing);
    if (!written && answer.what == "cancel")
      warn_cancel_failed(id, written.error());
    else if (!written)
      warn_failed(answer.what, answer.rpc_id, written.error());
    if (answer.what == "permission")
      app.emitter().emit(core::events::kSessionPermissionsInvalidated,
                         control::permissions_invalidated_user_stop(id, answer.rpc_id));
  }
  auto respawn = sessions.apply_pending_soft_respawn(app, id);
  co_await std::move(respawn);
  co_return state;
}

boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> session_stop_command(
    App& app, StopArgs args) {
  auto sessions = gates::app_gate_sessions(app, args.mgr);
  auto op = stop(app, sessions, std::move(args.session_id));
  co_return co_await std::move(op);
}

}  // namespace vorrel::session_manager::turn
