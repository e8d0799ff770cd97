/*
 * Keeps a Slack bot connected and posts its texts. run_socket_mode picks the way by the tokens it
 * finds: with an app-level token it repeats socket_session, without one it stays in health_checks.
 * A session asks the Web API for a socket address, opens it and passes each frame to
 * read_envelope, which decides but does no I/O; the session's handler then acts on the result.
 * send_text stands apart from the connection and takes its token from the outbound instance's
 * secrets.
 */
#include "remote_im/channels/slack.hpp"

#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "remote_im/channels/gateway_socket.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::slack {

using core::json::Json;

namespace {

constexpr std::chrono::seconds kHealthPeriod{120};

// The order of the keys decides before the place of storage: an option named bot_token wins over a
// secret named token.
std::optional<std::string> setting(const ChannelInstance& instance,
                                   std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto value = secret_or_option(instance.secrets, instance.options, key)) return value;
  return std::nullopt;
}

// The path must begin with a slash, as it is appended to the host base as it is. The true marks
// the token header like auth_header does.
core::http::Request web_api(const std::string& method, const std::string& path,
                            const std::string& token) {
  core::http::Request request{hosts::base("SLACK") + path, {}, method, {}};
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  return request;
}

// Asks for a new socket address for every connection, as Slack hands out short-lived ones. An
// empty result means the session ended in order; an error carries the text for the log.
std::expected<void, std::string> socket_session(const std::string& app_token,
                                                const ConnectorRun& run,
                                                const std::function<bool()>& stopped) {
  auto request = web_api("POST", "/api/apps.connections.open", app_token);
  auto response = core::http::send(request, http_client(*run.shutdown));
  if (!response) return std::unexpected(response.error());
  auto body = core::json::parse(response->body);
  if (!body) return std::unexpected(body.error());
  // Slack reports a refusal in the body, usually with HTTP status 200, so the ok member decides
  // here and the status is not looked at.
  if (!body->is_object() || body->value("ok", Json()) != Json(true)) {
    const auto error = body->is_object() ? body->value("error", Json()) : Json();
    return std::unexpected("apps.connections.open: " +
                           (error.is_string() ? error.get<std::string>() : std::string("fail")));
  }
  const auto url = body->value("url", Json());
  if (!url.is_string()) return std::unexpected(std::string("no socket url"));
  auto socket = GatewaySocket::open(url.get<std::string>(), gateway_ws_options(), stopped);
  if (!socket) return std::unexpected("slack ws: " + socket.error());
  SocketHandlers handlers;
  // A verdict with a value ends the session, here without an error when Slack asks for a
  // disconnect; nullopt goes on reading.
  handlers.on_text = [&](const std::string& text) -> SocketVerdict {
    auto envelope = read_envelope(run.instance, text);
    if (envelope.disconnect) return std::expected<void, std::string>{};
    // The acknowledgement cannot wait for deliver, which blocks while the queue is full: Slack
    // sends an envelope again when its acknowledgement is late.
    if (envelope.ack) (void)(*socket)->send_text(*envelope.ack);
    if (envelope.message) deliver(run, std::move(*envelope.message));
    return std::nullopt;
  };
  report_connected(run);
  return drive_socket(**socket, stopped, handlers);
}

// Without an app-level token: a token test at start and every two minutes, answers unread.
std::expected<void, std::string> health_checks(const ConnectorRun& run,
                                               const std::string& bot_token) {
  while (!stop_requested(run)) {
    (void)core::http::send(web_api("GET", "/api/auth.test", bot_token), http_client(*run.shutdown));
    if (!wait_unless_stopped(*run.shutdown, kHealthPeriod)) break;
  }
  return {};
}

}  // namespace

// A frame that is not a JSON object is treated as an empty one and gives an envelope with nothing
// to do, as does the hello frame.
Envelope read_envelope(const ChannelInstance& instance, const std::string& text) {
  Envelope envelope;
  auto parsed = core::json::parse(text);
  const Json frame = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
  const auto type = text_member(frame, "type").value_or("");
  if (type == "disconnect") {
    envelope.disconnect = true;
    return envelope;
  }
  if (type != "events_api") return envelope;
  // Set before the event is looked at, so that an event ignored further down is still acknowledged
  // and not sent again.
  if (auto id = frame.find("envelope_id"); id != frame.end() && id->is_string())
    envelope.ack = core::json::compact(Json{{"envelope_id", *id}});
  const Json payload = frame.value("payload", Json::object());
  const Json event = payload.is_object() ? payload.value("event", Json()) : Json();
  // Posts with a bot_id are skipped, the bot's own among them, or the bot could end up answering
  // itself. A subtype marks edits, deletions, joins and the like, which are not new user texts.
  if (!event.is_object() || text_member(event, "type").value_or("") != "message" ||
      event.contains("bot_id") || event.contains("subtype"))
    return envelope;
  const auto text_value = text_member(event, "text").value_or("");
  if (text_value.empty()) return envelope;
  InboundMessage message;
  message.channel = instance.channel;
  message.instance_id = instance.id;
  message.message_id = text_member(event, "ts").value_or("");
  message.chat_id = text_member(event, "channel").value_or("");
  // Everything but im is a group, including multi-person chats and a missing type.
  message.chat_type = text_member(event, "channel_type").value_or("") == "im" ? "p2p" : "group";
  message.sender_id = text_member(event, "user").value_or("");
  message.text = text_value;
  // Slack writes a mention into the text as <@U123>, so the opening characters are enough to find
  // one. A direct message needs no mention.
  message.mentioned = message.chat_type == "p2p" || message.text.find("<@") != std::string::npos;
  envelope.message = std::move(message);
  return envelope;
}

// Returns an error only for a missing bot token, which is required even though the socket itself
// is opened with the app token.
std::expected<void, std::string> run_socket_mode(const ConnectorRun& run) {
  const auto bot_token = setting(run.instance, {"bot_token", "token"});
  if (!bot_token) return std::unexpected(std::string("missing bot_token"));
  const auto app_token = setting(run.instance, {"app_token", "app_level_token"});
  if (!app_token) {
    log_warn(kLogTarget, run,
             "slack: no app_token — Socket Mode disabled; only credential health checks");
    return health_checks(run, *bot_token);
  }
  log_info(kLogTarget, run, "slack socket mode starting");
  const auto stopped = [&run] { return stop_requested(run); };
  gateway_reconnect_loop(
      run, kLogTarget, "slack socket: ", [&] { return socket_session(*app_token, run, stopped); });
  return {};
}

outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message) {
  const auto token = exact_secret(instance.secrets, {"bot_token", "token"});
  if (!token) return std::unexpected(std::string("missing bot_token"));
  auto request = web_api("POST", "/api/chat.postMessage", *token);
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = core::json::compact(
      Json{{"channel", message.chat_id}, {"text", markup::for_channel("slack", message.text)}});
  auto response = core::http::send(request, http_client());
  // The transport error is masked here because this path has no connector run whose log functions
  // would do it.
  if (!response) return std::unexpected(failure_text(response.error(), instance.secrets));
  auto body = core::json::parse(response->body);
  if (!body) return std::unexpected(body.error());
  // Only ok being true counts as sent. A body with ok false and error channel_not_found gives
  // "slack post: channel_not_found".
  if (body->is_object() && body->value("ok", Json()) == Json(true)) return {};
  const auto error = body->is_object() ? body->value("error", Json()) : Json();
  return std::unexpected("slack post: " +
                         (error.is_string() ? error.get<std::string>() : std::string("fail")));
}

}  // namespace vorrel::remote_im::channels::slack
