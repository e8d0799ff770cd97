#pragma once
// One WebSocket connection driven from a connector's own thread: the socket lives on a private
// event loop, incoming messages queue up for `next`, and sends wait for their own completion.
// Pings are answered by the socket itself.
#include <chrono>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/net/ws_client.hpp"
#include "remote_im/bridge.hpp"

namespace vorrel::remote_im::channels {

// What the connectors ask of every gateway socket.
inline constexpr std::chrono::seconds kGatewayHandshake{30};
inline constexpr std::size_t kGatewayMessageLimit = 8u * 1024 * 1024;

struct SocketEvent {
  enum class Kind { Text, Binary, Ended, Error, Idle };
  Kind kind = Kind::Idle;
  std::string data;  // the message, or the error text
};

class GatewaySocket {
 public:
  ~GatewaySocket();
  GatewaySocket(const GatewaySocket&) = delete;
  GatewaySocket& operator=(const GatewaySocket&) = delete;

  // Connects within the options' handshake time; `stopped` is asked every 50 ms and ends the
  // attempt with "stopped". Errors are the client's texts.
  static std::expected<std::unique_ptr<GatewaySocket>, std::string> open(
      const std::string& url, core::net::WsConnectOptions options,
      const std::function<bool()>& stopped);

  // The next message, the end or a read error; Idle when `wait` passed first.
  SocketEvent next(std::chrono::milliseconds wait);
  std::expected<void, std::string> send_text(std::string text);
  std::expected<void, std::string> send_binary(std::string bytes);
  // A close message (at most 2 s), then the socket is shut.
  void close();

 private:
  struct Impl;
  explicit GatewaySocket(std::unique_ptr<Impl> impl);
  std::expected<void, std::string> send(std::string data, bool binary);
  std::unique_ptr<Impl> impl_;
};

// A periodic timer on the process clock (`core::clock()`): due at once when armed.
class HeartbeatTimer {
 public:
  enum class Late { Delay, CatchUp };  // a late firing pushes the schedule, or is made up for
  explicit HeartbeatTimer(std::chrono::nanoseconds period, Late late = Late::Delay);
  void arm(std::chrono::nanoseconds period);
  // True once per firing that has fallen due.
  bool take();
  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::chrono::nanoseconds period_;
  Late late_;
  std::chrono::steady_clock::time_point due_;
};

// What a handler says about the connection: nothing to go on, or how it ends.
using SocketVerdict = std::optional<std::expected<void, std::string>>;

struct SocketHandlers {
  std::function<SocketVerdict(const std::string& text)> on_text;
  // Asked about every 50 ms and after each message (heartbeats that fall due).
  std::function<SocketVerdict()> on_tick;
};

// Runs one connection until the peer ends it (success), a read fails (its text), a handler
// decides, or `stopped` turns true (a close is sent; success). Binary messages are ignored.
std::expected<void, std::string> drive_socket(GatewaySocket& socket,
                                              const std::function<bool()>& stopped,
                                              const SocketHandlers& handlers);

// The socket options of every gateway: 30 s for the handshake, 8 MiB per message, the test CA.
core::net::WsConnectOptions gateway_ws_options();

// The runtime's reconnect loop with each failed connection logged as an error, `prefix` + text.
void gateway_reconnect_loop(const ConnectorRun& run, std::string_view target,
                            std::string_view prefix,
                            const std::function<std::expected<void, std::string>()>& connect_once);

// The first of `keys` the secrets hold, as stored (the senders' lookup: not trimmed, and an
// empty value counts).
std::optional<std::string> exact_secret(const std::map<std::string, std::string>& secrets,
                                        std::initializer_list<std::string_view> keys);
// "404 Not Found", or "599 <unknown status code>".
std::string status_words(const core::http::Response& response);

}  // namespace vorrel::remote_im::channels
