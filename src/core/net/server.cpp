#include "core/net/server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <deque>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/logging.hpp"

namespace vorrel::core::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kLogTarget = "vorrel_app_lib::net";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct Shared {
  RequestHandler handler;
  ServerOptions options;
};

class WsSession final : public WsConnection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, WsHandlers handlers, std::shared_ptr<const Shared> shared)
      : ws_(std::move(socket)), handlers_(std::move(handlers)), shared_(std::move(shared)) {}

  void run(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(shared_->options.max_message);
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  void send(std::string text) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), t = std::move(text)]() mutable {
      self->enqueue(std::move(t));
    });
  }
  void close() override {
    asio::post(ws_.get_executor(),
               [self = shared_from_this()] { self->finish("closed by the host"); });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return finish("handshake: " + ec.message());
    if (handlers_.on_open) handlers_.on_open(shared_from_this());
    read();
  }
  void read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }
  void on_read(beast::error_code ec, std::size_t n) {
    if (ec == websocket::error::message_too_big) {
      logging::warn(kLogTarget, "websocket message over the size limit: connection closed",
                    {logging::field("limit", shared_->options.max_message)});
    }
    if (ec) return finish(ec.message());
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(n);
    if (handlers_.on_message) handlers_.on_message(shared_from_this(), std::move(text));
    read();
  }
  void enqueue(std::string text) {
    if (finished_) return;
    if (queue_.size() >= shared_->options.max_queued_frames) return finish("reader too slow");
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write_next();
  }
  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }
  void on_write(beast::error_code ec, std::size_t) {
    if (ec) return finish(ec.message());
    if (!queue_.empty()) queue_.pop_front();
    if (!queue_.empty() && !finished_) write_next();
  }
  // The descriptor goes at once, whatever handles to this session remain.
  void finish(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    queue_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    logging::debug(kLogTarget, "websocket closed", {logging::field("reason", reason)});
    if (handlers_.on_close) handlers_.on_close(shared_from_this());
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  WsHandlers handlers_;
  std::shared_ptr<const Shared> shared_;
  bool finished_ = false;
};

HttpRequest to_request(const http::request<http::string_body>& req) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  for (const auto& f : req) out.headers.emplace_back(f.name_string(), f.value());
  out.body = req.body();
  out.websocket_upgrade = websocket::is_upgrade(req);
  return out;
}

class HttpSession final : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<const Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}

  void run() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&HttpSession::read, shared_from_this()));
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(shared_->options.max_body);
    stream_.expires_after(shared_->options.idle);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return shut();
    auto req = parser_->release();
    Outcome outcome = HttpResponse{500, {}, "internal error"};
    try {
      outcome = shared_->handler(to_request(req));
    } catch (const std::exception& e) {
      logging::error(kLogTarget, "request handler failed", {logging::field("error", e.what())});
    }
    if (auto* up = std::get_if<Upgrade>(&outcome)) {
      if (!websocket::is_upgrade(req)) return respond(req, {400, {}, "not a websocket upgrade"});
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), std::move(up->handlers), shared_)
          ->run(std::move(req));
      return;
    }
    respond(req, std::get<HttpResponse>(std::move(outcome)));
  }

  void respond(const http::request<http::string_body>& req, HttpResponse answer) {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), req.version());
    res->set(http::field::server, "vorrel-app");
    for (auto& [name, value] : answer.headers) res->insert(name, value);
    res->body() = std::move(answer.body);
    res->keep_alive(req.keep_alive() && !websocket::is_upgrade(req));
    res->prepare_payload();
    if (req.method() == http::verb::head) res->body().clear();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        if (ec || !res->keep_alive()) return self->shut();
                        self->read();
                      });
  }

  void shut() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const Shared> shared_;
};

class Listener final : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, std::shared_ptr<const Shared> shared)
      : io_(io),
        acceptor_(asio::make_strand(io)),
        pause_(acceptor_.get_executor()),
        shared_(std::move(shared)) {}

  std::expected<void, std::string> open() {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("bind: " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    return {};
  }
  void start() {
    asio::dispatch(acceptor_.get_executor(),
                   beast::bind_front_handler(&Listener::accept, shared_from_this()));
  }
  void stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->stopped_ = true;
      self->acceptor_.close(ignored);
      self->pause_.cancel();
    });
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept() {
    if (stopped_) return;
    acceptor_.async_accept(asio::make_strand(io_),
                           beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: retrying at once would spin on the same error.
      if (!paused_)
        logging::warn(kLogTarget, "accept failed: pausing",
                      {logging::field("error", ec.message())});
      paused_ = true;
      pause_.expires_after(shared_->options.accept_pause);
      pause_.async_wait([self = shared_from_this()](beast::error_code e) {
        if (!e) self->accept();
      });
      return;
    }
    paused_ = false;
    std::make_shared<HttpSession>(std::move(socket), shared_)->run();
    accept();
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<const Shared> shared_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  bool paused_ = false;
};

class LoopbackServer final : public Server {
 public:
  explicit LoopbackServer(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
  ~LoopbackServer() override { listener_->stop(); }
  std::uint16_t port() const override { return listener_->port(); }
  void stop() override { listener_->stop(); }

 private:
  std::shared_ptr<Listener> listener_;
};

}  // namespace

std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

std::string_view HttpRequest::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  std::string_view t = target;
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::expected<std::unique_ptr<Server>, std::string> Server::listen_loopback(asio::io_context& io,
                                                                            RequestHandler handler,
                                                                            ServerOptions options) {
  auto shared = std::make_shared<Shared>(Shared{std::move(handler), options});
  auto listener = std::make_shared<Listener>(io, std::move(shared));
  if (auto ok = listener->open(); !ok) return std::unexpected(ok.error());
  listener->start();
  return std::make_unique<LoopbackServer>(std::move(listener));
}

bool equal_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<std::string, std::string> random_secret(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    return std::unexpected("the system's random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

}  // namespace vorrel::core::net
