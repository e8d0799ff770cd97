#pragma once
// DingTalk: the stream gateway's frames, the session webhooks robot messages carry (kept per
// conversation), and replies posted to them.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::dingtalk {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::dingtalk";

// The connector: a stream connection after another (2 s to 60 s apart) until the stop.
std::expected<void, std::string> run_stream(ConnectorRun run);
// One connection from the open request to the end of its socket.
std::expected<void, std::string> stream_session(const ConnectorRun& run,
                                                const std::string& client_id,
                                                const std::string& client_secret);

// The socket URL: the endpoint with "?ticket=" or "&ticket=" and the ticket when there is one.
std::string socket_url(const std::string& endpoint, const core::json::Json& ticket);

// What one text frame asks of the connector.
struct FrameReading {
  std::optional<std::string> system_reply;  // a SYSTEM or ping frame: this text goes back
  std::optional<InboundMessage> message;    // a robot message or a card press
  std::optional<std::string> session_webhook;
};
FrameReading read_frame(const ChannelInstance& instance, std::string_view frame_text);
inline constexpr std::string_view kCallbackAck = R"({"code":200})";

// Only an https URL on the DingTalk webhook host (or a subdomain of it) is kept or posted to.
bool webhook_allowed(std::string_view url);

// <data root>/remote/dingtalk-webhooks/<instance id>.json
std::filesystem::path webhook_store_path(const std::string& instance_id);
void record_session_webhook(const std::string& instance_id, const std::string& chat_id,
                            const std::string& url);
std::optional<std::string> session_webhook(const std::string& instance_id,
                                           const std::string& chat_id);

// The URL a reply to `chat_id` goes to: the conversation's session webhook, else the "webhook"
// (or "robot_webhook") secret.
std::optional<std::string> reply_url(const std::map<std::string, std::string>& secrets,
                                     const std::string& chat_id);
// One text reply; without any URL: "dingtalk: no sessionWebhook or webhook for chat <chat>".
outbound::SendResult send_reply(const std::map<std::string, std::string>& secrets,
                                const std::string& chat_id, const std::string& text);
// The card as an actionCard; a refused card goes again as its text through `send_reply`.
outbound::SendResult send_card(const OutboundInstance& instance, const outbound::CardMessage& card);

}  // namespace vorrel::remote_im::channels::dingtalk
