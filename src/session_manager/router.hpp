#pragma once
// Live event routing: each agent process's events, one at a time and in arrival order, to the
// session they belong to (the live one, a background one, or none), as record changes and
// coarse front-end events ("session://stream" deltas coalesced over 40 ms or 600 bytes).
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "acp_client/event.hpp"
#include "session_manager/turn.hpp"

namespace vorrel::session_manager {

class SendRoad;

namespace events {

inline constexpr std::chrono::milliseconds kStreamFlushAge{40};
inline constexpr std::size_t kStreamFlushBytes = 599;

std::string_view event_kind_name(const acp_client::AgentEvent& event);

boost::asio::awaitable<void> route_live_event(std::shared_ptr<SendRoad> road, App& app,
                                              std::string route_key, acp_client::AgentEvent event);
// The event task of one agent process: routes until the channel closes.
boost::asio::awaitable<void> run_event_pump(std::shared_ptr<SendRoad> road, App& app,
                                            std::string route_key,
                                            acp_client::EventReceiver receiver);

void ensure_streaming_message_id(SessionRecord& record, const TurnScratch& scratch, bool is_thought,
                                 const std::optional<std::string>& incoming);
// True when the text was buffered (not emitted yet).
bool coalesce_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app, bool is_thought,
                           const std::string& message_id, const std::string& text,
                           const std::string& phase, bool done);

}  // namespace events

}  // namespace vorrel::session_manager
