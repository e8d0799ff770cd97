#pragma once
// The agent's session updates turned into events, in the order the agent sent them. The update
// is the caller's to give: texts are moved out of it into the events.
#include <nlohmann/json.hpp>

#include "acp_client/activity.hpp"
#include "acp_client/event.hpp"
#include "acp_client/protocol/message.hpp"

namespace vorrel::acp_client {

void handle_session_update(const EventSender& events, ActivityRecord& activity,
                           nlohmann::json& params);
// A chunk read without its line's tree: the one event `handle_session_update` makes of its line.
void send_stream_chunk(const EventSender& events, ActivityRecord& activity,
                       protocol::StreamChunk& chunk);

}  // namespace vorrel::acp_client
