#pragma once
// LINE: the webhook listener LINE calls with the bot's events (signed with the channel secret),
// and the push sender for replies.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/channels/webhook_server.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::line {

inline constexpr std::string_view kTarget = "vorrel_app_lib::remote_im::channels::line";
inline constexpr std::string_view kDefaultPath = "/line/callback";
inline constexpr std::uint16_t kDefaultPort = 8081;
// "port" as a text (an unsigned 16-bit number, one "+" allowed), else the options' integer
// "port" modulo 65536, else 8081.
std::uint16_t listen_port(const std::map<std::string, std::string>& secrets,
                          const core::json::Json& options);
// The options' boolean "allow_external", else "allowExternal"; false otherwise.
bool allow_external(const core::json::Json& options);

// HMAC-SHA256 of the body under the secret, Base64, compared in constant time with the trimmed
// signature.
bool verify_signature(std::string_view secret, std::string_view body,
                      const std::optional<std::string>& signature);

// The records of a signed body's text message events, in order. An event already delivered
// (by its webhook event id) or stamped outside the replay window is skipped.
std::vector<InboundMessage> text_events(const ConnectorRun& run, std::string_view body,
                                        webhook::SeenIds& seen);

// The listener: 127.0.0.1 (0.0.0.0 when external access is allowed) until the stop.
std::expected<void, std::string> run_webhook_server(ConnectorRun run);

outbound::Sender sender();

}  // namespace vorrel::remote_im::channels::line
