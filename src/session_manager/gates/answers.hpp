#pragma once
// Answers to the agent's permission, plan and question gates. Each operation looks the open gate
// up under the session's lock, checks the answer against it, writes the answer to the agent
// with no lock held, then closes the gate in the record (checking its id again, since a stop or
// a newer request may have replaced it meanwhile) and lets the turn go on.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/command_types.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/permission_options.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/stream/turn_end.hpp"

namespace vorrel::session_manager {
class SendRoad;
}

namespace vorrel::session_manager::gates {

// One session under its lock, with its turn's scratch state when the send road keeps it.
struct GateRecord {
  SessionRecord& record;
  GateExtras& extras;
  TurnScratch* scratch = nullptr;
};

// What the gate operations need of the session manager.
struct GateSessions {
  std::function<std::optional<std::string>()> live_session_id;
  // Runs `step` under the session's lock (live slot first, then the background sessions); false
  // when the session is in neither place.
  std::function<bool(std::string_view, const std::function<void(GateRecord&)>&)> with_session;
  // "session://state" for the live session, "session://runtime" for a background one.
  std::function<void(App&, std::string_view)> emit_state_or_runtime;
  std::function<core::records::SessionStatePayload()> live_state;
  // Under the session's lock: ends a turn whose completion arrived while the gate was open. File
  // work waits in `after` for the caller to run once the lock is released.
  std::function<stream::FinishResult(App&, GateRecord&, AfterLock&)> finish_turn;

  // Used by stop: the journal's cancelled-turn booking (under the session's lock, file work in
  // `after`), the parking of a background session's agent once its turn is over, and the
  // deferred soft respawn.
  std::function<void(App&, GateRecord&, std::string_view reason, AfterLock&)> record_turn_cancelled;
  std::function<void(App&, std::string_view session_id)> park_background_session;
  std::function<boost::asio::awaitable<void>(App&, std::string session_id)>
      apply_pending_soft_respawn;
  // Where a user's permission answer is booked (the manager's tool ledger).
  std::function<void(const events::ToolLedgerEntry&)> ledger;
};

// The gate operations over the session manager's live slot and background sessions.
GateSessions manager_gate_sessions(std::shared_ptr<SessionManager> manager);
// The same over the send road, whose turn scratch state the turn's end and stop also settle.
GateSessions road_gate_sessions(std::shared_ptr<SendRoad> road);
// The road's gate operations when the application manages a send road, else the manager's.
GateSessions app_gate_sessions(App& app, std::shared_ptr<SessionManager> manager);
// The details of the open requests of one session (its owner's). The owner's lock is taken
// inside the session locks: `f` must not take a session lock itself.
void with_gate_extras(SessionManager& manager, std::string_view session_id,
                      const std::function<void(GateExtras&)>& f);

// The given non-empty id, else the live session's; "no session" without one.
std::expected<std::string, std::string> target_session_id(const GateSessions& sessions,
                                                          std::optional<std::string> session_id);

struct ResolvePermissionArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> session_id;
  std::uint64_t rpc_id = 0;
  std::string decision;
  std::optional<std::string> option_id;
  std::optional<std::string> scope_key;
  std::optional<commands::Json> options;
  std::optional<std::string> tool_name;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &ResolvePermissionArgs::mgr),
                      commands::arg("sessionId", &ResolvePermissionArgs::session_id),
                      commands::arg("rpcId", &ResolvePermissionArgs::rpc_id),
                      commands::arg("decision", &ResolvePermissionArgs::decision),
                      commands::arg("optionId", &ResolvePermissionArgs::option_id),
                      commands::arg("scopeKey", &ResolvePermissionArgs::scope_key),
                      commands::arg("options", &ResolvePermissionArgs::options),
                      commands::arg("toolName", &ResolvePermissionArgs::tool_name)};
  }
};

struct ResolvePlanArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> rpc_id;
  std::string decision;
  std::optional<std::string> feedback;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &ResolvePlanArgs::mgr),
                      commands::arg("sessionId", &ResolvePlanArgs::session_id),
                      commands::arg("rpcId", &ResolvePlanArgs::rpc_id),
                      commands::arg("decision", &ResolvePlanArgs::decision),
                      commands::arg("feedback", &ResolvePlanArgs::feedback)};
  }
};

struct ResolveAskUserArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> rpc_id;
  std::string decision;
  std::optional<commands::Json> answers;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &ResolveAskUserArgs::mgr),
                      commands::arg("sessionId", &ResolveAskUserArgs::session_id),
                      commands::arg("rpcId", &ResolveAskUserArgs::rpc_id),
                      commands::arg("decision", &ResolveAskUserArgs::decision),
                      commands::arg("answers", &ResolveAskUserArgs::answers)};
  }
};

struct PendingGateArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &PendingGateArgs::mgr),
                      commands::arg("sessionId", &PendingGateArgs::session_id)};
  }
};

// The permission request or question still waiting for the session (so that a reloaded window
// can show it again), null when none waits or no session is meant. The permission answer is the
// gate's request with "openRequests" beside it: every request still waiting, oldest first.
std::optional<core::records::PendingPermissionGate> open_permission_gate(
    const GateSessions& sessions, std::optional<std::string> session_id);
std::optional<core::records::PendingQuestionGate> open_question_gate(
    const GateSessions& sessions, std::optional<std::string> session_id);
// The same as the page receives them.
commands::Result pending_permission(const GateSessions& sessions,
                                    std::optional<std::string> session_id);
commands::Result pending_ask_user(const GateSessions& sessions,
                                  std::optional<std::string> session_id);

// Each answers the live slot's state payload, or the error text.
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> resolve_permission(
    App& app, const GateSessions& sessions, ResolvePermissionArgs args);
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> resolve_plan(
    App& app, const GateSessions& sessions, ResolvePlanArgs args);
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> resolve_ask_user(
    App& app, const GateSessions& sessions, ResolveAskUserArgs args);

// The command bodies (over the session manager of the arguments).
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_resolve_permission_command(App& app, ResolvePermissionArgs args);
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_resolve_plan_command(App& app, ResolvePlanArgs args);
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_resolve_ask_user_command(App& app, ResolveAskUserArgs args);
boost::asio::awaitable<commands::Answer<std::optional<core::records::PendingPermissionGate>>>
session_pending_permission_command(App& app, PendingGateArgs args);
boost::asio::awaitable<commands::Answer<std::optional<core::records::PendingQuestionGate>>>
session_pending_ask_user_command(App& app, PendingGateArgs args);

}  // namespace vorrel::session_manager::gates
