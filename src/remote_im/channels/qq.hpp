#pragma once
// QQ through a OneBot v11 implementation: the forward WebSocket connector (group and private
// message events) and the HTTP API sender, which answers a chat the way it was last seen.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::qq {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::qq";

std::optional<InboundMessage> parse_onebot_event(const ChannelInstance& instance,
                                                 const core::json::Json& event);

// The configured address with the token as "access_token" (unencoded) when there is one.
std::string connection_address(const std::string& url, const std::string& token);

std::expected<void, std::string> run_onebot_ws(const ConnectorRun& run);

// Group chats seen by the connector get "send_group_msg", private ones "send_private_msg";
// a chat not seen since the start tries both, group first, with the id in both fields.
outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message);

}  // namespace vorrel::remote_im::channels::qq
