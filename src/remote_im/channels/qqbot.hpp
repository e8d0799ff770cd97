#pragma once
// The official QQ bot platform: app access tokens, the gateway connector (group, direct and guild
// messages addressed to the bot) and the proactive message sender.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::qqbot {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::qqbot";
inline constexpr std::int64_t kIntents = 1174405120;  // group and C2C, interactions, guild

// One token request; never cached.
std::expected<std::string, std::string> app_access_token(const std::string& app_id,
                                                         const std::string& app_secret);

std::optional<InboundMessage> parse_message_event(const ChannelInstance& instance,
                                                  const core::json::Json& d);

std::string identify_payload(const std::string& access_token);

std::expected<void, std::string> run_gateway(const ConnectorRun& run);

// A text with `reply_to` answers that message (a passive reply, with its own sequence number);
// one without is a proactive message.
outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message);

}  // namespace vorrel::remote_im::channels::qqbot
