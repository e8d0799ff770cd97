#include "core/net/ws_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

// asio's TLS layer is compiled here, once for the whole program.
#include <boost/asio/ssl/impl/src.hpp>

namespace vorrel::core::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  Impl(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> tls)
      : context(std::move(tls)), stream(executor, *context) {}
  std::shared_ptr<asio::ssl::context> context;  // outlives the stream that refers to it
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> stream;
  beast::flat_buffer buffer;
};

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The system's roots, and the extra CA when named.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_context(
    const std::optional<std::string>& extra_ca) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (extra_ca) {
    context->load_verify_file(*extra_ca, ec);
    if (ec) return std::unexpected(fmt::format("CA file {}: {}", *extra_ca, ec.message()));
  }
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

std::string error_text(const boost::system::error_code& ec, std::chrono::milliseconds limit) {
  if (ec == beast::error::timeout)
    return fmt::format("timed out after {}s", (limit.count() + 999) / 1000);
  return ec.message();
}

}  // namespace

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

asio::awaitable<std::expected<std::unique_ptr<WsClient>, std::string>> WsClient::connect(
    asio::any_io_executor executor, std::string url, WsConnectOptions options) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) co_return std::unexpected(fmt::format("invalid URL: {}", parsed.error().message()));
  if (parsed->scheme() != "wss") co_return std::unexpected("only wss:// URLs are supported");
  const std::string host = parsed->host();
  const std::string port = parsed->has_port() ? std::string(parsed->port()) : "443";
  std::string target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());

  auto context = make_context(options.extra_ca_file);
  if (!context) co_return std::unexpected(context.error());
  auto impl = std::make_unique<Impl>(executor, *context);
  auto& stream = impl->stream;
  auto& tcp_layer = beast::get_lowest_layer(stream);
  const auto limit = options.handshake_timeout;

  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kAwait);
  if (rec) co_return std::unexpected(rec.message());
  tcp_layer.expires_after(limit);
  auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, kAwait);
  if (cec) co_return std::unexpected(error_text(cec, limit));

  if (!SSL_set_tlsext_host_name(stream.next_layer().native_handle(), host.c_str()))
    co_return std::unexpected("TLS: cannot set the server name");
  stream.next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
  tcp_layer.expires_after(limit);
  auto [tec] = co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client, kAwait);
  if (tec) co_return std::unexpected(error_text(tec, limit));

  tcp_layer.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limit;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  stream.set_option(timeouts);
  auto headers = options.headers;
  stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  auto host_header = parsed->has_port() ? host + ":" + port : host;
  auto [hec] = co_await stream.async_handshake(host_header, target, kAwait);
  if (hec) co_return std::unexpected(error_text(hec, limit));
  co_return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

asio::awaitable<std::expected<std::optional<WsMessage>, std::string>> WsClient::read() {
  impl_->buffer.clear();
  auto [ec, n] = co_await impl_->stream.async_read(impl_->buffer, kAwait);
  // A peer that closes its socket without the TLS goodbye has still ended the connection.
  if (ec == websocket::error::closed || ec == asio::ssl::error::stream_truncated)
    co_return std::nullopt;
  if (ec) co_return std::unexpected(ec.message());
  WsMessage message;
  message.binary = impl_->stream.got_binary();
  message.data = beast::buffers_to_string(impl_->buffer.data());
  co_return message;
}

asio::awaitable<std::expected<void, std::string>> WsClient::write_text(std::string text) {
  impl_->stream.text(true);
  auto [ec, n] = co_await impl_->stream.async_write(asio::buffer(text), kAwait);
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> WsClient::close() {
  auto [ec] = co_await impl_->stream.async_close(websocket::close_code::none, kAwait);
  (void)ec;
}

void WsClient::abort() {
  boost::system::error_code ec;
  beast::get_lowest_layer(impl_->stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(impl_->stream).socket().close(ec);
}

}  // namespace vorrel::core::net
