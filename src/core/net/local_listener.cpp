#include "core/net/local_listener.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/logging.hpp"

namespace vorrel::core::net {

// Named apart from the server's own listener and log target, which share unity batches with it.
namespace local_socket {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;

constexpr std::string_view kLogTarget = "vorrel_app_lib::net";

static_assert(kMaxLocalSocketPath == sizeof(sockaddr_un{}.sun_path) - 1);
constexpr const char* kStaged = "s";

// Child processes must not hold the socket open after the owner ends.
void set_close_on_exec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Whether some process accepts connections on the socket at `path`. Only a refused connection
// proves the socket dead; any other failure (no permission, too many queued) leaves it to its
// owner.
bool socket_answers(const fs::path& path) {
  sockaddr_un addr{};
  if (path.native().size() > kMaxLocalSocketPath) return true;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int error = rc == 0 ? 0 : errno;
  ::close(fd);
  return error != ECONNREFUSED;
}

// The name the socket is bound under inside the staging folder `dir` (open as `dir_fd`): the
// folder's own path when that fits a socket address (no /proc needed), else the short path of
// its descriptor, so that the staging never fails a path that fits.
std::string staging_name(const std::string& dir, int dir_fd) {
  std::string name = dir + "/" + kStaged;
  if (name.size() <= kMaxLocalSocketPath) return name;
  return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kStaged;
}

class Acceptor final : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(asio::io_context& io, LocalListenerOptions options)
      : io_(io),
        acceptor_(asio::make_strand(io)),
        pause_(acceptor_.get_executor()),
        options_(options) {}

  std::expected<void, std::string> bind(const fs::path& path) {
    if (auto refusal = local_socket_path_refusal(path)) return std::unexpected(*refusal);
    std::error_code fec;
    if (auto st = fs::symlink_status(path, fec); !fec && fs::exists(st)) {
      if (!fs::is_socket(st))
        return std::unexpected("path exists and is not a socket: " + path.string());
      if (socket_answers(path))
        return std::unexpected("another process is listening on " + path.string());
      fs::remove(path, fec);
    }
    // Bound inside a private folder, restricted, then moved into place: the socket never exists
    // at `path` with wider permissions. The folder is reached through its descriptor, so that
    // its longer name never makes a path that fits fail.
    std::string tmpl =
        (path.parent_path().empty() ? fs::path(".") : path.parent_path()) / ".vorrel-local-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return std::unexpected("mkdtemp failed");
    const int dir = ::open(tmpl.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      const auto error = std::string("open staging folder: ") + std::strerror(errno);
      ::rmdir(tmpl.c_str());
      return std::unexpected(error);
    }
    boost::system::error_code ec;
    acceptor_.open(local(), ec);
    if (!ec) set_close_on_exec(acceptor_.native_handle());
    if (!ec) acceptor_.bind(local::endpoint(staging_name(tmpl, dir)), ec);
    if (!ec && ::fchmodat(dir, kStaged, 0600, 0) != 0)
      ec.assign(errno, boost::system::system_category());
    bool placed = false;
    if (!ec && ::renameat(dir, kStaged, AT_FDCWD, path.c_str()) != 0)
      ec.assign(errno, boost::system::system_category());
    else if (!ec)
      placed = true;
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    ::unlinkat(dir, kStaged, 0);
    ::close(dir);
    ::rmdir(tmpl.c_str());
    if (ec) {
      const auto error = ec.message();
      if (placed) ::unlink(path.c_str());  // no socket that nobody listens on
      acceptor_.close(ec);
      return std::unexpected(error);
    }
    return {};
  }

  void start(std::function<void(int)> on_connection) {
    {
      std::lock_guard lock(mutex_);
      on_connection_ = std::move(on_connection);
    }
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

  // No connection reaches the owner once this returns, from any thread: the owner may be gone
  // right after. The socket itself closes on the listener's strand.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      on_connection_ = nullptr;
    }
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->stopped_ = true;
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->pause_.cancel();
    });
  }

 private:
  void accept() {
    if (stopped_) return;
    acceptor_.async_accept(
        io_, [self = shared_from_this()](boost::system::error_code ec, local::socket socket) {
          self->on_accept(ec, std::move(socket));
        });
  }

  void on_accept(boost::system::error_code ec, local::socket socket) {
    if (stopped_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
      return;
    if (ec) {
      // Out of descriptors and the like: retrying at once would spin on the same error.
      if (!paused_)
        logging::warn(kLogTarget, "local accept failed: pausing",
                      {logging::field("error", ec.message())});
      paused_ = true;
      pause_.expires_after(options_.accept_pause);
      pause_.async_wait([self = shared_from_this()](boost::system::error_code e) {
        if (!e) self->accept();
      });
      return;
    }
    paused_ = false;
    const int fd = socket.release(ec);
    if (ec) return accept();
    set_close_on_exec(fd);
    bool handed = false;
    {
      std::lock_guard lock(mutex_);
      if (on_connection_) {
        on_connection_(fd);
        handed = true;
      }
    }
    if (!handed) ::close(fd);
    accept();
  }

  asio::io_context& io_;
  local::acceptor acceptor_;
  asio::steady_timer pause_;
  LocalListenerOptions options_;
  std::mutex mutex_;  // the owner's callback, taken away by `stop` from any thread
  std::function<void(int)> on_connection_;
  bool stopped_ = false;
  bool paused_ = false;
};

class Listener final : public LocalListener {
 public:
  Listener(std::shared_ptr<Acceptor> acceptor, fs::path path)
      : acceptor_(std::move(acceptor)), path_(std::move(path)) {}
  ~Listener() override {
    acceptor_->stop();
    ::unlink(path_.c_str());
  }
  void start(std::function<void(int fd)> on_connection) override {
    acceptor_->start(std::move(on_connection));
  }
  void stop() override { acceptor_->stop(); }
  const fs::path& path() const override { return path_; }

 private:
  std::shared_ptr<Acceptor> acceptor_;
  fs::path path_;
};

}  // namespace
}  // namespace local_socket

std::optional<std::string> local_socket_path_refusal(const std::filesystem::path& path) {
  if (path.native().size() <= kMaxLocalSocketPath) return std::nullopt;
  return "socket path too long (" + std::to_string(path.native().size()) + " bytes, at most " +
         std::to_string(kMaxLocalSocketPath) + "): " + path.string();
}

std::expected<std::unique_ptr<LocalListener>, std::string> LocalListener::bind(
    boost::asio::io_context& io, const std::filesystem::path& path, LocalListenerOptions options) {
  auto acceptor = std::make_shared<local_socket::Acceptor>(io, options);
  if (auto ok = acceptor->bind(path); !ok) return std::unexpected(ok.error());
  return std::make_unique<local_socket::Listener>(std::move(acceptor), path);
}

}  // namespace vorrel::core::net
