#pragma once
// The agent's session updates turned into events, in the order the agent sent them. The update
// is the caller's to give: texts are moved out of it into the events.
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "acp_client/activity.hpp"
#include "acp_client/event.hpp"
#include "acp_client/protocol/agent_records.hpp"
#include "acp_client/protocol/message.hpp"

namespace vorrel::acp_client {

// The update's events, sent; the update's texts are moved into them.
void send_session_update(const EventSender& events, ActivityRecord& activity,
                         protocol::SessionUpdate&& update);
// The same for a session update's params, read first (`protocol::read_session_update`).
void handle_session_update(const EventSender& events, ActivityRecord& activity,
                           nlohmann::json& params);
// Chunks read without their lines' trees, in order: for each, the one event
// `handle_session_update` makes of its line. The texts are taken; `room` is where the events wait
// to be sent together (left empty, its room kept for the next call).
void send_stream_chunks(const EventSender& events, ActivityRecord& activity,
                        std::span<protocol::StreamChunk> chunks, std::vector<AgentEvent>& room);

}  // namespace vorrel::acp_client
