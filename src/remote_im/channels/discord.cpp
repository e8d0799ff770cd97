/*
 * Holds a Discord gateway connection for inbound messages and posts outbound text over HTTP. The
 * run opens one connection after another; each fetches the gateway address, opens the socket and
 * gives drive_socket two handlers that share the heartbeat timer, the identified flag and the last
 * sequence number. No heartbeat goes out until the hello payload has been answered with the
 * identify payload. Sending shares no state with the socket: the text is converted, cut into
 * pieces and posted in order.
 */
#include "remote_im/channels/discord.hpp"

#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/channels/gateway_socket.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::discord {

using core::json::Json;

namespace {

// 41.25 s, the period that stands when the hello payload names no usable "heartbeat_interval".
constexpr std::chrono::nanoseconds kFirstPeriod =
    std::chrono::seconds(41) + std::chrono::milliseconds(250);

// A whole number that fits a signed 64-bit integer.
std::optional<std::int64_t> whole_i64(const Json& value) {
  if (value.is_number_integer()) {
    // is_number_integer also holds for unsigned values, so one above INT64_MAX is refused here
    // before the conversion could turn it negative. A float such as 1.0 fails the outer test.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

// One connection: the gateway address, the socket, and the payloads until it ends.
std::expected<void, std::string> one_connection(const ConnectorRun& run, const std::string& token,
                                                const std::function<bool()>& stopped) {
  core::http::Request request{hosts::base("DISCORD") + "/api/v10/gateway", {}, "GET", {}};
  auto response = core::http::send(request, http_client(*run.shutdown));
  if (!response) return std::unexpected(response.error());
  auto body = core::json::parse(response->body);
  if (!body) return std::unexpected(body.error());
  if (!body->is_object() || !body->contains("url") || !(*body)["url"].is_string())
    return std::unexpected("no gateway url");
  const auto url = (*body)["url"].get<std::string>() + "/?v=10&encoding=json";

  auto socket = GatewaySocket::open(url, gateway_ws_options(), stopped);
  if (!socket) return std::unexpected("discord ws: " + socket.error());

  // The timer, flag and sequence are fresh for each connection and shared by reference between the
  // handlers, so a reconnect starts unidentified and with no sequence number.
  HeartbeatTimer timer(kFirstPeriod, HeartbeatTimer::Late::Delay);
  bool identified = false;
  std::optional<std::int64_t> sequence;
  SocketHandlers handlers;
  // In both handlers nullopt keeps the socket going, an empty success ends the connection cleanly,
  // and an error ends it as failed.
  handlers.on_tick = [&]() -> SocketVerdict {
    // The flag is tested first, so the timer is not asked for a beat before the identify payload
    // is out.
    if (!identified || !timer.take()) return std::nullopt;
    if (!(*socket)->send_text(heartbeat_payload(sequence)))
      return std::unexpected(std::string("hb send failed"));
    return std::nullopt;
  };
  handlers.on_text = [&](const std::string& text) -> SocketVerdict {
    auto parsed = core::json::parse(text);
    // Text that does not parse becomes an empty object, which the next line ignores, so one bad
    // payload does not end the connection.
    Json payload = parsed ? std::move(*parsed) : Json::object();
    if (!payload.is_object() || payload.empty()) return std::nullopt;
    // The sequence is taken before the op is examined, so events that are otherwise ignored still
    // move it on. A null or absent "s" leaves the last number in place for the next heartbeat.
    if (auto s = payload.find("s"); s != payload.end())
      if (auto value = whole_i64(*s)) sequence = value;
    const auto op_value = payload.find("op");
    if (op_value == payload.end()) return std::nullopt;
    const auto op = whole_i64(*op_value);
    if (!op) return std::nullopt;
    switch (*op) {
      case 0: {
        const auto t = payload.find("t");
        if (t == payload.end() || !t->is_string() || *t != "MESSAGE_CREATE") return std::nullopt;
        const auto d = payload.find("d");
        if (auto message =
                parse_message_create(run.instance, d == payload.end() ? Json::object() : *d))
          deliver(run, std::move(*message));
        return std::nullopt;
      }
      // Op 7 asks for a reconnect and ends this connection without an error; op 9, an invalid
      // session, ends it with one.
      case 7:
        return std::expected<void, std::string>{};
      case 9:
        return std::unexpected(std::string("discord invalid session"));
      case 10: {
        // Only a positive unsigned interval arms the timer: 45000 sets a period of 45 s, while a
        // zero, negative or missing one leaves the first period in force.
        const Json pointer_d = payload.value("d", Json());
        if (pointer_d.is_object())
          if (auto interval = pointer_d.find("heartbeat_interval");
              interval != pointer_d.end() && interval->is_number_unsigned() &&
              interval->get<std::uint64_t>() > 0)
            timer.arm(std::chrono::milliseconds(interval->get<std::uint64_t>()));
        if (auto sent = (*socket)->send_text(identify_payload(token)); !sent)
          return std::unexpected(sent.error());
        // Set only after the send succeeded, because this flag is what lets heartbeats start.
        identified = true;
        return std::nullopt;
      }
      default:
        return std::nullopt;
    }
  };
  // Reported once the socket is open, before any payload has been read or the identify sent.
  report_connected(run);
  return drive_socket(**socket, stopped, handlers);
}

Json message_body(std::string content) {
  // The bridge relays what the agent and the chat's people wrote: an "@everyone", "@here" or a
  // user or role mention in it stays text and pings nobody.
  return Json{{"content", std::move(content)}, {"allowed_mentions", {{"parse", Json::array()}}}};
}

}  // namespace

// Messages from bots are skipped, which keeps the bot's own posts from coming back as input.
// Missing, non-string or empty content also gives no message, while a missing id or channel id
// only becomes an empty string.
std::optional<InboundMessage> parse_message_create(const ChannelInstance& instance, const Json& d) {
  if (!d.is_object()) return std::nullopt;
  if (auto author = d.find("author"); author != d.end() && author->is_object())
    if (auto bot = author->find("bot");
        bot != author->end() && bot->is_boolean() && bot->get<bool>())
      return std::nullopt;
  const auto content = d.find("content");
  if (content == d.end() || !content->is_string() || content->get<std::string>().empty())
    return std::nullopt;
  InboundMessage message;
  message.channel = instance.channel;
  message.instance_id = instance.id;
  message.message_id = text_member(d, "id").value_or("");
  message.chat_id = text_member(d, "channel_id").value_or("");
  // A "guild_id" string marks a server channel, hence "group"; without one the message is private
  // and counts as mentioned.
  const auto guild = d.find("guild_id");
  message.chat_type = guild != d.end() && guild->is_string() ? "group" : "p2p";
  // With a JSON pointer and a default, value() gives null when the author or its id is missing,
  // rather than throwing.
  const auto author_id = d.value(Json::json_pointer("/author/id"), Json());
  message.sender_id = author_id.is_string() ? author_id.get<std::string>() : std::string();
  message.text = content->get<std::string>();
  if (message.chat_type == "p2p") {
    message.mentioned = true;
  } else {
    const auto mentions = d.find("mentions");
    // Either sign is enough, whoever is named: an entry in "mentions", or "<@" anywhere in the
    // text, as in "<@1> hi".
    message.mentioned = (mentions != d.end() && mentions->is_array() && !mentions->empty()) ||
                        message.text.find("<@") != std::string::npos;
  }
  return message;
}

// Sent once in answer to each hello payload; its intents tell the gateway which groups of events
// to send.
std::string identify_payload(const std::string& token) {
  return core::json::compact(Json{
      {"op", 2},
      {"d",
       {{"token", token},
        {"intents", kIntents},
        {"properties", {{"os", "macos"}, {"browser", "vorrel-app"}, {"device", "vorrel-app"}}}}}});
}

// "d" is null until a sequence number has been seen, then the last one, for example 42.
std::string heartbeat_payload(std::optional<std::int64_t> sequence) {
  return core::json::compact(Json{{"op", 1}, {"d", core::json::or_null<Json>(sequence)}});
}

// A missing token is the only error returned here. Failed connections are left to the reconnect
// loop, and the run returns success once that loop ends.
std::expected<void, std::string> run_gateway(const ConnectorRun& run) {
  auto token = secret_or_option(run.instance.secrets, run.instance.options, "bot_token");
  if (!token) token = secret_or_option(run.instance.secrets, run.instance.options, "token");
  if (!token) return std::unexpected(std::string("missing bot_token"));
  log_info(kLogTarget, run, "discord gateway starting");
  const auto stopped = [&run] { return stop_requested(run); };
  gateway_reconnect_loop(run, kLogTarget,
                         "discord: ", [&] { return one_connection(run, *token, stopped); });
  return {};
}

// Measures in characters rather than bytes, so text in multi-byte scripts is not cut earlier than
// the limit needs.
std::vector<std::string> content_pieces(std::string_view text) {
  return outbound::text_pieces(text, kMaxContentChars, outbound::Measure::Characters);
}

outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message) {
  const auto token = exact_secret(instance.secrets, {"bot_token", "token"});
  if (!token) return std::unexpected(std::string("missing bot_token"));
  // Method, address and headers are set up once; the callback below replaces only the body for
  // each piece.
  core::http::Request request;
  request.method = "POST";
  request.url =
      hosts::base("DISCORD") + "/api/v10/channels/" + path_segment(message.chat_id) + "/messages";
  request.headers = {{"Authorization", "Bot " + *token, true},
                     {"Content-Type", "application/json", false}};
  // A message holds at most 2000 characters: a longer text goes out as several, in order, so
  // that nothing past the limit is lost.
  const auto pieces = content_pieces(markup::for_channel("discord", message.text));
  return outbound::send_pieces(
      pieces, message.progress, [&](const std::string& piece) -> outbound::SendResult {
        request.body = core::json::compact(message_body(piece));
        auto response = core::http::send(request, http_client());
        // A request that got no answer is reported through failure_text together with the secrets;
        // an answer outside 200 to 299 is reported by its status alone.
        if (!response) return std::unexpected(failure_text(response.error(), instance.secrets));
        if (response->status < 200 || response->status > 299)
          return std::unexpected("discord send: " + response->status_text());
        return {};
      });
}

}  // namespace vorrel::remote_im::channels::discord
