/*
 * Starts real desktop programs as children of the test and hands back the bus, the X server and
 * the two daemons only once they show they are ready. All of them go through Peer::start, which
 * spawns the program and gives its pipes to a thread that writes the log. The bus and the X server
 * keep stdout back, because its first line carries their address or display number; the daemons
 * are ready when their name has an owner on the bus, which must outlive them. Each starter moves
 * the peer into its result before it waits, so a failed wait also stops the program.
 */
#include "support/peers/peers.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "core/net/local_listener.hpp"
#include "platform/child_output.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"

namespace vorrel::testing::peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each wait gets this limit anew: NotificationDaemon::start may spend it once on the X server's
// line and again on the bus name.
constexpr auto kReady = std::chrono::seconds(30);

// A folder of its own under the run's temporary folder, short enough for the sockets a peer
// makes in it (a name of up to 40 bytes); below a TMPDIR too deep for that, in the run's short
// folder.
std::expected<fs::path, std::string> short_dir(const char* prefix) {
  fs::path base = fs::temp_directory_path();
  const auto folder = std::string(prefix) + "-XXXXXX";
  // The sum counts the slash before the socket's name. With a base of /tmp/vt-abcdef and the
  // prefix bus, the folder takes 14 + 1 + 10 = 25 bytes, so 25 + 1 + 40 = 66 is compared with the
  // limit. Without the variable, the deep base is kept.
  if (const char* run_short = std::getenv("VORREL_TEST_SHORT_DIR");
      run_short && (base / folder).native().size() + 1 + 40 > core::net::kMaxLocalSocketPath)
    base = run_short;
  std::string pattern = (base / folder).string();
  // mkdtemp writes over the X's in place, so the length checked above is also the final one, and
  // pattern then names the new folder.
  if (!::mkdtemp(pattern.data())) return std::unexpected("mkdtemp failed for " + pattern);
  return fs::path(pattern);
}

// Copies what arrives on the pipes to the log until both close or a stop is asked for.
void copy_to_log(std::stop_token stop, std::vector<int> fds, fs::path log) {
  // Appending keeps what an earlier peer wrote to the same file. The log's folder must already
  // exist: a stream that cannot open reports nothing here, though the pipes are still drained.
  std::ofstream out(log, std::ios::app);
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  std::size_t open = polls.size();
  while (open > 0 && !stop.stop_requested()) {
    // The 200 ms limit lets the loop look at the stop token while the pipes are silent. A timeout
    // and an interrupted poll both just go round again.
    if (::poll(polls.data(), polls.size(), 200) <= 0) continue;
    for (auto& p : polls) {
      // A hang-up is read like data, since bytes may remain in the pipe after its writer has gone;
      // the read that returns none retires it.
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      auto n = ::read(p.fd, chunk, sizeof chunk);
      if (n > 0) {
        out.write(chunk, n);
        out.flush();
      } else {
        // poll ignores negative descriptors, so the slot can stay in the vector while the loop
        // walks over it.
        p.fd = -1;
        --open;
      }
    }
  }
}

// --print-reply makes dbus-send wait for the answer and print it. A call the bus refuses still
// yields an Output, so callers check both the expected and success().
std::expected<core::process::Output, std::string> dbus_call(const std::string& address,
                                                            std::vector<std::string> args) {
  std::vector<std::string> all = {"--bus=" + address, "--print-reply"};
  all.insert(all.end(), args.begin(), args.end());
  return core::process::run({.program = "dbus-send", .args = all}, {.deadline = 20s});
}

}  // namespace

// With keep_stdout the log thread leaves stdout alone and the caller must read it; otherwise the
// two would compete for the same bytes. Without input the child's stdin is the null device; an
// empty string still gives it a pipe.
std::expected<Peer, std::string> Peer::start(core::process::Command command, const fs::path& log,
                                             bool keep_stdout, std::optional<std::string> input) {
  auto child = core::process::spawn(
      command, {.in = input ? core::process::Stdio::Pipe : core::process::Stdio::Null,
                .out = core::process::Stdio::Pipe,
                .err = core::process::Stdio::Pipe,
                .die_with_parent = true});
  if (!child) return std::unexpected(command.program + ": " + child.error());
  Peer peer;
  peer.child_.emplace(std::move(*child));
  // Closing after the write gives the child its end of input, which a program reading stdin to the
  // end waits for.
  if (input) {
    (void)::write(peer.child_->stdin_fd(), input->data(), input->size());
    peer.child_->close_stdin();
  }
  std::vector<int> fds = {peer.child_->stderr_fd()};
  if (!keep_stdout) fds.push_back(peer.child_->stdout_fd());
  // The jthread passes its own stop token as the first argument. It holds copies of the
  // descriptors and the path, nothing that points into peer, so the Peer can be moved while the
  // thread runs.
  peer.log_copy_ = std::jthread(copy_to_log, fds, log);
  return peer;
}

// The child goes first, so that its pipes can close. The stop request is still needed, as a
// process that inherited a pipe may hold it open. A second call skips the joined thread but passes
// the child to stop_child again.
void Peer::stop() {
  if (child_) (void)vorrel::testing::stop_child(*child_);
  if (log_copy_.joinable()) {
    log_copy_.request_stop();
    log_copy_.join();
  }
}

Peer::~Peer() {
  stop();
}

std::string session_bus_config(const fs::path& socket_dir) {
  // unix:dir lets the daemon choose the socket's name, so the address has to be read from its
  // output. The path goes in unescaped and must hold no character special to XML or to a D-Bus
  // address.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
         socket_dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

std::expected<SessionBus, std::string> SessionBus::start(const fs::path& dir) {
  auto socket_dir = short_dir("bus");
  if (!socket_dir) return std::unexpected(socket_dir.error());
  fs::create_directories(dir);
  const fs::path config = dir / "session-bus.conf";
  // The temporary stream is flushed and closed at the end of this statement, before the daemon
  // reads the file.
  std::ofstream(config) << session_bus_config(*socket_dir);
  // --nofork keeps the daemon the very process that was spawned, so stopping the Peer stops the
  // bus.
  auto peer =
      Peer::start({.program = "dbus-daemon",
                   .args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"}},
                  dir / "dbus-daemon.log", true);
  if (!peer) return std::unexpected(peer.error());
  SessionBus bus;
  bus.daemon_ = std::move(*peer);
  auto line = first_line(bus.daemon_.child().stdout_fd(), kReady);
  if (!line || line->empty()) return std::unexpected("dbus-daemon printed no address");
  bus.address_ = *line;
  // Its name service answers: the bus is up.
  if (auto ready = dbus_call(bus.address_,
                             {"--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.GetId"});
      !ready || !ready->success())
    return std::unexpected("the session bus does not answer");
  return bus;
}

// False also covers a call that failed or timed out, which suits a caller that asks again.
bool SessionBus::has_owner(const std::string& name) const {
  auto reply = dbus_call(address_, {"--dest=org.freedesktop.DBus", "/",
                                    "org.freedesktop.DBus.NameHasOwner", "string:" + name});
  return reply && reply->success() && reply->out.find("boolean true") != std::string::npos;
}

std::expected<void, std::string> SessionBus::wait_for_owner(const std::string& name, Peer& peer,
                                                            std::chrono::seconds deadline) const {
  bool ended = false;
  const bool settled = vorrel::testing::eventually(
      [&] {
        if (has_owner(name)) return true;
        // A Peer with no child counts as ended: running() is false, and the || stops before
        // child() would dereference an empty optional.
        ended = !peer.running() || peer.child().try_wait().has_value();
        return ended;
      },
      deadline);
  // This test comes first because the lambda also answers true for an ended peer, which leaves
  // settled true.
  if (ended) return std::unexpected(name + ": its peer ended before owning the name");
  if (!settled) return std::unexpected(name + ": no owner on the bus in time");
  return {};
}

std::expected<SecretService, std::string> SecretService::start(const SessionBus& bus,
                                                               const fs::path& dir) {
  auto runtime = short_dir("kr");
  if (!runtime) return std::unexpected(runtime.error());
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "data");
  fs::permissions(*runtime, fs::perms::owner_all);
  SecretService service;
  // The clients run by lookup() and store() get this same list, so they reach this bus and these
  // folders and not the user's own.
  service.env_ = bus.env();
  service.env_.push_back({"HOME", (dir / "home").string()});
  service.env_.push_back({"XDG_DATA_HOME", (dir / "data").string()});
  service.env_.push_back({"XDG_RUNTIME_DIR", runtime->string()});
  service.env_.push_back({"DISPLAY", std::nullopt});
  // A login keyring made on first start with this password (read from stdin) and left unlocked.
  auto peer = Peer::start({.program = "gnome-keyring-daemon",
                           .args = {"--foreground", "--unlock", "--components=secrets"},
                           .env = service.env_},
                          dir / "gnome-keyring.log", false, std::string("peer-keyring-password"));
  if (!peer) return std::unexpected(peer.error());
  service.daemon_ = std::move(*peer);
  if (auto owned = bus.wait_for_owner("org.freedesktop.secrets", service.daemon_, kReady); !owned)
    return std::unexpected(owned.error());
  return service;
}

std::optional<std::string> SecretService::lookup(const std::string& service,
                                                 const std::string& account) const {
  auto out = core::process::run({.program = "secret-tool",
                                 .args = {"lookup", "service", service, "account", account},
                                 .env = env_},
                                {.deadline = 20s});
  // A missing item and a tool that failed or ran out of time look the same to the caller.
  if (!out || !out->success()) return std::nullopt;
  return out->out;
}

std::expected<void, std::string> SecretService::store(const std::string& service,
                                                      const std::string& account,
                                                      const std::string& secret) const {
  // The secret travels on stdin, not among the arguments, which other processes can read. The
  // label is for display; lookup() matches the service and account attributes.
  auto out = core::process::run({.program = "secret-tool",
                                 .args = {"store", "--label=" + service + " " + account, "service",
                                          service, "account", account},
                                 .env = env_},
                                {.stdin_data = secret, .deadline = 20s});
  if (!out) return std::unexpected(out.error());
  if (!out->success()) return std::unexpected(out->err);
  return {};
}

std::expected<void, std::string> SecretService::lock() const {
  std::string address;
  // No SessionBus is kept here, so the address is taken back out of the list that bus.env() began.
  for (const auto& [name, value] : env_)
    if (name == "DBUS_SESSION_BUS_ADDRESS") address = value.value_or("");
  auto reply = dbus_call(address, {"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service.Lock",
                                   "array:objpath:/org/freedesktop/secrets/collection/login"});
  if (!reply) return std::unexpected(reply.error());
  if (!reply->success()) return std::unexpected(reply->err);
  return {};
}

std::expected<XServer, std::string> XServer::start(const fs::path& dir) {
  fs::create_directories(dir);
  auto peer =
      Peer::start({.program = "Xvfb",
                   .args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}},
                  dir / "xvfb.log", true);
  if (!peer) return std::unexpected(peer.error());
  XServer x;
  x.server_ = std::move(*peer);
  auto line = first_line(x.server_.child().stdout_fd(), kReady);
  if (!line || line->empty()) return std::unexpected("Xvfb named no display");
  x.display_ = ":" + *line;
  return x;
}

std::expected<NotificationDaemon, std::string> NotificationDaemon::start(const SessionBus& bus,
                                                                         const fs::path& dir) {
  // This also creates dir, which the daemon's log needs. In the class x_ stands before daemon_, so
  // the daemon is destroyed first, while its display is still there.
  auto x = XServer::start(dir);
  if (!x) return std::unexpected(x.error());
  NotificationDaemon daemon;
  daemon.x_ = std::move(*x);
  EnvList env = bus.env();
  env.push_back({"DISPLAY", daemon.x_.display()});
  env.push_back({"GDK_BACKEND", "x11"});
  env.push_back({"NO_AT_BRIDGE", "1"});
  env.push_back({"WAYLAND_DISPLAY", std::nullopt});
  auto peer = Peer::start(
      {.program = "/usr/lib/notification-daemon/notification-daemon", .args = {}, .env = env},
      dir / "notification-daemon.log");
  if (!peer) return std::unexpected(peer.error());
  daemon.daemon_ = std::move(*peer);
  if (auto owned = bus.wait_for_owner("org.freedesktop.Notifications", daemon.daemon_, kReady);
      !owned)
    return std::unexpected(owned.error());
  return daemon;
}

namespace {
std::expected<core::process::Output, std::string> windows_tool(const std::string& display,
                                                               const std::string& action) {
  return core::process::run(
      {.program = "/usr/bin/python3",
       .args = {VORREL_SOURCE_DIR "/tests/support/peers/notification_windows.py", display, action}},
      {.deadline = 20s});
}
}  // namespace

std::vector<std::string> NotificationDaemon::notification_windows() const {
  std::vector<std::string> out;
  auto listed = windows_tool(display(), "list");
  // An empty list can mean no window or a failed tool.
  if (!listed || !listed->success()) return out;
  std::string line;
  for (char c : listed->out) {
    if (c != '\n') {
      line += c;
    } else if (!line.empty()) {
      // The exchange moves the finished line out and leaves an empty one for the next. Blank lines
      // are skipped, and text after the last newline is not returned.
      out.push_back(std::exchange(line, {}));
    }
  }
  return out;
}

std::expected<void, std::string> NotificationDaemon::click_notification() const {
  auto clicked = windows_tool(display(), "click");
  if (!clicked) return std::unexpected(clicked.error());
  // Here the script ran but reported failure, so its stderr is the message; above, it could not be
  // run to its end.
  if (!clicked->success()) return std::unexpected(clicked->err);
  return {};
}

}  // namespace vorrel::testing::peers
