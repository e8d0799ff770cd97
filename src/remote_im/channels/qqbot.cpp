#include "remote_im/channels/qqbot.hpp"

#include <deque>
#include <map>
#include <mutex>

#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "remote_im/channels/gateway_socket.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::qqbot {

using core::json::Json;

namespace {

constexpr std::chrono::nanoseconds kFirstPeriod =
    std::chrono::seconds(41) + std::chrono::milliseconds(250);

std::expected<std::string, std::string> token_request(const std::string& app_id,
                                                      const std::string& app_secret,
                                                      const core::http::Options& options) {
  core::http::Request request{
      hosts::base("QQBOT_TOKEN") + "/app/getAppAccessToken",
      {},
      "POST",
      core::json::compact(Json{{"appId", app_id}, {"clientSecret", app_secret}})};
  request.headers.push_back({"Content-Type", "application/json", false});
  auto response = core::http::send(request, options);
  if (!response) return std::unexpected(response.error());
  auto body = core::json::parse(response->body);
  if (!body) return std::unexpected(body.error());
  if (body->is_object())
    if (auto token = body->find("access_token"); token != body->end() && token->is_string())
      return token->get<std::string>();
  return std::unexpected("qqbot token: " + core::json::compact(*body));
}

// The platform takes a message naming the user's message ("msg_id") as a passive reply, which it
// allows where an unprompted message is limited or refused; each reply to the same message needs
// its own "msg_seq", or the platform drops it as a duplicate. The most recent messages are
// remembered: the platform takes replies only within minutes of the message.
std::int64_t next_reply_seq(const std::string& msg_id) {
  constexpr std::size_t kRemembered = 1024;
  static std::mutex mutex;
  static std::map<std::string, std::int64_t> seqs;
  static std::deque<std::string> order;
  std::lock_guard lock(mutex);
  auto [at, added] = seqs.try_emplace(msg_id, 0);
  if (added) {
    order.push_back(msg_id);
    if (order.size() > kRemembered) {
      seqs.erase(order.front());
      order.pop_front();
    }
  }
  return ++at->second;
}

core::http::Request api_request(const std::string& method, const std::string& path,
                                const std::string& access_token) {
  core::http::Request request{hosts::base("QQBOT_API") + path, {}, method, {}};
  request.headers.push_back({"Authorization", "QQBot " + access_token, true});
  return request;
}

std::expected<void, std::string> one_connection(const ConnectorRun& run, const std::string& app_id,
                                                const std::string& app_secret,
                                                const std::function<bool()>& stopped) {
  const auto options = http_client(*run.shutdown);
  auto token = token_request(app_id, app_secret, options);
  if (!token) return std::unexpected(token.error());
  auto response = core::http::send(api_request("GET", "/gateway", *token), options);
  if (!response) return std::unexpected(response.error());
  auto body = core::json::parse(response->body);
  if (!body) return std::unexpected(body.error());
  const auto url = body->is_object() ? body->value("url", Json()) : Json();
  if (!url.is_string()) return std::unexpected(std::string("qqbot: no gateway url"));

  auto socket = GatewaySocket::open(url.get<std::string>(), gateway_ws_options(), stopped);
  if (!socket) return std::unexpected("qqbot ws: " + socket.error());
  HeartbeatTimer timer(kFirstPeriod, HeartbeatTimer::Late::CatchUp);
  SocketHandlers handlers;
  handlers.on_tick = [&]() -> SocketVerdict {
    if (timer.take()) (void)(*socket)->send_text(R"({"op":1,"d":null})");
    return std::nullopt;
  };
  handlers.on_text = [&](const std::string& text) -> SocketVerdict {
    auto parsed = core::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto op = parsed->value("op", Json());
    if (!op.is_number_unsigned()) return std::nullopt;
    switch (op.get<std::uint64_t>()) {
      case 0: {
        if (text_member(*parsed, "t").value_or("").find("MESSAGE") == std::string::npos)
          return std::nullopt;
        if (auto message = parse_message_event(run.instance, parsed->value("d", Json::object())))
          deliver(run, std::move(*message));
        return std::nullopt;
      }
      case 7:
      case 9:
        return std::expected<void, std::string>{};
      case 10: {
        const auto interval = parsed->value(Json::json_pointer("/d/heartbeat_interval"), Json());
        if (interval.is_number_unsigned() && interval.get<std::uint64_t>() > 0)
          timer.arm(std::chrono::milliseconds(interval.get<std::uint64_t>()));
        if (auto sent = (*socket)->send_text(identify_payload(*token)); !sent)
          return std::unexpected(sent.error());
        return std::nullopt;
      }
      default:
        return std::nullopt;
    }
  };
  report_connected(run);
  return drive_socket(**socket, stopped, handlers);
}

}  // namespace

std::expected<std::string, std::string> app_access_token(const std::string& app_id,
                                                         const std::string& app_secret) {
  return token_request(app_id, app_secret, http_client());
}

std::optional<InboundMessage> parse_message_event(const ChannelInstance& instance, const Json& d) {
  if (!d.is_object()) return std::nullopt;
  const auto content = d.find("content");
  if (content == d.end() || !content->is_string()) return std::nullopt;
  InboundMessage message;
  message.channel = instance.channel;
  message.instance_id = instance.id;
  message.message_id = text_member(d, "id").value_or("");
  const auto author_id = d.value(Json::json_pointer("/author/id"), Json());
  message.sender_id = author_id.is_string() ? author_id.get<std::string>() : std::string();
  const bool group = d.contains("group_id");
  const auto chosen = d.value(group ? "group_id" : "channel_id", Json());
  message.chat_id = chosen.is_string() ? chosen.get<std::string>() : message.sender_id;
  message.chat_type = group ? "group" : "p2p";
  message.text = content->get<std::string>();
  message.mentioned = true;
  return message;
}

std::string identify_payload(const std::string& access_token) {
  return core::json::compact(Json{{"op", 2},
                                  {"d",
                                   {{"token", "QQBot " + access_token},
                                    {"intents", kIntents},
                                    {"shard", Json::array({0, 1})}}}});
}

std::expected<void, std::string> run_gateway(const ConnectorRun& run) {
  const auto app_id = secret_or_option(run.instance.secrets, run.instance.options, "app_id");
  if (!app_id) return std::unexpected(std::string("qqbot: missing app_id"));
  const auto secret = secret_or_option(run.instance.secrets, run.instance.options, "app_secret");
  if (!secret) return std::unexpected(std::string("qqbot: missing app_secret"));
  log_info(kLogTarget, run, "qqbot gateway starting");
  const auto stopped = [&run] { return stop_requested(run); };
  gateway_reconnect_loop(run, kLogTarget,
                         "qqbot: ", [&] { return one_connection(run, *app_id, *secret, stopped); });
  return {};
}

outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message) {
  const auto app_id = exact_secret(instance.secrets, {"app_id"});
  if (!app_id) return std::unexpected(std::string("missing app_id"));
  const auto secret = exact_secret(instance.secrets, {"app_secret"});
  if (!secret) return std::unexpected(std::string("missing app_secret"));
  auto token = app_access_token(*app_id, *secret);
  if (!token) return std::unexpected(failure_text(token.error(), instance.secrets));
  Json fields{{"content", markup::for_channel("qqbot", message.text)}, {"msg_type", 0}};
  if (message.reply_to && !message.reply_to->empty()) {
    fields["msg_id"] = *message.reply_to;
    fields["msg_seq"] = next_reply_seq(*message.reply_to);
  }
  const auto body = core::json::compact(fields);
  std::string status;
  for (const char* scope : {"/v2/users/", "/v2/groups/"}) {
    auto request = api_request("POST", scope + path_segment(message.chat_id) + "/messages", *token);
    request.headers.push_back({"Content-Type", "application/json", false});
    request.body = body;
    auto response = core::http::send(request, http_client());
    if (!response) return std::unexpected(failure_text(response.error(), instance.secrets));
    if (response->status >= 200 && response->status <= 299) return {};
    status = status_words(*response);
  }
  return std::unexpected("qqbot send: " + status);
}

}  // namespace vorrel::remote_im::channels::qqbot
