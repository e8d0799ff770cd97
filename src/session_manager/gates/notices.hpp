#pragma once
// "session://permissions_invalidated": the front end learns that open permission, plan and
// question requests can no longer be answered (the agent went away, or the user stopped).
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/results/session.hpp"

namespace vorrel {
class App;
}

namespace vorrel::session_manager::control {

// {reason: "agent_exit", sessions: entries}; nothing is emitted for an empty list.
void emit_permissions_invalidated_agent_exit(App& app,
                                             std::vector<core::records::OpenGates> entries);
// {reason, sessions: entries} (the recycle form and the agent-exit form).
core::records::PermissionsInvalidated permissions_invalidated_sessions(
    std::string_view reason, std::vector<core::records::OpenGates> entries);
// {reason: "user_stop", gates: [{sessionId, rpcId}]}.
core::records::PermissionsInvalidated permissions_invalidated_user_stop(std::string_view session_id,
                                                                        std::uint64_t rpc_id);

}  // namespace vorrel::session_manager::control
