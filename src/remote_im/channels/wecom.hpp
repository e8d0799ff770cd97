#pragma once
// WeCom: the callback webhook's requests (path, signature or shared token, URL verification,
// the JSON message) and their fixed answers.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "remote_im/bridge.hpp"
#include "remote_im/channels/webhook_server.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::wecom {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::wecom";

// The raw value of the first `name=` piece of the query.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// "%XX" decoded ("+" stays), invalid UTF-8 replaced by U+FFFD.
std::string percent_decode(std::string_view raw);
// A matching shared-token header, or a lowercase SHA-1 signature over the sorted token,
// timestamp, nonce and payload with a timestamp within 300 s of `now`.
bool verify_callback(std::string_view callback_token, std::string_view timestamp,
                     std::string_view nonce, std::string_view payload,
                     const std::optional<std::string>& msg_signature,
                     const std::optional<std::string>& header_token, std::uint64_t now);
// The signature `verify_callback` expects.
std::string callback_signature(std::string_view token, std::string_view timestamp,
                               std::string_view nonce, std::string_view payload);

struct CallbackAnswer {
  core::net::HttpResponse response;
  std::optional<InboundMessage> message;
};
// One parsed request to its answer and its record. With `seen`, a message already delivered
// (the same signed nonce, or the same message id) is answered "success" without a record.
CallbackAnswer answer_callback(const ChannelInstance& instance, std::string_view callback_path,
                               std::string_view callback_token,
                               const core::net::HttpRequest& request, std::uint64_t now,
                               webhook::SeenIds* seen = nullptr);

struct WebhookSettings {
  std::uint16_t port = 8081;
  std::string callback_path = "/wecom/callback";
  std::string callback_token;
  bool allow_external = false;
};
// The "port" text (an unsigned 16-bit number), else the option's integer (its low 16 bits), else
// 8081; "allow_external" (or "allowExternal") only as a JSON true in the options.
WebhookSettings webhook_settings(const ChannelInstance& instance);
inline constexpr std::string_view kLoopbackNote = "wecom_webhook_loopback_needs_allow_external";

// One frame of the AI-bot websocket; none when it carries no text.
std::optional<InboundMessage> socket_message(const ChannelInstance& instance,
                                             std::string_view frame);

// The connector: "connect_mode" "webhook" serves the callback URL, anything else the AI-bot
// websocket.
std::expected<void, std::string> run_ws_or_webhook(ConnectorRun run);

inline constexpr std::size_t kMaxTextBytes = 2048;

// A group robot "webhook", else an application message after the corp token exchange.
// A text over `kMaxTextBytes` goes out as several messages, in order, from the first piece
// `progress` (when set) does not skip.
outbound::SendResult send_text(const std::map<std::string, std::string>& secrets,
                               const std::string& chat_id, const std::string& text,
                               outbound::PieceProgress* progress = nullptr);

}  // namespace vorrel::remote_im::channels::wecom
