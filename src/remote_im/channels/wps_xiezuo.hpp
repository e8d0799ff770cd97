#pragma once
// WPS Xiezuo: messages through the open platform after a client-credentials token exchange.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "remote_im/bridge.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::wps_xiezuo {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::wps_xiezuo";

// One text frame of the platform's sockets; none when it carries no text.
std::optional<InboundMessage> socket_message(const ChannelInstance& instance,
                                             std::string_view frame);
// The connector: a fresh token, then the bot socket or the collaboration socket; with neither,
// a token check every 60 s until the stop.
std::expected<void, std::string> run_ws(ConnectorRun run);

// A message refused by its status: "wps send: " and the status.
outbound::SendResult send_text(const std::map<std::string, std::string>& secrets,
                               const std::string& chat_id, const std::string& text);

}  // namespace vorrel::remote_im::channels::wps_xiezuo
