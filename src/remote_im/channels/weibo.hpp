#pragma once
// Weibo: the chat socket that delivers direct messages, and the direct-message sender.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::weibo {

inline constexpr std::string_view kTarget = "vorrel_app_lib::remote_im::channels::weibo";

// The socket address: `ws_url` (default: the Weibo chat endpoint) with the token appended.
std::string socket_url(const std::string& ws_url, const std::string& token);
// The record of one text frame, or nothing when it carries no message text.
std::optional<InboundMessage> frame_record(const ConnectorRun& run, std::string_view frame);

// The connector: the socket, reconnected after 2, 4, … 60 s, until the stop.
std::expected<void, std::string> run_ws(ConnectorRun run);

outbound::Sender sender();

}  // namespace vorrel::remote_im::channels::weibo
