#pragma once
// The agent's session updates turned into events, in the order the agent sent them. The update
// is the caller's to give: texts are moved out of it into the events.
#include <nlohmann/json.hpp>

#include "acp_client/activity.hpp"
#include "acp_client/event.hpp"

namespace vorrel::acp_client {

void handle_session_update(const EventSender& events, ActivityRecord& activity,
                           nlohmann::json& params);

}  // namespace vorrel::acp_client
