/*
 * Decides whether this launch is the first on its data root or hands its arguments to the one that
 * is. A non-blocking lock settles it in `acquire`: the holder binds, listens and publishes its
 * socket path, while a loser polls the lock file for that path, sends one JSON line and waits for
 * "ok". `serve` comes after a successful `acquire` and gives the listening descriptor to an accept
 * loop, which starts one coroutine for each connection. Launches that connect before `serve` wait
 * in the listen backlog. The lock is held as long as the object lives.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/net/local_listener.hpp"

namespace vorrel::platform {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;
constexpr std::string_view kLogTarget = "vorrel_app_lib::single_instance";
// Upper bound of the read buffer for one request line: a line that reaches 1048576 bytes without a
// newline fails the read and gets no answer.
constexpr std::size_t kMaxRequest = 1024 * 1024;
constexpr int kRelayAnswerSeconds = 10;

std::string sys_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// An existing folder is accepted by `mkdir` and then has to pass the same checks as a new one.
std::expected<fs::path, std::string> private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(sys_error("mkdir"));
  struct stat st {};
  // `lstat` looks at the entry itself, so a symbolic link fails the folder test even when it
  // points to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(sys_error("stat"));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
  // 077 covers the permission bits of group and others: mode 0750 leaves 050 and is refused, 0700
  // leaves 0 and passes.
  if ((st.st_mode & 077) != 0) return std::unexpected(dir.string() + " is open to other users");
  return dir;
}

// The kernel supplies the peer's credentials, not the peer itself. A failed query counts as a
// foreign user.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

std::string hash_key(const std::string& key) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  // The bytes are taken as unsigned, since a negative `char` would be sign-extended and give
  // another hash. The product wraps modulo 2^64.
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  return fmt::format("{:016x}", h);
}

// The instance's socket in the runtime folder, named after its data root's key.
constexpr std::size_t kRootHashBytes = 16;
// With a 16-digit key the name has 9 + 16 + 5 = 30 characters.
std::string socket_name_of(const std::string& root_key) {
  return "instance-" + root_key + ".sock";
}

sockaddr_un address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is never written, so the path stays terminated.
  // A longer path would be cut, which is why `acquire` has the length checked first.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// Only a failed connect is retried, 100 times with 20 ms between, so about two seconds in all.
// Once connected, every outcome returns, so the request is not sent a second time.
std::expected<void, std::string> relay(const fs::path& socket_path,
                                       const std::vector<std::string>& args,
                                       const std::string& cwd) {
  // The first instance may still be binding: retry for a short while.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(sys_error("socket"));
    auto addr = address(socket_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      ::usleep(20'000);
      continue;
    }
    // Checked before anything is sent, so that the arguments and working folder do not reach
    // another user's process.
    if (!peer_is_us(fd)) {
      ::close(fd);
      return std::unexpected("the running instance belongs to another user");
    }
    // A running instance that takes the connection but never answers ends the launch with an
    // error instead of holding it.
    const timeval wait{.tv_sec = kRelayAnswerSeconds, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    nlohmann::json request = {{"args", args}, {"cwd", cwd}};
    // Arguments need not be valid UTF-8, and the default handler would throw on them; `replace`
    // puts in a substitute character. The compact dump escapes newlines inside strings, so the one
    // appended here is the only one and ends the request.
    std::string line =
        request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      // `send` may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return instead of a SIGPIPE that would end the process.
      auto n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        ::close(fd);
        return std::unexpected(sys_error("send"));
      }
      sent += static_cast<std::size_t>(n);
    }
    char reply[8] = {};
    // A timeout gives -1 and a connection closed without an answer gives 0; both end in the error
    // below.
    auto n = ::recv(fd, reply, sizeof reply - 1, 0);
    ::close(fd);
    if (n > 0 && std::string_view(reply, static_cast<std::size_t>(n)).starts_with("ok")) return {};
    return std::unexpected("the running instance did not take the request");
  }
  return std::unexpected("the running instance does not answer on " + socket_path.string());
}

}  // namespace

// Shared with the accept loop, so the acceptor outlives the `SingleInstance` until that coroutine
// has ended.
struct SingleInstance::Server {
  std::optional<local::acceptor> acceptor;
};

SingleInstance::~SingleInstance() {
  // After `serve` the acceptor owns the listening descriptor, so it is closed through one or the
  // other, not both. Closing the acceptor also aborts the pending accept, which ends the loop.
  if (server_ && server_->acceptor) {
    boost::system::error_code ec;
    server_->acceptor->close(ec);
  } else if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
  // Removed while the lock is still held: after its release a new first instance could bind the
  // same path and lose its socket here. The path is empty if `acquire` failed before binding.
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<fs::path, std::string> SingleInstance::runtime_dir() {
  // The first choice in which the instance's socket fits a socket address; /tmp's always does.
  const auto own = fmt::format("vorrel-app-{}", ::getuid());
  std::vector<std::pair<const char*, fs::path>> choices;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && fs::is_directory(xdg))
    choices.emplace_back("XDG_RUNTIME_DIR", fs::path(xdg) / "vorrel-app");
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir == '/' && fs::is_directory(dir))
    choices.emplace_back("TMPDIR", fs::path(dir) / own);
  for (const auto& [source, dir] : choices) {
    // The real key is not known here, so a placeholder of the same length is measured. The first
    // folder that fits is final: if `private_dir` refuses it, that error is returned and no other
    // choice is tried.
    if (!core::net::local_socket_path_refusal(dir /
                                              socket_name_of(std::string(kRootHashBytes, 'f'))))
      return private_dir(dir);
    logging::warn(kLogTarget,
                  "runtime folder too long for the instance socket, using the next choice",
                  {logging::field("source", source), logging::field("path", dir),
                   logging::field("limit", core::net::kMaxLocalSocketPath)});
  }
  // For user 1000 the full path is 5 + 15 + 1 + 30 = 51 characters.
  return private_dir(fs::path("/tmp") / own);
}

namespace {

constexpr const char* kLockName = ".instance.lock";

// The data root as one spelling: created when missing, links and trailing slashes resolved.
std::expected<fs::path, std::string> canonical_root(const std::string& root) {
  std::error_code ec;
  // The error of this call is not looked at: `canonical` overwrites it and fails by itself when
  // the root does not exist.
  fs::create_directories(root, ec);
  auto canonical = fs::canonical(root, ec);
  if (ec) return std::unexpected("data root " + root + ": " + ec.message());
  return canonical;
}

// The running instance writes its socket's path into the lock file; a later launch reads it
// there, so that both meet whatever their runtime folders are.
std::expected<void, std::string> publish_socket(int lock_fd, const fs::path& socket_path) {
  const std::string text = socket_path.string() + "\n";
  // Emptied first, so that a shorter path leaves no tail of an earlier, longer one behind it.
  if (::ftruncate(lock_fd, 0) != 0 ||
      ::pwrite(lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return std::unexpected(sys_error("write lock file"));
  return {};
}

std::optional<fs::path> published_socket(const fs::path& lock_path) {
  // This is a separate open of the file, so closing it does not release the lock held through the
  // running instance's descriptor.
  int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buf[512];
  auto n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  auto nl = text.find('\n');
  // The newline marks a complete entry. An empty or half-written file yields nothing, and the
  // caller polls again.
  if (nl == std::string_view::npos || nl == 0) return std::nullopt;
  return fs::path(std::string(text.substr(0, nl)));
}

// Polls 250 times at 20 ms, about five seconds. The first complete path is used, and the result of
// `relay` is final.
std::expected<void, std::string> relay_to_published(const fs::path& lock_path,
                                                    const std::vector<std::string>& args,
                                                    const std::string& cwd) {
  // The first instance may hold the lock before it has published its socket.
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (auto socket_path = published_socket(lock_path)) return relay(*socket_path, args, cwd);
    ::usleep(20'000);
  }
  return std::unexpected("the running instance has not published its socket in " +
                         lock_path.string());
}

}  // namespace

std::expected<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::Relayed>, std::string>
SingleInstance::acquire(const std::string& data_root, const std::vector<std::string>& args,
                        const std::string& cwd) {
  auto root = canonical_root(data_root);
  if (!root) return std::unexpected(root.error());
  const fs::path lock_path = *root / kLockName;
  // O_CLOEXEC keeps programs started later from inheriting the descriptor and with it the lock;
  // O_NOFOLLOW refuses a symbolic link in the file's place.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(sys_error("open lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return std::unexpected(sys_error("flock"));
    auto relayed = relay_to_published(lock_path, args, cwd);
    if (!relayed) return std::unexpected(relayed.error());
    return Relayed{};
  }

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  // From here the destructor releases the lock on every early return.
  self->lock_fd_ = lock_fd;
  auto dir = runtime_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path socket_path = *dir / socket_name_of(hash_key(root->string()));
  // The /tmp fallback was not measured in `runtime_dir`, so the final path is checked whichever
  // folder was chosen.
  if (auto refusal = core::net::local_socket_path_refusal(socket_path))
    return std::unexpected(*refusal);
  ::unlink(socket_path.c_str());  // a stale socket of a process that died
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(sys_error("socket"));
  auto addr = address(socket_path);
  // The mode is set before `listen`, since nobody can connect until then.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // The text is built before `close`, which may change errno. The prefix stands for all three
    // calls.
    auto e = sys_error("bind");
    ::close(fd);
    return std::unexpected(e);
  }
  self->listen_fd_ = fd;
  // Set only once the bind has succeeded, because the destructor unlinks whatever path is stored
  // here.
  self->socket_path_ = socket_path;
  // Published last, so a launch that reads this path finds a socket already listening.
  if (auto published = publish_socket(lock_fd, socket_path); !published)
    return std::unexpected(published.error());
  return self;
}

namespace {

// One relayed launch: its request line, the callback, then the answer "ok". A line that is not a
// request (bad JSON, no list of arguments) is dropped with its connection; a working folder that
// is not a text is taken as none.
asio::awaitable<void> take_relay(local::socket socket, SingleInstance::Callback callback) {
  std::string buffer;
  auto [rec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxRequest),
                                                  '\n', asio::as_tuple(asio::use_awaitable));
  if (rec) co_return;
  // `n` ends just after the newline, while the buffer may hold bytes beyond it. Bad JSON gives a
  // discarded value rather than an exception, and the object test below rejects it.
  auto request = nlohmann::json::parse(buffer.substr(0, n), nullptr, false);
  if (!request.is_object() || !request.contains("args") || !request["args"].is_array()) co_return;
  std::vector<std::string> args;
  // Entries that are not strings are skipped: ["a", 1, "b"] becomes a and b.
  for (const auto& a : request["args"])
    if (a.is_string()) args.push_back(a.get<std::string>());
  std::string cwd;
  if (auto it = request.find("cwd"); it != request.end() && it->is_string())
    cwd = it->get<std::string>();
  // Taken before it is answered: a launch told "ok" is never lost to this instance stopping
  // between the answer and the callback.
  callback(std::move(args), std::move(cwd));
  // The result is ignored, as the launch has already been taken. The literal has static storage,
  // so it stays valid while the coroutine is suspended.
  co_await asio::async_write(socket, asio::buffer(std::string_view("ok\n")),
                             asio::as_tuple(asio::use_awaitable));
}

}  // namespace

void SingleInstance::serve(asio::io_context& io, Callback callback) {
  server_ = std::make_shared<Server>();
  server_->acceptor.emplace(io, local(), listen_fd_);
  // The coroutine captures this pointer instead of `this`, so it does not depend on the object's
  // lifetime.
  auto server = server_;
  asio::co_spawn(
      io,
      [server, callback = std::move(callback)]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, socket] =
              co_await server->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
          if (ec) {
            // These are the errors a closed acceptor gives, and the only way out of the loop.
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
              co_return;
            // Out of descriptors and the like: wait instead of spinning on the same error.
            asio::steady_timer pause(server->acceptor->get_executor(),
                                     std::chrono::milliseconds(200));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
          }
          ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
          // On refusal the socket goes out of scope at `continue`, which closes the connection.
          if (!peer_is_us(socket.native_handle())) {
            logging::warn(kLogTarget, "second-launch relay from another user refused");
            continue;
          }
          // Each launch on its own, so that one that never finishes its line keeps no other
          // waiting.
          auto executor = socket.get_executor();
          // Each relay gets its own copy of the callback. With several threads running `io`, two
          // callbacks can run at once.
          asio::co_spawn(executor, take_relay(std::move(socket), callback), asio::detached);
        }
      },
      asio::detached);
}

}  // namespace vorrel::platform
