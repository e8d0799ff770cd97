#pragma once
// Slack: the Socket Mode connector (envelopes acknowledged before their message is handled; a
// token test every two minutes when there is no app-level token) and the Web API sender.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::slack {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::slack";

// What one Socket Mode envelope asks for.
struct Envelope {
  bool disconnect = false;
  std::optional<std::string> ack;  // the acknowledgement to send first
  std::optional<InboundMessage> message;
};
Envelope read_envelope(const ChannelInstance& instance, const std::string& text);

std::expected<void, std::string> run_socket_mode(const ConnectorRun& run);

outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message);

}  // namespace vorrel::remote_im::channels::slack
