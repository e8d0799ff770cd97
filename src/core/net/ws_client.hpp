#pragma once
// A WebSocket client (wss://, and plain ws://) for coroutines on one executor: connect with extra
// handshake headers under a time limit, then one reader and one writer side by side. A TLS peer
// is verified against the system's trust store plus an optional extra CA file; no proxy is used.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vorrel::core::net {

struct WsMessage {
  bool binary = false;
  std::string data;
};

struct WsConnectOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> extra_ca_file;
  std::chrono::milliseconds handshake_timeout{15'000};
  // A larger incoming message is a read error (0: the library's own limit).
  std::size_t max_message_bytes = 0;
  bool allow_plain = false;  // ws:// is refused unless the caller takes it
};

class WsClient {
 public:
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Errors: the URL, the resolver's, TCP's, TLS's or the handshake's text; a time limit that
  // passes gives "timed out after {n}s".
  static boost::asio::awaitable<std::expected<std::unique_ptr<WsClient>, std::string>> connect(
      boost::asio::any_io_executor executor, std::string url, WsConnectOptions options);

  // The next data message; nothing once the peer has closed the connection.
  boost::asio::awaitable<std::expected<std::optional<WsMessage>, std::string>> read();
  boost::asio::awaitable<std::expected<void, std::string>> write_text(std::string text);
  boost::asio::awaitable<std::expected<void, std::string>> write_binary(std::string bytes);
  // A close message without a status code.
  boost::asio::awaitable<void> close();
  // Ends every pending operation at once (the socket is shut).
  void abort();

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  boost::asio::awaitable<std::expected<void, std::string>> write_message(std::string data,
                                                                         bool binary);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorrel::core::net
