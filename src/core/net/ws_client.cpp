/*
 * Opens a WebSocket over TLS or plain TCP and moves whole messages through it, one of two stream
 * types being chosen at connect time. Connecting runs in a fixed order: parse the URL, create the
 * stream, resolve, connect TCP, do the TLS handshake when secure, then upgrade. A failed step
 * returns its error text, and a client object exists only after all of them succeed. Reads and
 * writes then pick the stream that exists, and reads share one buffer, so only one may be pending.
 */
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
#include <optional>
#include <tuple>

// asio's TLS layer is compiled here, once for the whole program.
#include <boost/asio/ssl/impl/src.hpp>

namespace vorrel::core::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  using PlainStream = websocket::stream<beast::tcp_stream>;
  // Declared before the streams, so it is destroyed after them; it stays null on a plain
  // connection.
  std::shared_ptr<asio::ssl::context> context;  // outlives the stream that refers to it
  std::optional<TlsStream> tls;
  std::optional<PlainStream> plain;
  beast::flat_buffer buffer;

  // Calls `f` with whichever stream this connection has.
  template <class F>
  decltype(auto) with_stream(F&& f) {
    // Exactly one stream must be set before this is called, as `plain` is dereferenced unchecked.
    // `f` must return the same type for both streams.
    return tls ? f(*tls) : f(*plain);
  }
};

namespace {

// An awaited operation yields its error code as the first tuple element instead of throwing.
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
  // Makes the handshake fail when the peer's chain does not verify; the match against the host
  // name is added in `connect`.
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

std::string error_text(const boost::system::error_code& ec, std::chrono::milliseconds limit) {
  // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 15000 ms stays 15.
  if (ec == beast::error::timeout)
    return fmt::format("timed out after {}s", (limit.count() + 999) / 1000);
  return ec.message();
}

}  // namespace

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the `unique_ptr` needs the complete `Impl`.
WsClient::~WsClient() = default;

namespace {

// The upgrade on a connected stream: time limits, the caller's headers and the handshake.
template <class Stream>
asio::awaitable<boost::system::error_code> upgrade(Stream& stream, const std::string& host_header,
                                                   const std::string& target,
                                                   const WsConnectOptions& options) {
  // The TCP layer's timer is still armed from the previous step and would cut the open connection;
  // from here the WebSocket layer keeps its own time limits.
  beast::get_lowest_layer(stream).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = options.handshake_timeout;
  // A quiet connection is never timed out, so a read may wait for as long as the peer stays
  // silent.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  stream.set_option(timeouts);
  if (options.max_message_bytes > 0) stream.read_message_max(options.max_message_bytes);
  auto headers = options.headers;
  // The stream keeps this callback, so it owns a copy of the headers.
  stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    // `set` replaces a field of the same name, so of two equal names the last one wins.
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  auto [hec] = co_await stream.async_handshake(host_header, target, kAwait);
  co_return hec;
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<WsClient>, std::string>> WsClient::connect(
    asio::any_io_executor executor, std::string url, WsConnectOptions options) {
  // The result is a view into `url`, which lives in the coroutine frame and so stays valid across
  // the awaits below.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) co_return std::unexpected(fmt::format("invalid URL: {}", parsed.error().message()));
  const bool secure = parsed->scheme() == "wss";
  if (!secure && !(options.allow_plain && parsed->scheme() == "ws"))
    co_return std::unexpected(options.allow_plain ? "only ws:// and wss:// URLs are supported"
                                                  : "only wss:// URLs are supported");
  const std::string host = parsed->host();
  const std::string port =
      parsed->has_port() ? std::string(parsed->port()) : (secure ? "443" : "80");
  // The request target may not be empty, so a missing path becomes "/". Escapes are kept as
  // written: path /feed with query a=1 gives /feed?a=1.
  std::string target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());
  const auto limit = options.handshake_timeout;
  auto impl = std::make_unique<Impl>();
  if (secure) {
    auto context = make_context(options.extra_ca_file);
    if (!context) co_return std::unexpected(context.error());
    impl->context = *context;
    impl->tls.emplace(executor, *impl->context);
  } else {
    impl->plain.emplace(executor);
  }

  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kAwait);
  if (rec) co_return std::unexpected(rec.message());
  // Both stream types end in the same TCP layer. The explicit return type keeps this a reference;
  // plain `auto` would try to copy the stream.
  auto& tcp_layer = impl->with_stream(
      [](auto& stream) -> beast::tcp_stream& { return beast::get_lowest_layer(stream); });
  tcp_layer.expires_after(limit);
  auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, kAwait);
  if (cec) co_return std::unexpected(error_text(cec, limit));

  if (secure) {
    auto& stream = *impl->tls;
    // The name must be set before the handshake, since it travels in the client's first message
    // and lets a server with several hosts pick its certificate.
    if (!SSL_set_tlsext_host_name(stream.next_layer().native_handle(), host.c_str()))
      co_return std::unexpected("TLS: cannot set the server name");
    // Rejects a certificate that is valid but issued for another host.
    stream.next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
    // Restarts the timer, so the TLS handshake gets the full limit, whatever the TCP connect used.
    tcp_layer.expires_after(limit);
    auto [tec] =
        co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client, kAwait);
    if (tec) co_return std::unexpected(error_text(tec, limit));
  }

  // The port appears in the Host header only when the URL names one.
  auto host_header = parsed->has_port() ? host + ":" + port : host;
  // Awaited in two statements, not in the branches of a conditional: g++ 12 mishandles the
  // temporaries of an awaited conditional in a coroutine frame.
  boost::system::error_code hec;
  if (secure)
    hec = co_await upgrade(*impl->tls, host_header, target, options);
  else
    hec = co_await upgrade(*impl->plain, host_header, target, options);
  if (hec) co_return std::unexpected(error_text(hec, limit));
  // The constructor is private, so `make_unique` cannot reach it.
  co_return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

asio::awaitable<std::expected<std::optional<WsMessage>, std::string>> WsClient::read() {
  // `async_read` appends to the buffer, so the previous message must be dropped first.
  impl_->buffer.clear();
  boost::system::error_code ec;
  if (impl_->tls)
    std::tie(ec, std::ignore) = co_await impl_->tls->async_read(impl_->buffer, kAwait);
  else
    std::tie(ec, std::ignore) = co_await impl_->plain->async_read(impl_->buffer, kAwait);
  // A peer that closes its socket without the TLS goodbye has still ended the connection.
  if (ec == websocket::error::closed || ec == asio::ssl::error::stream_truncated)
    co_return std::nullopt;
  if (ec) co_return std::unexpected(ec.message());
  WsMessage message;
  // The flag describes the message just read, so it is taken before another read can change it.
  message.binary = impl_->with_stream([](auto& stream) { return stream.got_binary(); });
  message.data = beast::buffers_to_string(impl_->buffer.data());
  co_return message;
}

asio::awaitable<std::expected<void, std::string>> WsClient::write_text(std::string text) {
  return write_message(std::move(text), false);
}

asio::awaitable<std::expected<void, std::string>> WsClient::write_binary(std::string bytes) {
  return write_message(std::move(bytes), true);
}

// The coroutine frame owns `text`, which keeps the bytes alive until the write completes. Only one
// write may be pending on a stream.
asio::awaitable<std::expected<void, std::string>> WsClient::write_message(std::string text,
                                                                          bool binary) {
  // The setting stays on the stream, so it is set anew for each message.
  impl_->with_stream([binary](auto& stream) { stream.binary(binary); });
  boost::system::error_code ec;
  if (impl_->tls)
    std::tie(ec, std::ignore) = co_await impl_->tls->async_write(asio::buffer(text), kAwait);
  else
    std::tie(ec, std::ignore) = co_await impl_->plain->async_write(asio::buffer(text), kAwait);
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

// Errors are dropped, and the handshake time limit also bounds the wait for the peer's close
// reply.
asio::awaitable<void> WsClient::close() {
  if (impl_->tls)
    (void)co_await impl_->tls->async_close(websocket::close_code::none, kAwait);
  else
    (void)co_await impl_->plain->async_close(websocket::close_code::none, kAwait);
}

void WsClient::abort() {
  impl_->with_stream([](auto& stream) {
    boost::system::error_code ec;
    // Errors are ignored here, so a socket that is already closed does no harm. Pending operations
    // complete with an error, which `read` and the writes return as text.
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(stream).socket().close(ec);
  });
}

}  // namespace vorrel::core::net
