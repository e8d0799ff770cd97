#pragma once
// Stop: ends what a session is doing right now (a connect still running, or a turn that streams
// or waits at a gate). The record is reset, the agent's open requests answered "cancelled" and its
// turn cancelled are handed to its writer under the same lock (nothing sent after the stop comes
// before them), and the state is emitted before those writes are waited for, so the interface
// settles even when the agent no longer answers.
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "session_manager/gates/answers.hpp"

namespace vorrel::session_manager::turn {

// What the reset took out of the record.
struct StopReset {
  std::optional<std::uint64_t> plan_rpc_id, ask_user_rpc_id, permission_rpc_id;
  // Requests the agent asked before the one the gate shows, still unanswered (tools run side by
  // side each ask): the stop answers them cancelled too.
  std::vector<std::uint64_t> earlier_permission_rpc_ids;
  // The same for questions and plan reviews asked before the gate's, oldest first.
  std::vector<std::uint64_t> earlier_ask_user_rpc_ids, earlier_plan_rpc_ids;
  std::optional<std::string> agent_session_id;
  AgentHandle agent;  // the record keeps its own reference
  bool turn_in_progress = false;
};

// Under the session's lock: takes the three gate ids, clears the open permission request, books
// a turn in progress as cancelled through `book_cancelled`, brings a streaming or waiting turn
// back to ready and clears the per-turn fields (the turn's scratch state included).
StopReset reset_turn_for_stop(gates::GateRecord& gate,
                              const std::function<void(gates::GateRecord&)>& book_cancelled = {});

struct StopArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &StopArgs::mgr),
                      commands::arg("sessionId", &StopArgs::session_id)};
  }
};

// The session's state payload after the stop, or "no active session".
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> stop(
    App& app, const gates::GateSessions& sessions, std::optional<std::string> session_id);
// The command body: over the send road when the application manages one.
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> session_stop_command(
    App& app, StopArgs args);

}  // namespace vorrel::session_manager::turn
