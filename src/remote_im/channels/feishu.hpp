#pragma once
// Feishu and Lark: the open-platform host of an instance, what one event payload of the long
// connection means for the engine, its multi-part payloads, and the rendering of replies.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"
#include "remote_im/pb_frame.hpp"

namespace vorrel::remote_im {
class InboundQueue;
namespace channels {
struct ConnectorRun;
}
}  // namespace vorrel::remote_im

namespace vorrel::remote_im::channels::feishu {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::feishu";

// The open-platform host (no scheme): the "domain" option, else the Lark or Feishu host.
std::string api_base(std::string_view channel, const core::json::Json& options);
// The "service_id" query parameter of the long-connection URL.
std::optional<std::int32_t> service_id_from_url(std::string_view url);

// The raw message text of a chat message (attachments named, before mentions are removed).
std::string message_text(std::string_view message_type, const core::json::Json& content);
std::optional<InboundMessage> card_action_message(const ChannelInstance& instance,
                                                  const core::json::Json& payload);
std::optional<InboundMessage> chat_message(const ChannelInstance& instance,
                                           const core::json::Json& payload);
// Logs and queues what one complete payload means; anything else is dropped.
void deliver_event(const ChannelInstance& instance, std::string_view payload,
                   InboundQueue& inbound);
// The body of the acknowledgement of an event frame (a toast for a card press).
std::string ack_body(const std::optional<std::string>& complete_payload);

// The parts of multi-part payloads of one connection. A declared count above `kMaxParts` is
// acknowledged and dropped; at most `kMaxPending` messages wait (the oldest goes first); a
// joined payload above `kMaxJoined` bytes is dropped.
class PendingParts {
 public:
  static constexpr std::size_t kMaxParts = 64;
  static constexpr std::size_t kMaxPending = 32;
  static constexpr std::size_t kMaxJoined = 8u << 20;
  // The complete payload once every part of `message_id` is in.
  std::optional<std::string> add(const std::string& message_id, std::size_t sum, std::size_t seq,
                                 std::string payload);
  std::size_t pending() const { return entries_.size(); }

 private:
  struct Entry {
    std::vector<std::optional<std::string>> parts;
    std::size_t bytes = 0;
  };
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;
};

// What the endpoint request answers for one long connection.
struct Endpoint {
  std::string url;
  std::int32_t service_id = 0;
  std::chrono::milliseconds ping_interval{120'000};
};
// Reads the endpoint response: "feishu endpoint code=N: msg" unless "code" is 0, "missing WS URL"
// without a text URL; the ping interval is given in seconds.
std::expected<Endpoint, std::string> read_endpoint(const core::json::Json& response);
// The period of the ping timer: the interval, at least 10 s.
std::chrono::milliseconds ping_period(std::chrono::milliseconds interval);

// The ping frame of a connection.
std::string ping_frame(std::int32_t service_id);
// What one received frame asks of the connection: the acknowledgement to send (encoded) and the
// payload to deliver once complete. Only data frames of type "event" get either.
struct FrameOutcome {
  std::optional<std::string> ack;
  std::optional<std::string> payload;
};
FrameOutcome handle_frame(const pb_frame::PbFrame& frame, std::int32_t service_id,
                          PendingParts& pending);

// One long connection from the endpoint request to its end: success when it ended or the stop
// came, else the failure's text.
std::expected<void, std::string> run_connection(const ConnectorRun& run, const std::string& app_id,
                                                const std::string& app_secret,
                                                const std::string& host);
// The connector of "feishu" and "lark": one connection after another (2 s, 4 s, ... at most 60 s
// apart) until the stop; "missing app_id"/"missing app_secret", or the failure found with the
// stop.
std::expected<void, std::string> run_ws(const ConnectorRun& run);

struct RenderedReply {
  std::string msg_type;  // "text", "interactive" or "post"
  std::string content;   // the content object as compact JSON text
};
RenderedReply render_reply(std::string_view text);
// "open_id", "app_id" or "chat_id" by the start of the receive id.
std::string receive_id_type(std::string_view receive_id);

// One tenant token request with the instance's "app_id" and "app_secret".
std::expected<std::string, std::string> tenant_access_token(
    std::string_view channel, const std::map<std::string, std::string>& secrets,
    const core::json::Json& options);
// Renders and sends one reply (an answer to `reply_to` when given), a refused card again as text.
outbound::SendResult send_message(const OutboundInstance& instance, const std::string& receive_id,
                                  const std::string& text,
                                  const std::optional<std::string>& reply_to);
// An interactive card (the card JSON as it stands), and the replacement of a sent card.
outbound::SendResult send_card(const OutboundInstance& instance, const outbound::CardMessage& card);
outbound::SendResult edit_card(const OutboundInstance& instance, const std::string& message_id,
                               const outbound::CardMessage& card);

}  // namespace vorrel::remote_im::channels::feishu
