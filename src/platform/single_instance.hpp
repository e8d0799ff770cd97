#pragma once
// One desktop instance per data root. The first process holds an advisory lock on a file in the
// data root itself (found through its canonical path, so every spelling of the root meets the
// same lock), listens on a Unix socket in its private (0700) runtime folder and writes that
// socket's path into the lock file; a later process reads it there, hands its argument list and
// working directory over that socket and ends. Both sides check the peer's user with
// SO_PEERCRED.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace vorrel::platform {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;
  ~SingleInstance();

  // The folder for the socket: `$XDG_RUNTIME_DIR/vorrel-app`, else `vorrel-app-<uid>` in the
  // temporary folder (`$TMPDIR` when it names one, else /tmp), the first in which the socket
  // fits a socket address (a folder passed over is logged); created 0700 and refused when
  // another user owns it or others may enter it.
  static std::expected<std::filesystem::path, std::string> runtime_dir();

  struct Relayed {};
  // Either this process is now the first instance on `data_root` (created when missing), or
  // its request was handed to the running one (`Relayed`).
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, Relayed>, std::string> acquire(
      const std::string& data_root, const std::vector<std::string>& args, const std::string& cwd);

  // Starts accepting relayed launches on `io`; `callback` runs on an io thread.
  void serve(boost::asio::io_context& io, Callback callback);
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  struct Server;
  std::shared_ptr<Server> server_;
};

}  // namespace vorrel::platform
