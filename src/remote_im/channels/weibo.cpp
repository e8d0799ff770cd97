#include "remote_im/channels/weibo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/net/ws_client.hpp"
#include "core/text.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/telegram.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::weibo {
namespace {

using core::json::Json;
namespace asio = boost::asio;

constexpr std::chrono::seconds kHandshakeLimit{30};
// A larger message is no chat message: it ends the connection as a read error.
constexpr std::size_t kMaxMessage = 8 * 1024 * 1024;

const Json& top_or_data(const Json& frame, std::string_view key) {
  if (frame.is_object() && frame.contains(key)) return member(frame, key);
  return member(member(frame, "data"), key);
}

// One connection: its end (nothing: closed by the peer or stopped), or the error text.
std::expected<void, std::string> connect_once(const ConnectorRun& run, const std::string& url) {
  asio::io_context io(1);
  std::expected<void, std::string> outcome;
  std::unique_ptr<core::net::WsClient> ws;
  bool finished = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        core::net::WsConnectOptions options;
        options.handshake_timeout = kHandshakeLimit;
        if (auto ca = core::text::env_utf8("VORREL_REMOTE_IM_CA_FILE"); ca && !ca->empty())
          options.extra_ca_file = *ca;
        auto connected = co_await core::net::WsClient::connect(io.get_executor(), url, options);
        if (!connected) {
          outcome = std::unexpected("weibo ws: " + connected.error());
          finished = true;
          co_return;
        }
        ws = std::move(*connected);
        report_connected(run);
        for (;;) {
          auto message = co_await ws->read();
          if (!message) {
            if (!stop_requested(run)) outcome = std::unexpected(message.error());
            break;
          }
          if (!*message) break;
          if ((*message)->data.size() > kMaxMessage) {
            outcome = std::unexpected("message of " + std::to_string((*message)->data.size()) +
                                      " bytes is larger than 8 MiB");
            break;
          }
          if ((*message)->binary) continue;
          if (auto record = frame_record(run, (*message)->data))
            (void)deliver(run, std::move(*record));
        }
        finished = true;
      },
      asio::detached);
  // The stop closes the socket (or gives up a connection still being made).
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        while (!finished) {
          if (stop_requested(run)) {
            if (!ws) {
              io.stop();
              co_return;
            }
            co_await ws->close();
            ws->abort();
            co_return;
          }
          timer.expires_after(std::chrono::milliseconds(100));
          co_await timer.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  io.run();
  return outcome;
}

}  // namespace

std::string socket_url(const std::string& ws_url, const std::string& token) {
  return ws_url + (ws_url.find('?') == std::string::npos ? "?" : "&") + "access_token=" + token;
}

std::optional<InboundMessage> frame_record(const ConnectorRun& run, std::string_view frame) {
  auto parsed = parse_body(frame);
  if (!parsed.is_object()) parsed = Json::object();
  const auto& text = top_or_data(parsed, "text");
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) return std::nullopt;
  auto record = inbound_for(run);
  // Ids are taken as the platform wrote them: a text as it is (not with its JSON quotes, which
  // would make a chat id no send could reach), a number in decimal.
  record.message_id = telegram::json_text(member(parsed, "id"));
  record.sender_id = telegram::json_text(top_or_data(parsed, "sender_id"));
  record.chat_id = record.sender_id;
  record.chat_type = "p2p";
  record.text = text.get<std::string>();
  record.mentioned = true;
  return record;
}

std::expected<void, std::string> run_ws(ConnectorRun run) {
  auto token = secret_or_option(run.instance.secrets, run.instance.options, "access_token");
  if (!token) token = secret_or_option(run.instance.secrets, run.instance.options, "token");
  if (!token) return std::unexpected("weibo: missing access_token");
  run.instance.secrets["_read_access_token"] = *token;
  const auto ws_url = secret_or_option(run.instance.secrets, run.instance.options, "ws_url")
                          .value_or(hosts::base("WEIBO_WS") + "/chat");
  const auto url = socket_url(ws_url, *token);
  log_info(kTarget, run, "weibo WS starting");
  ReconnectDelay delay;
  while (!stop_requested(run)) {
    if (auto ended = connect_once(run, url); !ended) {
      log_error(kTarget, run, "weibo: " + ended.error());
      report_failed(run, "weibo: " + ended.error());
    } else if (stop_requested(run))
      return {};
    if (!wait_unless_stopped(*run.shutdown, delay.take())) return {};
  }
  return {};
}

outbound::Sender sender() {
  outbound::Sender s;
  s.send_text = [](const OutboundInstance& instance,
                   const outbound::TextMessage& message) -> outbound::SendResult {
    auto token = instance.secrets.find("access_token");
    if (token == instance.secrets.end()) token = instance.secrets.find("token");
    if (token == instance.secrets.end()) return std::unexpected("missing access_token");
    const std::string form = "access_token=" + query_value(token->second) +
                             "&uid=" + query_value(message.chat_id) +
                             "&text=" + query_value(markup::for_channel("weibo", message.text));
    core::http::Request request{hosts::base("WEIBO") + "/2/direct_messages/new.json",
                                {{"Content-Type", "application/x-www-form-urlencoded"}},
                                "POST",
                                form};
    auto response = core::http::send(request, http_client());
    if (!response) return std::unexpected(failure_text(response.error(), instance.secrets));
    if (!is_success(response->status))
      return std::unexpected("weibo send: " + status_words(response->status));
    return {};
  };
  return s;
}

}  // namespace vorrel::remote_im::channels::weibo
