#pragma once
// Leaving the live slot on the user's request, and connecting the live session again.
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "session_manager/connect/road.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager {

inline constexpr std::chrono::seconds kDisconnectLockLimit{90};

// For a change the session's agent process cannot take (its project folder, its JSON schema):
// disconnects, then ends the process the pool kept for the session (unless another session
// shares it), or notes that a background one ends once its turn is over, so that the next
// connect spawns a new one.
boost::asio::awaitable<StateResult> disconnect_for_respawn(App& app, SessionManager& manager,
                                                           std::string reason);

// After a session was deleted: its record leaves the live slot, the background sessions and the
// parked agents, and the agent processes that only it used end, as do those that a connect still
// under way started for it (in a task of their own). A cleared live slot is announced with
// "session://state". True when a record was taken out.
boost::asio::awaitable<bool> forget_deleted_session(App& app,
                                                    std::shared_ptr<SessionManager> manager,
                                                    std::string session_id);

// Connects the live session once more (its id and project folder; a new chat when none is
// live) through the connect queue; answers the connected session's state or the connect error.
boost::asio::awaitable<StateResult> reattach(App& app, std::shared_ptr<SessionManager> manager);

}  // namespace vorrel::session_manager
