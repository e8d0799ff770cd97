#pragma once
// A listener on a local (Unix) stream socket, for channels that only the machine's own user may
// reach: the socket is owner-only (0600) before it appears at its path, its descriptors are not
// inherited by child processes, and an accept error (for example no descriptor left) pauses
// accepting briefly instead of spinning. It only accepts: what a connection speaks is its
// owner's business, and each accepted connection is handed over as its descriptor.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace vorrel::core::net {

// The longest path a local socket address holds (its last byte ends the text).
inline constexpr std::size_t kMaxLocalSocketPath = 107;

// Why `path` cannot name a local socket ("socket path too long (N bytes, at most 107): {path}"),
// nothing when it can.
std::optional<std::string> local_socket_path_refusal(const std::filesystem::path& path);

struct LocalListenerOptions {
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(200);
};

class LocalListener {
 public:
  // Listens at `path`, replacing a socket left there by a process that ended; anything else at
  // the path is refused ("path exists and is not a socket: {path}"), as is a path too long for a
  // socket address. Connections made before `start` wait in the listen queue.
  static std::expected<std::unique_ptr<LocalListener>, std::string> bind(
      boost::asio::io_context& io, const std::filesystem::path& path,
      LocalListenerOptions options = {});
  // Stops accepting and removes the socket from its path.
  virtual ~LocalListener() = default;
  // Accepts until `stop`; `on_connection` gets each connection's descriptor (close-on-exec),
  // which it then owns, on one of the context's threads.
  virtual void start(std::function<void(int fd)> on_connection) = 0;
  // Stops accepting: once it returns, `on_connection` is never called again (from any thread),
  // so its owner may go.
  virtual void stop() = 0;
  virtual const std::filesystem::path& path() const = 0;
};

}  // namespace vorrel::core::net
