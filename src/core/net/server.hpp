#pragma once
// A loopback HTTP and WebSocket server skeleton: a listener that only accepts, one HTTP session
// per connection (its buffer, its idle timer, its strand) and, after an upgrade, one WebSocket
// session that owns its read buffer and its ordered send queue. What a request means is the
// server's handler: it gets the request and answers a response or an upgrade.
//
// Handlers run on the connection's strand. A closed connection's descriptor is closed at once
// and `on_close` is called, so the owner can drop its handle; an accept error (for example no
// descriptor left) pauses accepting briefly instead of spinning.
//
// A handler that cannot answer at once returns `Deferred`: it gets a `Responder` and answers
// later from any thread, whole or as a stream written piece by piece (chunked transfer) while
// it is produced. A body over the server's limit is answered 413 by the skeleton, or handed to
// the handler (head only, `body_too_large`) when the server asks for that, so that the handler
// can answer in its own order and words. Per-request limits and a screen on the head bound what
// one request may cost before its body is read. A connection's buffers go when it ends, and the
// end of a large request gives the freed memory back to the system.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vorrel::core::net {

struct HttpRequest {
  std::string method;  // "GET"
  std::string target;  // "/path?query"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool websocket_upgrade = false;
  // The body was longer than the server's limit and was not read; `body` is empty.
  bool body_too_large = false;
  // The peer's IP address in text form ("127.0.0.1"), empty when it could not be read.
  std::string peer;

  // The first header of that name (case-insensitive), empty when absent.
  std::string_view header(std::string_view name) const;
  std::string_view path() const;   // the target without its query
  std::string_view query() const;  // after '?', empty when none
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One open WebSocket. `send` and `close` may be called from any thread; frames leave in order.
class WsConnection {
 public:
  virtual ~WsConnection() = default;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
};

struct WsHandlers {
  std::function<void(const std::shared_ptr<WsConnection>&)> on_open;
  std::function<void(const std::shared_ptr<WsConnection>&, std::string text)> on_message;
  // Once, when the connection ended for any reason; its descriptor is already closed.
  std::function<void(const std::shared_ptr<WsConnection>&)> on_close;
  // The size limit of one message by its first bytes (at most `kWsHeadBytes`, fewer when the
  // message is shorter), at most the server's `max_message`; unset: `max_message`. A message over
  // its limit is read and dropped as it arrives, never kept whole: `on_too_large` gets its first
  // bytes and the limit, and the connection goes on.
  std::function<std::size_t(std::string_view head)> message_limit;
  std::function<void(const std::shared_ptr<WsConnection>&, std::string head, std::size_t limit)>
      on_too_large;
  // A read that failed for another reason than the peer's close frame or the end of its stream
  // (a broken frame, a reset, a time-out): the error's text, once, before `on_close`.
  std::function<void(const std::shared_ptr<WsConnection>&, std::string error)> on_read_error;
};
inline constexpr std::size_t kWsHeadBytes = 4096;

struct Upgrade {
  WsHandlers handlers;
};
// A later answer, from any thread. Either `respond` once, or `begin` once, then `write` pieces
// and `end`. A piece leaves before the next one is taken: `done(true)` when it has been
// written, `done(false)` when the connection is gone (call `write` again only after `done`).
// A responder dropped without an answer answers 500; one dropped mid-stream closes the
// connection, so the client sees the stream cut instead of a complete answer.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(HttpResponse response) = 0;
  virtual void begin(int status, std::vector<std::pair<std::string, std::string>> headers) = 0;
  virtual void write(std::string piece, std::function<void(bool written)> done) = 0;
  virtual void end() = 0;
  // True once the client has gone (a write failed or timed out): producing more is useless.
  virtual bool closed() const = 0;
};

struct Deferred {
  // Called once, on the connection's strand, right after the handler returned.
  std::function<void(std::shared_ptr<Responder>)> start;
};

using Outcome = std::variant<HttpResponse, Upgrade, Deferred>;
using RequestHandler = std::function<Outcome(const HttpRequest&)>;

struct ServerOptions {
  std::size_t max_body = 1024 * 1024;
  // The body limit of one request by its head (method, target, headers; no body), at most
  // `max_body`: what a request of that kind may cost before any of it is read. Unset: `max_body`.
  std::function<std::size_t(const HttpRequest& head)> body_limit;
  // Asked with the head before any byte of the body is read. An answer here (a failed token
  // check) is sent as it is, the body is never read and the connection then closes.
  std::function<std::optional<HttpResponse>(const HttpRequest& head)> screen;
  // Whether a request whose body is over `max_body` reaches the handler (`body_too_large`)
  // instead of the skeleton's own 413.
  bool handler_answers_too_large = false;
  // The request line and header fields of one request; over it the request is answered 431.
  // Cookies are kept per host, not per port: a browser sends every local app's cookies for
  // 127.0.0.1 here, and its head can reach some tens of KiB.
  std::size_t max_header = 64 * 1024;
  std::size_t max_message = 16 * 1024 * 1024;  // one WebSocket message
  // A WebSocket reader that does not keep up is dropped: once this many frames are queued, or
  // once the frames waiting behind the one being written would hold more than this many bytes
  // (a single waiting frame is let through whatever its size).
  std::size_t max_queued_frames = 4096;
  std::size_t max_queued_bytes = 128 * 1024 * 1024;
  // The longest wait for a request, and for each write of an answer (a client that does not
  // read a streamed answer is dropped after it).
  std::chrono::seconds idle = std::chrono::minutes(2);
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(200);
  // The most connections open at once (0: no cap). One over it is answered 503 and closed
  // without being read.
  std::size_t max_connections = 0;
  // With a cap: the most of them from one source address (0: a quarter of the cap, at least
  // one), so that one source holding connections open cannot lock the others out; and the
  // longest wait for the complete head of a request, after which a connection that has asked
  // nothing yet gives its place up (at most `idle`).
  std::size_t max_connections_per_source = 0;
  std::chrono::milliseconds head_timeout{2500};
  // Once, when accepting has ended: after `stop` with nothing, or with the error that made the
  // listening socket unusable (it is not retried). Open connections go on either way.
  std::function<void(std::optional<std::string> error)> on_end;
};

class Server {
 public:
  // Listens on 127.0.0.1 at a free port.
  static std::expected<std::unique_ptr<Server>, std::string> listen_loopback(
      boost::asio::io_context& io, RequestHandler handler, ServerOptions options = {});
  // Listens on an IPv4 address ("127.0.0.1", "0.0.0.0") at a port (0: a free one). The error
  // text is "{address}:{port}: {system's error}".
  static std::expected<std::unique_ptr<Server>, std::string> listen(boost::asio::io_context& io,
                                                                    std::string_view address,
                                                                    std::uint16_t port,
                                                                    RequestHandler handler,
                                                                    ServerOptions options = {});
  virtual ~Server() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting; open connections end on their own.
  virtual void stop() = 0;
};

// Text comparison whose time does not depend on where the texts differ.
bool equal_secret(std::string_view a, std::string_view b);
// `bytes` bytes from the system's random source, as lower-case hex.
std::expected<std::string, std::string> random_secret(std::size_t bytes = 32);

}  // namespace vorrel::core::net
