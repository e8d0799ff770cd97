#pragma once
// Discord: the gateway connector (hello, identify, heartbeats with the last sequence, guild and
// direct messages written by people) and the message sender of the REST API.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::discord {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::discord";
inline constexpr std::int64_t kIntents = 33280;  // guild messages, message content
inline constexpr std::size_t kMaxContentChars = 2000;

// A person's message of a "MESSAGE_CREATE" dispatch; nothing for bots and empty contents.
std::optional<InboundMessage> parse_message_create(const ChannelInstance& instance,
                                                   const core::json::Json& d);

std::string identify_payload(const std::string& token);
std::string heartbeat_payload(std::optional<std::int64_t> sequence);

// Runs until the shutdown; an error only for a missing token.
std::expected<void, std::string> run_gateway(const ConnectorRun& run);

// The text in pieces of at most `kMaxContentChars` characters that join to give it back (a cut
// never splits a character and prefers a line break); the empty text is one empty piece.
std::vector<std::string> content_pieces(std::string_view text);

// Sends a text longer than one message allows as consecutive messages; the first refused one
// ends the call with its failure.
outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message);

}  // namespace vorrel::remote_im::channels::discord
