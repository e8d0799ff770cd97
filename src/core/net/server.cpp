#include "core/net/server.hpp"

#include <fcntl.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "core/logging.hpp"
#include "core/net/memory.hpp"
#include "core/text.hpp"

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

// The open connections of one server: all of them, and by source address.
struct OpenCounts {
  std::atomic<std::size_t> total{0};
  std::mutex mutex;
  std::unordered_map<std::string, std::size_t> by_source;

  std::size_t of(const std::string& source) {
    std::lock_guard lock(mutex);
    const auto it = by_source.find(source);
    return it == by_source.end() ? 0 : it->second;
  }
};

struct Shared {
  RequestHandler handler;
  ServerOptions options;
  asio::io_context* io = nullptr;  // for the late second trim after a large request
  std::shared_ptr<OpenCounts> open = std::make_shared<OpenCounts>();

  std::size_t per_source_cap() const {
    if (options.max_connections_per_source > 0) return options.max_connections_per_source;
    return std::max<std::size_t>(1, options.max_connections / 4);
  }
  // The wait for a request's head: short on a server with a connection cap.
  std::chrono::milliseconds head_wait() const {
    const std::chrono::milliseconds idle = options.idle;
    if (options.max_connections == 0) return idle;
    return std::min(idle, options.head_timeout);
  }
};

// The source address of a connection, empty when it cannot be read.
std::string source_of(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  return ec ? std::string() : ep.address().to_string();
}

// Counts one open connection of its server, and of its source, for as long as it lives.
class ConnectionTicket {
 public:
  ConnectionTicket(const Shared& shared, std::string source)
      : open_(shared.open), source_(std::move(source)) {
    ++open_->total;
    std::lock_guard lock(open_->mutex);
    ++open_->by_source[source_];
  }
  ~ConnectionTicket() {
    --open_->total;
    std::lock_guard lock(open_->mutex);
    if (auto it = open_->by_source.find(source_); it != open_->by_source.end() && --it->second == 0)
      open_->by_source.erase(it);
  }
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;

 private:
  std::shared_ptr<OpenCounts> open_;
  std::string source_;
};

class WsSession final : public WsConnection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, WsHandlers handlers, std::shared_ptr<const Shared> shared)
      : ws_(std::move(socket)),
        handlers_(std::move(handlers)),
        shared_(std::move(shared)),
        ticket_(*shared_, source_of(ws_.next_layer().socket())) {}

  void run(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(shared_->options.max_message);
    // A message goes out as one frame: a long answer (a chat's journal) in a few large writes,
    // not one system call per 4 KiB fragment.
    ws_.auto_fragment(false);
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
  // A message is read piece by piece, so that one over its limit is dropped as it arrives.
  void read() {
    ws_.async_read_some(buffer_, kReadPiece,
                        beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }
  void on_read(beast::error_code ec, std::size_t n) {
    if (ec == websocket::error::message_too_big) {
      logging::warn(kLogTarget, "websocket message over the size limit: connection closed",
                    {logging::field("limit", shared_->options.max_message)});
    }
    if (ec) {
      // A large message cut short (a peer gone, a frame refused) is freed here, not after a
      // handler, and its memory is given back all the same.
      const std::size_t held = std::max(message_bytes_, buffer_.capacity());
      release_buffers();  // no read is pending any more
      give_back_after(held, *shared_->io);
      const bool peer_ended = ec == websocket::error::closed || ec == asio::error::eof ||
                              ec == http::error::end_of_stream;
      if (!finished_ && !peer_ended && handlers_.on_read_error)
        handlers_.on_read_error(shared_from_this(), ec.message());
      return finish(ec.message());
    }
    message_bytes_ += n;
    const bool done = ws_.is_message_done();
    if (!limit_ && (buffer_.size() >= kWsHeadBytes || done)) {
      limit_ = shared_->options.max_message;
      if (handlers_.message_limit) {
        const auto data = buffer_.data();
        const std::string head(static_cast<const char*>(data.data()),
                               std::min(data.size(), kWsHeadBytes));
        limit_ = std::min(*limit_, handlers_.message_limit(head));
      }
    }
    if (limit_ && !dropping_ && message_bytes_ > *limit_) {
      const auto data = buffer_.data();
      dropped_head_.assign(static_cast<const char*>(data.data()),
                           std::min(data.size(), kWsHeadBytes));
      dropping_ = true;
      logging::warn(kLogTarget, "websocket message over its kind's size limit: dropped",
                    {logging::field("limit", *limit_)});
    }
    if (dropping_) buffer_.consume(buffer_.size());
    if (!done) return read();
    const std::size_t total = message_bytes_;
    if (dropping_) {
      std::string head = std::move(dropped_head_);
      const std::size_t limit = *limit_;
      end_message();
      if (handlers_.on_too_large)
        handlers_.on_too_large(shared_from_this(), std::move(head), limit);
    } else {
      std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      end_message();
      if (handlers_.on_message) handlers_.on_message(shared_from_this(), std::move(text));
    }
    if (total >= kTrimAfterBytes) {
      buffer_.shrink_to_fit();
      give_back_after(total, *shared_->io);
    }
    if (!finished_) read();
  }
  void end_message() {
    message_bytes_ = 0;
    limit_.reset();
    dropping_ = false;
    dropped_head_.clear();
  }
  // What the connection held for its reads goes with it.
  void release_buffers() {
    buffer_ = beast::flat_buffer();
    dropped_head_ = std::string();
  }
  void enqueue(std::string text) {
    if (finished_) return;
    if (queue_.size() >= shared_->options.max_queued_frames) return finish("reader too slow");
    // The front frame is being written; what waits behind it is what a stalled reader costs.
    const std::size_t waiting = queue_.empty() ? 0 : queued_bytes_ - queue_.front().size();
    if (queue_.size() >= 2 && waiting + text.size() > shared_->options.max_queued_bytes)
      return finish("reader too slow");
    queued_bytes_ += text.size();
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write_next();
  }
  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }
  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (!queue_.empty()) {
      queued_bytes_ -= queue_.front().size();
      queue_.pop_front();
    }
    if (ec) return finish(ec.message());
    if (finished_) {
      queued_bytes_ = 0;
      return queue_.clear();
    }
    if (!queue_.empty()) write_next();
  }
  // The descriptor goes at once, whatever handles to this session remain.
  void finish(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    // A write under way still reads the front text: it stays until that write completes.
    if (writing_)
      queue_.erase(std::next(queue_.begin()), queue_.end());
    else
      queue_.clear();
    queued_bytes_ = queue_.empty() ? 0 : queue_.front().size();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    logging::debug(kLogTarget, "websocket closed", {logging::field("reason", reason)});
    if (handlers_.on_close) handlers_.on_close(shared_from_this());
  }

  websocket::stream<beast::tcp_stream> ws_;
  static constexpr std::size_t kReadPiece = 64 * 1024;
  beast::flat_buffer buffer_;
  std::size_t message_bytes_ = 0;  // of the message being read
  std::optional<std::size_t> limit_;
  bool dropping_ = false;
  std::string dropped_head_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;  // of every frame in `queue_`
  WsHandlers handlers_;
  std::shared_ptr<const Shared> shared_;
  ConnectionTicket ticket_;
  bool finished_ = false;
  bool writing_ = false;
};

HttpRequest to_head(const http::request<http::string_body>& req) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  for (const auto& f : req) out.headers.emplace_back(f.name_string(), f.value());
  out.websocket_upgrade = websocket::is_upgrade(req);
  return out;
}

// The body is moved, not copied: a large one then exists once.
HttpRequest to_request(http::request<http::string_body>& req) {
  HttpRequest out = to_head(req);
  out.body = std::move(req.body());
  return out;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request in absolute form ("GET http://host:port/path HTTP/1.1") is routed by its path, and
// its authority stands in for the Host field, as HTTP/1.1 asks: a check on Host then judges the
// authority the client named. The error text when the target is neither form.
std::optional<std::string> to_origin_form(http::request<http::string_body>& req) {
  const std::string_view target = req.target();
  if (target.starts_with('/') || target == "*" || req.method() == http::verb::connect)
    return std::nullopt;
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url) return "request target is neither a path nor an absolute URL";
  if (url->scheme_id() != boost::urls::scheme::http &&
      url->scheme_id() != boost::urls::scheme::https)
    return "request target is not an http URL";
  if (!url->has_authority() || url->encoded_host().empty() || url->has_userinfo())
    return "request target names no usable host";
  std::string origin = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
  if (url->has_query()) origin += "?" + std::string(url->encoded_query());
  std::string authority(url->encoded_host_and_port());
  req.target(origin);
  req.set(http::field::host, authority);
  return std::nullopt;
}

// The answer to a request that cannot be read, or nothing when the connection just ends: the
// peer went away or stayed silent, and a time-out has already closed the socket.
std::optional<int> unreadable_status(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category()) return {};
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return {};
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit) return 431;
  return 400;
}

// One connection: reads a request, hands it to the handler and writes the answer, then reads
// the next one. A deferred answer is written in the order its producer gives it, one write at
// a time, each under the idle time-out.
class HttpSession final : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<const Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {
    ticket_.emplace(*shared_, source_of(stream_.socket()));
  }

  void run() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&HttpSession::read, shared_from_this()));
  }

  std::string peer() {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    return ec ? std::string() : ep.address().to_string();
  }

  // What a `Responder` asks for, each on the strand.
  template <class F>
  void on_strand(F&& f) {
    asio::post(stream_.get_executor(), std::forward<F>(f));
  }
  std::uint64_t exchange() const { return exchange_.load(); }
  // Whether the exchange `id` can take no more: the client has gone or that exchange is over.
  bool gone(std::uint64_t id) const { return gone_.load() || exchange_.load() != id; }
  void deferred_respond(std::uint64_t id, HttpResponse answer) {
    if (id != exchange_ || phase_ != Phase::waiting) return;
    phase_ = Phase::done;
    send_whole(std::move(answer));
  }
  void deferred_begin(std::uint64_t id, int status, Headers headers) {
    if (id != exchange_ || phase_ != Phase::waiting) return;
    phase_ = Phase::streaming;
    head_.emplace(static_cast<http::status>(status), req_.version());
    head_->set(http::field::server, "vorrel-app");
    for (auto& [name, value] : headers) head_->insert(name, value);
    // A client of HTTP/1.0 knows no chunks: the answer then ends with the connection.
    chunked_ = req_.version() >= 11;
    if (!chunked_) must_close_ = true;
    head_->keep_alive(!must_close_);
    if (chunked_) head_->chunked(true);
    serializer_ = std::make_unique<http::response_serializer<http::empty_body>>(*head_);
    ops_.push_back({Op::head, {}, {}});
    pump();
  }
  void deferred_write(std::uint64_t id, std::string piece, std::function<void(bool)> done) {
    if (id != exchange_ || phase_ != Phase::streaming || ended_ || gone_) {
      if (done) done(false);
      return;
    }
    // An empty chunk would end the stream; a HEAD answer carries no body.
    if (piece.empty() || is_head_) {
      if (done) done(true);
      return;
    }
    ops_.push_back({Op::piece, std::move(piece), std::move(done)});
    pump();
  }
  void deferred_end(std::uint64_t id) {
    if (id != exchange_ || phase_ != Phase::streaming || ended_) return;
    ended_ = true;
    ops_.push_back({Op::last, {}, {}});
    pump();
  }
  // The responder is gone: an exchange left without an answer is answered or cut here.
  void deferred_abandon(std::uint64_t id) {
    if (id != exchange_) return;
    if (phase_ == Phase::waiting) {
      phase_ = Phase::done;
      logging::error(kLogTarget, "deferred answer dropped without a response");
      send_whole({500, {}, "internal error"});
    } else if (phase_ == Phase::streaming && !ended_) {
      fail_stream();
    }
  }

 private:
  enum class Phase { reading, waiting, streaming, done };
  struct Op {
    enum Kind { head, piece, last } kind;
    std::string data;
    std::function<void(bool)> done;
  };

  void read() {
    phase_ = Phase::reading;
    parser_.emplace();
    parser_->header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(shared_->options.max_header, UINT32_MAX)));
    parser_->body_limit(shared_->options.max_body);
    stream_.expires_after(shared_->head_wait());
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return on_request(true);
    if (ec) return refuse_unreadable(ec);
    if (auto bad = to_origin_form(parser_->get())) return refuse(400, *bad);
    if (screened()) return;
    if (!parser_->is_done() && over_kind_limit()) return on_request(true);
    if (parser_->is_done()) return on_request(false);
    // The client waits for a go-ahead before it sends a large body.
    if (iequals(parser_->get()[http::field::expect], "100-continue")) {
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                   parser_->get().version());
      http::async_write(stream_, *go, [self = shared_from_this(), go](beast::error_code e, auto) {
        if (e) return self->shut();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // The screen's answer to the head, if it has one: sent before any byte of the body is read.
  bool screened() {
    if (!shared_->options.screen) return false;
    std::optional<HttpResponse> answer;
    try {
      auto head = to_head(parser_->get());
      head.peer = peer();
      answer = shared_->options.screen(head);
    } catch (const std::exception& e) {
      logging::error(kLogTarget, "request screen failed", {logging::field("error", e.what())});
      answer = HttpResponse{500, {}, "internal error"};
    }
    if (!answer) return false;
    req_ = parser_->release();
    parser_.reset();
    is_head_ = req_.method() == http::verb::head;
    ++exchange_;
    // The body is left unread: the connection carries no further request.
    must_close_ = true;
    too_large_ = true;
    phase_ = Phase::done;
    send_whole(std::move(*answer));
    return true;
  }

  // Whether the body is over the limit of the request's kind: a declared length is judged at
  // once, a chunked body as it arrives.
  bool over_kind_limit() {
    if (!shared_->options.body_limit) return false;
    const std::size_t limit =
        std::min(shared_->options.body_limit(to_head(parser_->get())), shared_->options.max_body);
    if (auto length = parser_->content_length(); length && *length > limit) return true;
    parser_->body_limit(limit);
    return false;
  }

  void read_body() {
    stream_.expires_after(shared_->options.idle);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return on_request(true);
    if (ec) return refuse_unreadable(ec);
    on_request(false);
  }

  void refuse_unreadable(const beast::error_code& ec) {
    const auto status = unreadable_status(ec);
    if (!status) return shut();
    logging::warn(kLogTarget, "unreadable request: answered and closed",
                  {logging::field("status", *status), logging::field("error", ec.message())});
    refuse(*status, *status == 431   ? "request header fields too large"
                    : *status == 413 ? "request body too large"
                                     : "bad request: " + ec.message());
  }

  // An answer of the skeleton's own to a request it will not read on, then the close: what the
  // client still sends is drained, so that it reads the answer before the connection ends.
  void refuse(int status, std::string text) {
    const bool head =
        parser_ && parser_->is_header_done() && parser_->get().method() == http::verb::head;
    parser_.reset();
    req_ = {};
    req_.version(11);
    is_head_ = head;
    must_close_ = true;
    too_large_ = true;
    ++exchange_;
    phase_ = Phase::done;
    send_whole({status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)});
  }

  void on_request(bool too_large) {
    req_ = parser_->release();
    parser_.reset();
    // What the refused part of an oversized body held counts as much as a body kept.
    const std::size_t held = req_.body().capacity();
    if (too_large) std::string().swap(req_.body());
    is_head_ = req_.method() == http::verb::head;
    // The rest of an oversized body is never read, so the connection cannot carry another
    // request.
    must_close_ = too_large || !req_.keep_alive() || websocket::is_upgrade(req_);
    ended_ = false;
    chunked_ = false;
    ++exchange_;
    HttpRequest request = to_request(req_);
    request.body_too_large = too_large;
    request.peer = peer();
    body_bytes_ = std::max(held, request.body.size());
    too_large_ = too_large;
    phase_ = Phase::waiting;
    if (too_large && !shared_->options.handler_answers_too_large) {
      phase_ = Phase::done;
      return send_whole(
          {413, {{"Content-Type", "text/plain; charset=utf-8"}}, "request body too large"});
    }
    Outcome outcome = HttpResponse{500, {}, "internal error"};
    try {
      outcome = shared_->handler(request);
    } catch (const std::exception& e) {
      logging::error(kLogTarget, "request handler failed", {logging::field("error", e.what())});
    }
    // The handler has what it needs of the body (a deferred one took its own copy).
    request = HttpRequest();
    if (auto* up = std::get_if<Upgrade>(&outcome)) {
      phase_ = Phase::done;
      if (too_large || !websocket::is_upgrade(req_))
        return send_whole({400, {}, "not a websocket upgrade"});
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), std::move(up->handlers), shared_)
          ->run(std::move(req_));
      return;
    }
    if (auto* later = std::get_if<Deferred>(&outcome)) return start_deferred(std::move(*later));
    phase_ = Phase::done;
    send_whole(std::get<HttpResponse>(std::move(outcome)));
  }

  void start_deferred(Deferred later);

  void send_whole(HttpResponse answer) {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), req_.version());
    res->set(http::field::server, "vorrel-app");
    for (auto& [name, value] : answer.headers) res->insert(name, value);
    res->body() = std::move(answer.body);
    res->keep_alive(!must_close_);
    res->prepare_payload();
    if (is_head_) res->body().clear();
    stream_.expires_after(shared_->options.idle);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, auto) {
      self->exchange_done(ec);
    });
  }

  void pump() {
    if (writing_ || ops_.empty() || gone_) return;
    writing_ = true;
    current_ = std::move(ops_.front());
    ops_.pop_front();
    stream_.expires_after(shared_->options.idle);
    auto then = beast::bind_front_handler(&HttpSession::on_op_written, shared_from_this());
    switch (current_.kind) {
      case Op::head:
        return http::async_write_header(stream_, *serializer_, std::move(then));
      case Op::piece:
        if (chunked_)
          return asio::async_write(stream_, http::make_chunk(asio::buffer(current_.data)),
                                   std::move(then));
        return asio::async_write(stream_, asio::buffer(current_.data), std::move(then));
      case Op::last:
        if (chunked_ && !is_head_)
          return asio::async_write(stream_, http::make_chunk_last(), std::move(then));
        return asio::post(stream_.get_executor(), [then = std::move(then)]() mutable {
          then(beast::error_code{}, std::size_t{0});
        });
    }
  }

  void on_op_written(beast::error_code ec, std::size_t) {
    writing_ = false;
    Op op = std::move(current_);
    if (ec) {
      // Gone before the producer hears of it, so that `closed()` already answers true.
      gone_ = true;
      if (op.done) op.done(false);
      return fail_stream();
    }
    if (op.done) op.done(true);
    if (gone_) return shut();
    if (op.kind == Op::last) {
      phase_ = Phase::done;
      serializer_.reset();
      head_.reset();
      return exchange_done({});
    }
    pump();
  }

  // The stream cannot go on: the client sees it cut, and the producer learns it is gone.
  void fail_stream() {
    gone_ = true;
    phase_ = Phase::done;
    for (auto& op : ops_)
      if (op.done) op.done(false);
    ops_.clear();
    if (!writing_) shut();
  }

  void exchange_done(beast::error_code ec) {
    release_exchange();
    if (ec) {
      gone_ = true;
      return shut();
    }
    if (too_large_) return close_gently();
    if (must_close_) return shut();
    read();
  }

  // What one exchange held goes with it; a large one also gives the freed memory back.
  void release_exchange() {
    req_ = {};
    if (buffer_.size() == 0 && buffer_.capacity() > 64 * 1024) buffer_ = beast::flat_buffer();
    const std::size_t bytes = std::exchange(body_bytes_, 0);
    give_back_after(bytes, *shared_->io);
  }

  // After an answer to a request whose body was left unread: the client may still be sending
  // it, and closing with unread bytes would reset the connection before it read the answer.
  void close_gently() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(
        std::min<std::chrono::seconds>(shared_->options.idle, std::chrono::seconds(5)));
    drain_.resize(16 * 1024);
    drain();
  }
  void drain() {
    stream_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->shut();
                              self->drain();
                            });
  }

  void shut() {
    gone_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
    ticket_.reset();
    // Handles to the session may outlive the connection (a responder still producing): its
    // buffers go now.
    if (!writing_) {
      buffer_ = beast::flat_buffer();
      parser_.reset();
      req_ = {};
      std::vector<char>().swap(drain_);
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const Shared> shared_;
  std::optional<ConnectionTicket> ticket_;  // released when the socket closes
  http::request<http::string_body> req_;
  Phase phase_ = Phase::reading;
  bool is_head_ = false;
  bool must_close_ = false;
  bool too_large_ = false;
  bool chunked_ = false;
  bool ended_ = false;
  bool writing_ = false;
  std::size_t body_bytes_ = 0;
  std::atomic<bool> gone_{false};
  std::atomic<std::uint64_t> exchange_{0};
  std::optional<http::response<http::empty_body>> head_;
  std::unique_ptr<http::response_serializer<http::empty_body>> serializer_;
  std::deque<Op> ops_;
  Op current_{Op::head, {}, {}};
  std::vector<char> drain_;
};

// Forwards each call to the session's strand, in the order the producer made them; calls for
// an exchange that is over are ignored there.
class SessionResponder final : public Responder {
 public:
  explicit SessionResponder(std::shared_ptr<HttpSession> session)
      : session_(std::move(session)), id_(session_->exchange()) {}
  ~SessionResponder() override {
    session_->on_strand([s = session_, id = id_] { s->deferred_abandon(id); });
  }
  void respond(HttpResponse response) override {
    session_->on_strand([s = session_, id = id_, r = std::move(response)]() mutable {
      s->deferred_respond(id, std::move(r));
    });
  }
  void begin(int status, Headers headers) override {
    session_->on_strand([s = session_, id = id_, status, h = std::move(headers)]() mutable {
      s->deferred_begin(id, status, std::move(h));
    });
  }
  void write(std::string piece, std::function<void(bool)> done) override {
    session_->on_strand(
        [s = session_, id = id_, p = std::move(piece), d = std::move(done)]() mutable {
          s->deferred_write(id, std::move(p), std::move(d));
        });
  }
  void end() override {
    session_->on_strand([s = session_, id = id_] { s->deferred_end(id); });
  }
  bool closed() const override { return session_->gone(id_); }

 private:
  std::shared_ptr<HttpSession> session_;
  std::uint64_t id_;
};

void HttpSession::start_deferred(Deferred later) {
  auto responder = std::make_shared<SessionResponder>(shared_from_this());
  try {
    if (later.start) later.start(std::move(responder));
  } catch (const std::exception& e) {
    logging::error(kLogTarget, "deferred answer failed to start",
                   {logging::field("error", e.what())});
  }
}

class Listener final : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, std::shared_ptr<const Shared> shared)
      : io_(io),
        acceptor_(asio::make_strand(io)),
        pause_(acceptor_.get_executor()),
        shared_(std::move(shared)) {}

  std::expected<void, std::string> open(std::string_view address = "127.0.0.1",
                                        std::uint16_t port = 0) {
    beast::error_code ec;
    auto ip = asio::ip::make_address(std::string(address), ec);
    if (ec) return std::unexpected("bind: " + ec.message());
    tcp::endpoint ep(ip, port);
    acceptor_.open(ep.protocol(), ec);
    // Programs the host starts never hold its listening socket (and so its port) open.
    if (!ec) ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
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
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->end(std::nullopt); });
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept() {
    if (stopped_) return;
    acceptor_.async_accept(asio::make_strand(io_),
                           beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }
  void end(std::optional<std::string> error) {
    if (stopped_) return;
    beast::error_code ignored;
    stopped_ = true;
    acceptor_.close(ignored);
    pause_.cancel();
    if (shared_->options.on_end) shared_->options.on_end(std::move(error));
  }
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    // The listening socket itself is gone or no longer listening: retrying cannot help.
    if (ec == asio::error::invalid_argument || ec == asio::error::bad_descriptor ||
        ec == asio::error::not_socket) {
      logging::warn(kLogTarget, "accept failed: the listener ends",
                    {logging::field("error", ec.message())});
      return end(ec.message());
    }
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
    // Answers and frames go out as they are written: with Nagle's wait, a second small write
    // sat behind the first until the peer's delayed acknowledgement came, some 40 ms.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (over_cap(socket))
      refuse(std::move(socket));
    else
      std::make_shared<HttpSession>(std::move(socket), shared_)->run();
    accept();
  }
  // Whether the server, or the connection's source, holds as many connections as it may.
  bool over_cap(const tcp::socket& socket) {
    const auto cap = shared_->options.max_connections;
    if (cap == 0) return false;
    const bool full = shared_->open->total.load() >= cap;
    const bool source_full =
        !full && shared_->open->of(source_of(socket)) >= shared_->per_source_cap();
    if (!full && !source_full) {
      refusing_ = false;
      return false;
    }
    if (!refusing_)
      logging::warn(kLogTarget,
                    full ? "connection cap reached: refusing connections"
                         : "connection cap of one source reached: refusing its connections",
                    {logging::field("cap", full ? cap : shared_->per_source_cap())});
    refusing_ = true;
    return true;
  }
  // Over the cap: a fixed answer and the close. What the client sent is drained (up to a
  // second) so that the close does not reset the connection before the answer is read.
  void refuse(tcp::socket socket) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Refused {
      explicit Refused(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
      tcp::socket socket;
      asio::steady_timer timer;
      std::array<char, 4096> sink{};
    };
    auto held = std::make_shared<Refused>(std::move(socket));
    asio::async_write(held->socket, asio::buffer(kBusy.data(), kBusy.size()),
                      [held](beast::error_code ec, std::size_t) {
                        beast::error_code ignored;
                        held->socket.shutdown(tcp::socket::shutdown_send, ignored);
                        if (ec) return held->socket.close(ignored);
                        held->timer.expires_after(std::chrono::seconds(1));
                        held->timer.async_wait([held](beast::error_code) {
                          beast::error_code ignored;
                          held->socket.close(ignored);
                        });
                        drain(held);
                      });
  }
  template <class Held>
  static void drain(std::shared_ptr<Held> held) {
    held->socket.async_read_some(asio::buffer(held->sink),
                                 [held](beast::error_code ec, std::size_t) {
                                   if (!ec) return drain(held);
                                   held->timer.cancel();
                                 });
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<const Shared> shared_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  bool paused_ = false;
  bool refusing_ = false;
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
  bound_allocator();
  auto shared = std::make_shared<Shared>(Shared{std::move(handler), std::move(options), &io});
  auto listener = std::make_shared<Listener>(io, std::move(shared));
  if (auto ok = listener->open(); !ok) return std::unexpected(ok.error());
  listener->start();
  return std::make_unique<LoopbackServer>(std::move(listener));
}

std::expected<std::unique_ptr<Server>, std::string> Server::listen(asio::io_context& io,
                                                                   std::string_view address,
                                                                   std::uint16_t port,
                                                                   RequestHandler handler,
                                                                   ServerOptions options) {
  bound_allocator();
  auto shared = std::make_shared<Shared>(Shared{std::move(handler), std::move(options), &io});
  auto listener = std::make_shared<Listener>(io, std::move(shared));
  if (auto ok = listener->open(address, port); !ok)
    return std::unexpected(fmt::format("{}:{}: {}", address, port, ok.error().substr(6)));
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
  std::string out = core::text::hex_encode_lower(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

}  // namespace vorrel::core::net
