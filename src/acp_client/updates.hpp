#pragma once
// The agent's session updates turned into events, in the order the agent sent them.
#include <nlohmann/json.hpp>

#include "acp_client/activity.hpp"
#include "acp_client/event.hpp"

namespace vorrel::acp_client {

void handle_session_update(const EventSender& events, ActivityRecord& activity,
                           const nlohmann::json& params);

}  // namespace vorrel::acp_client
