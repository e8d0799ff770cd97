#pragma once
// "session://permissions_invalidated": the front end learns that open permission, plan and
// question requests can no longer be answered (the agent went away, or the user stopped).
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel {
class App;
}

namespace vorrel::session_manager::control {

inline constexpr std::string_view kPermissionsInvalidatedEvent =
    "session://permissions_invalidated";

// {reason: "agent_exit", sessions: entries}; nothing is emitted for an empty list.
void emit_permissions_invalidated_agent_exit(App& app, const std::vector<nlohmann::json>& entries);
// {reason, sessions: entries} (the recycle form and the agent-exit form).
nlohmann::json permissions_invalidated_sessions(std::string_view reason,
                                                const std::vector<nlohmann::json>& entries);
// {reason: "user_stop", gates: [{sessionId, rpcId}]}.
nlohmann::json permissions_invalidated_user_stop(std::string_view session_id, std::uint64_t rpc_id);

}  // namespace vorrel::session_manager::control
