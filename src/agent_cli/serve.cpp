#include "agent_cli/serve.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent_cli/cli_probe.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/process_identity.hpp"
#include "core/text.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::serve {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kBullets = "\u2022\u2022\u2022\u2022";
constexpr const char* kUnsupported =
    "This Vorrel Build CLI version does not expose `agent serve` (WebSocket server).";

struct Tracker {
  std::mutex mutex;
  std::optional<ServeProcess> record;
};
Tracker& tracker() {
  static auto* t = new Tracker();
  return *t;
}

bool contains_unicode_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    len = std::min(len, s.size() - i);
    if (core::text::trim_unicode(s.substr(i, len)).empty()) return true;
    i += len;
  }
  return false;
}

std::string last4(std::string_view secret) {
  auto t = core::text::trim_unicode(secret);
  auto n = core::text::char_count(t);
  if (n <= 4) return std::string(t);
  // Skip n - 4 scalars.
  std::size_t skip = n - 4, i = 0;
  for (std::size_t seen = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (seen == skip) break;
      ++seen;
    }
  }
  return std::string(t.substr(i));
}

std::string os_error(int e) {
  return fmt::format("{} (os error {})", std::system_category().message(e), e);
}

// One TCP connect with a time limit; nothing on success, else the error text.
std::optional<std::string> connect_once(const tcp::endpoint& ep, std::chrono::milliseconds limit) {
  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return os_error(errno);
  std::optional<std::string> error;
  int r = ::connect(fd, ep.data(), static_cast<socklen_t>(ep.size()));
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      error = "connection timed out";
    } else if (n < 0) {
      error = os_error(errno);
    } else {
      int so = 0;
      socklen_t len = sizeof(so);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
      if (so != 0) error = os_error(so);
    }
  } else if (r != 0) {
    error = os_error(errno);
  }
  ::close(fd);
  return error;
}

std::expected<tcp::endpoint, std::string> first_endpoint(std::string_view target) {
  std::string host, port;
  if (target.starts_with("[")) {
    auto close = target.find(']');
    if (close == std::string_view::npos || close + 1 >= target.size() || target[close + 1] != ':')
      return std::unexpected("invalid socket address");
    host = std::string(target.substr(1, close - 1));
    port = std::string(target.substr(close + 2));
  } else {
    auto colon = target.rfind(':');
    if (colon == std::string_view::npos || target.find(':') != colon)
      return std::unexpected("invalid socket address");
    host = std::string(target.substr(0, colon));
    port = std::string(target.substr(colon + 1));
  }
  std::uint16_t port_number = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  if (port.empty() || ec != std::errc() || p != port.data() + port.size())
    return std::unexpected("invalid port value");
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code err;
  auto results = resolver.resolve(host, std::to_string(port_number), err);
  if (err) return std::unexpected(err.message());
  if (results.empty()) return std::unexpected("no addresses");
  return results.begin()->endpoint();
}

}  // namespace

std::expected<std::string, std::string> resolve_host_port(std::string_view target) {
  auto ep = first_endpoint(target);
  if (!ep) return std::unexpected(ep.error());
  return ep->address().to_string();
}

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    throw std::runtime_error("secure random generator failed");
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

std::string mask_secret(std::string_view secret) {
  auto t = core::text::trim_unicode(secret);
  if (t.empty()) return "";
  if (t.size() < 5) return kBullets;
  return std::string(kBullets) + last4(t);
}

std::string masked_connection_url(std::string_view bind, std::string_view secret) {
  return fmt::format("ws://{}/ws?server-key={}", bind, mask_secret(secret));
}

std::string masked_connection_cli(std::string_view bind, std::string_view secret) {
  return fmt::format("vorrel --remote ws://{}/ws --secret {}", bind, mask_secret(secret));
}

bool bind_port_open(std::string_view bind) {
  auto ep = first_endpoint(bind);
  if (!ep) return false;
  return !connect_once(*ep, std::chrono::milliseconds(200));
}

std::expected<ServeSupport, std::string> probe_serve_support() {
  auto run = cli_exec::run_cli_program_with_timeout({"agent", "serve", "--help"}, 8);
  if (!run) return std::unexpected(run.error());
  if (!run->success) return std::unexpected(kUnsupported);
  auto text = core::text::ascii_lower(run->stdout_text + "\n" + run->stderr_text);
  bool serve =
      text.find("bind") != std::string::npos && text.find("secret") != std::string::npos &&
      (text.find("websocket") != std::string::npos || text.find("serve") != std::string::npos ||
       text.find("listen") != std::string::npos);
  if (!serve) return std::unexpected(kUnsupported);
  return ServeSupport{.serve = true,
                      .remote = text.find("--remote") != std::string::npos,
                      .secret_from_env = text.find("vorrel_agent_secret") != std::string::npos,
                      .secret_from_file = text.find("--secret-file") != std::string::npos};
}

SecretRoad secret_road(const ServeSupport& support) {
  if (support.secret_from_env) return SecretRoad::Environment;
  if (support.secret_from_file) return SecretRoad::File;
  return SecretRoad::CommandLine;
}

std::filesystem::path serve_secret_file() {
  return store::app_data_root() / "agent-serve" / "secret";
}

// Which process serves, so that a host started after one that died without stopping it can tell
// it from any other process that took its id since.
std::filesystem::path serve_record_file() {
  return store::app_data_root() / "agent-serve" / "process.json";
}

namespace {

// The secret in a file created 0600 in a folder of its own (0700) before any byte is written.
std::expected<void, std::string> write_secret_file(const std::string& secret) {
  const auto path = serve_secret_file();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("serve secret folder: " + ec.message());
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  auto lock = store_lock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  return store::atomic_write(path, secret, 0600);
}

void remove_secret_file() {
  std::error_code ec;
  std::filesystem::remove(serve_secret_file(), ec);
}

void write_serve_record(pid_t pid, const std::string& bind) {
  const auto identity = core::process::identify(pid);
  if (!identity) return;
  nlohmann::json record{{"pid", identity->pid},
                        {"startTicks", identity->start_ticks},
                        {"bootId", identity->boot_id},
                        {"bind", bind}};
  const auto path = serve_record_file();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto lock = store_lock::acquire(path); lock)
    if (auto written = store::atomic_write(path, record.dump(), 0600); !written)
      logging::warn(kLogTarget, "agent serve record: " + written.error());
}

void remove_serve_record() {
  std::error_code ec;
  std::filesystem::remove(serve_record_file(), ec);
}

// The CLI the application runs now, as its resolved path; nothing when none is found.
std::optional<std::filesystem::path> app_cli_path() {
  auto probe = cli_probe::resolve_cli(cli_exec::load_cli_settings().manual_cli_path);
  if (!probe.found || !probe.path) return std::nullopt;
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(*probe.path, ec);
  return ec ? std::filesystem::path(*probe.path) : real;
}

bool names_cli(const std::string& arg, const std::filesystem::path& cli) {
  if (arg.empty() || arg.front() != '/') return false;
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(arg, ec);
  return !ec && real == cli;
}

// Whether the process is the serve child the record names: the same process (start time and
// boot) running the application's CLI as `<cli> agent serve --bind <bind>`. The CLI's path is its
// first argument, or an interpreter's argument just before the subcommand when the CLI is a
// script; a process of any other program with the same arguments is left alone.
bool is_recorded_server(const core::process::Identity& identity, const std::string& bind,
                        const std::filesystem::path& cli) {
  if (!core::process::still_running(identity)) return false;
  const auto args = core::process::read_proc_cmdline(identity.pid);
  if (!args) return false;
  const std::vector<std::string> wanted{"agent", "serve", "--bind", bind};
  for (std::size_t at = 0; at + wanted.size() < args->size(); ++at)
    if (names_cli((*args)[at], cli) &&
        std::equal(wanted.begin(), wanted.end(), args->begin() + static_cast<long>(at) + 1))
      return true;
  return false;
}

// The fields of a record, each read by its type; nothing for a record with a field missing or of
// another type (the record is then no proof of anything, and is dropped).
struct ServeRecord {
  core::process::Identity identity;
  std::string bind;
};
std::optional<ServeRecord> read_serve_record(std::string_view text) {
  const auto record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto pid = record.find("pid");
  const auto ticks = record.find("startTicks");
  const auto boot = record.find("bootId");
  const auto bind = record.find("bind");
  if (pid == record.end() || !pid->is_number_integer() || ticks == record.end() ||
      !ticks->is_number_unsigned() || boot == record.end() || !boot->is_string() ||
      bind == record.end() || !bind->is_string())
    return std::nullopt;
  const auto pid_value = pid->get<std::int64_t>();
  if (pid_value <= 1 || pid_value > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return ServeRecord{
      {static_cast<pid_t>(pid_value), ticks->get<std::uint64_t>(), boot->get<std::string>()},
      bind->get<std::string>()};
}

// Whether threads of the process other than its leader are still there: an ended leader is a
// zombie before they are, and they hold its descriptors (the listening socket) until they go.
bool threads_left(pid_t pid) {
  std::error_code ec;
  std::size_t threads = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end && threads < 2; it.increment(ec))
    ++threads;
  return threads > 1;
}

// Whether the recorded process may still hold its descriptors: it runs (an ending one has lost
// its command line before it closes them), or it is a zombie whose other threads still run.
bool may_hold_its_port(const core::process::Identity& identity) {
  const auto stat = core::process::read_proc_stat(identity.pid);
  if (!stat || stat->start_ticks != identity.start_ticks) return false;  // gone, or another
  if (stat->state == 'Z' || stat->state == 'X') return threads_left(identity.pid);
  return true;
}

// SIGTERM, then SIGKILL after `grace`, each only while the process is still the recorded one;
// returns once it has let go of its port (bounded), since a server is started on it next.
void end_recorded_server(const core::process::Identity& identity, const std::string& bind,
                         const std::filesystem::path& cli, std::chrono::milliseconds grace) {
  const auto signal_it = [&](int sig) {
    const auto stat = core::process::read_proc_stat(identity.pid);
    // Its group goes too while it leads one (the group of its own it was started in).
    if (stat && stat->pgrp == identity.pid) ::kill(-identity.pid, sig);
    ::kill(identity.pid, sig);
  };
  const auto gone_within = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (may_hold_its_port(identity)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  signal_it(SIGTERM);
  if (gone_within(grace)) return;
  if (is_recorded_server(identity, bind, cli)) signal_it(SIGKILL);
  (void)gone_within(std::chrono::seconds(5));
}

}  // namespace

std::size_t end_left_behind() {
  std::optional<ServeProcess> tracked;
  {
    std::lock_guard lock(tracker().mutex);
    tracked = tracker().record;
  }
  if (tracked && tracked->child->alive()) return 0;  // ours, running: the record is its own
  std::size_t ended = 0;
  const auto text = core::fs::read_file_or_empty(serve_record_file());
  const auto record = text ? read_serve_record(*text) : std::nullopt;
  const auto cli = record ? app_cli_path() : std::nullopt;
  if (record && cli && is_recorded_server(record->identity, record->bind, *cli)) {
    logging::warn(
        kLogTarget, "ending the agent server an earlier run left behind",
        {logging::field("pid", record->identity.pid), logging::field("bind", record->bind)});
    end_recorded_server(record->identity, record->bind, *cli, std::chrono::milliseconds(500));
    ended = 1;
  }
  // A secret no server of ours reads any more.
  remove_serve_record();
  remove_secret_file();
  return ended;
}

namespace {

void end_left_behind_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)end_left_behind(); });
}

}  // namespace

std::expected<ServeProcess, std::string> spawn_serve_process(
    const std::string& cli, const std::string& bind, const std::string& secret,
    const std::optional<std::string>& remote, SecretRoad road) {
  logging::info(kLogTarget, "spawning vorrel agent serve",
                {logging::field("bind", bind), logging::field("secret", mask_secret(secret)),
                 logging::field("remote", remote.value_or(""))});
  std::vector<std::string> args{"agent", "serve", "--bind", bind};
  if (road == SecretRoad::File) {
    if (auto written = write_secret_file(secret); !written)
      return std::unexpected("failed to write the serve secret file: " + written.error());
    args.push_back("--secret-file");
    args.push_back(serve_secret_file().string());
  } else if (road == SecretRoad::CommandLine) {
    logging::warn(kLogTarget,
                  "this CLI takes the serve secret only on its command line, where other local "
                  "users can read it");
    args.push_back("--secret");
    args.push_back(secret);
  }
  if (remote) {
    args.push_back("--remote");
    args.push_back(*remote);
  }
  auto command = cli_exec::build_command(cli_exec::RunSpec{
      .program = cli,
      .args = args,
      .steps = {cli_exec::EnvStep::Home, cli_exec::EnvStep::Path, cli_exec::EnvStep::Proxy}});
  if (road == SecretRoad::Environment)
    command.env.emplace_back("VORREL_AGENT_SECRET", secret);
  else
    command.env.emplace_back("VORREL_AGENT_SECRET", std::nullopt);
  auto child = cli_exec::OwnedChild::start(command, /*stop_at_exit=*/true, /*end_with_host=*/true);
  if (!child) return std::unexpected("failed to spawn vorrel agent serve: " + child.error());
  write_serve_record((*child)->pid(), bind);
  return ServeProcess{
      .bind = bind, .secret = secret, .road = road, .remote = remote, .child = *child};
}

core::records::ServeStatus serve_status(bool reveal) {
  end_left_behind_once();
  {
    std::lock_guard lock(tracker().mutex);
    if (tracker().record && !tracker().record->child->alive()) tracker().record.reset();
  }
  auto support = probe_serve_support();
  const bool cli_found = support || support.error().find("not found") == std::string::npos;
  const bool cli_serve = support && support->serve;
  const bool cli_remote = support && support->remote;
  std::optional<ServeProcess> record;
  {
    std::lock_guard lock(tracker().mutex);
    record = tracker().record;
  }
  const bool alive = record && record->child->alive();
  const std::string bind = record ? record->bind : std::string(kDefaultBind);
  const bool port_open = cli_found && cli_serve && bind_port_open(bind);
  std::string state;
  std::optional<std::string> message;
  if (!cli_found) {
    state = "error";
    message = "Vorrel Build CLI not found. Install or set the CLI path under Runtime.";
  } else if (!cli_serve) {
    state = "unsupported";
    message = support ? std::string(kUnsupported) : support.error();
  } else {
    state = port_open || alive ? "running" : "stopped";
    if (state == "running") {
      if (!record && port_open)
        message = fmt::format(
            "Port {} is open (external serve or other process). Start/stop only manages processes "
            "started from this "
            "app.",
            bind);
      if (record && record->remote && !message)
        message =
            "Health check probes local bind TCP only; optional --remote upstream is not probed.";
    }
  }
  core::records::ServeStatus out{.state = state,
                                 .bind = bind,
                                 .port_open = port_open,
                                 .cli_found = cli_found,
                                 .cli_supports_serve = cli_serve,
                                 .cli_supports_remote = cli_remote,
                                 .message = message};
  if (record) {
    out.remote = record->remote;
    out.secret_masked = mask_secret(record->secret);
    out.secret_last4 = last4(record->secret);
    if (reveal) {
      out.connection_url = fmt::format("ws://{}/ws?server-key={}", bind, record->secret);
      out.connection_cli =
          fmt::format("vorrel --remote ws://{}/ws --secret {}", bind, record->secret);
    }
    out.connection_cli_masked = masked_connection_cli(bind, record->secret);
    out.secret_on_command_line = record->road == SecretRoad::CommandLine;
    out.pid = out.tracked_pid = record->child->pid();
  }
  return out;
}

nlohmann::ordered_json build_status(bool reveal) {
  return core::records::to_json(serve_status(reveal));
}

std::expected<core::records::ServeStatus, std::string> start_serving(
    const std::optional<std::string>& bind_arg, const std::optional<std::string>& remote_arg) {
  auto first = serve_status(false);
  if (first.state == "running" && first.tracked_pid) return serve_status(true);
  if (!first.cli_found) return std::unexpected("Vorrel Build CLI not found");
  if (!first.cli_supports_serve)
    return std::unexpected(
        first.message.value_or("This CLI version cannot run `vorrel agent serve`"));
  std::string bind = bind_arg ? std::string(core::text::trim_unicode(*bind_arg)) : std::string();
  if (bind.empty()) bind = kDefaultBind;
  if (bind.find("://") != std::string::npos || bind.find('/') != std::string::npos ||
      bind.find(' ') != std::string::npos)
    return std::unexpected(
        fmt::format("invalid serve bind (expected host:port): {}", core::limits::quoted(bind)));
  if (auto resolved = resolve_host_port(bind); !resolved) {
    if (resolved.error() == "no addresses")
      return std::unexpected(
          fmt::format("invalid serve bind `{}`: no addresses", core::limits::quoted(bind)));
    return std::unexpected(fmt::format("invalid serve bind `{}`: {}", core::limits::quoted(bind),
                                       core::limits::quoted(resolved.error())));
  }
  std::optional<std::string> remote;
  const std::string trimmed_remote =
      remote_arg ? std::string(core::text::trim_unicode(*remote_arg)) : std::string();
  if (!trimmed_remote.empty()) {
    if (contains_unicode_space(trimmed_remote))
      return std::unexpected("invalid serve --remote URL (whitespace not allowed)");
    if (trimmed_remote.find('\0') != std::string::npos)
      return std::unexpected("invalid serve --remote URL");
    auto lower = core::text::ascii_lower(trimmed_remote);
    std::string url;
    if (lower.starts_with("ws://") || lower.starts_with("wss://"))
      url = trimmed_remote;
    else if (lower.starts_with("http://"))
      url = "ws://" + trimmed_remote.substr(7);
    else if (lower.starts_with("https://"))
      url = "wss://" + trimmed_remote.substr(8);
    else
      return std::unexpected(
          fmt::format("invalid serve --remote URL (expected ws:// or wss://): {}",
                      core::limits::quoted(trimmed_remote)));
    if (auto q = url.find('?'); q != std::string::npos) {
      auto query = core::text::ascii_lower(url.substr(q + 1));
      for (const char* key : {"server-key", "secret", "token", "password", "api_key", "apikey"})
        if (query.find(std::string(key) + "=") != std::string::npos)
          return std::unexpected(
              "invalid serve --remote URL: do not include secrets in the URL query");
    }
    auto after = url.substr(url.find("://") + 3);
    auto host = after.substr(0, after.find_first_of("/?#"));
    if (host.empty())
      return std::unexpected(fmt::format("invalid serve --remote URL (empty host): {}",
                                         core::limits::quoted(trimmed_remote)));
    if (!first.cli_supports_remote)
      return std::unexpected(
          "This Vorrel Build CLI version does not support `agent serve --remote` (proxy mode).");
    remote = url;
  }
  if (bind_port_open(bind) && !first.tracked_pid)
    return std::unexpected(
        fmt::format("Port {} is already in use. Stop the existing process or choose another bind.",
                    core::limits::quoted(bind)));
  auto probe = cli_probe::resolve_cli(cli_exec::load_cli_settings().manual_cli_path);
  if (!probe.found || !probe.path) return std::unexpected("Vorrel Build CLI not found");
  auto support = probe_serve_support();
  const auto road = support ? secret_road(*support) : SecretRoad::CommandLine;
  const auto secret = random_token();
  logging::info(kLogTarget, "starting agent serve",
                {logging::field("bind", bind), logging::field("secret", mask_secret(secret)),
                 logging::field("remote", remote.value_or("")),
                 logging::field("url", masked_connection_url(bind, secret)),
                 logging::field("cli", masked_connection_cli(bind, secret))});
  auto spawned = spawn_serve_process(*probe.path, bind, secret, remote, road);
  if (!spawned) return std::unexpected(spawned.error());
  auto child = spawned->child;
  std::shared_ptr<cli_exec::OwnedChild> replaced;
  {
    std::lock_guard lock(tracker().mutex);
    if (tracker().record) replaced = tracker().record->child;
    tracker().record = std::move(*spawned);
  }
  // A server this application started and no longer tracks would outlive any stop: end it.
  if (replaced && replaced != child) replaced->stop(std::chrono::milliseconds(200));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (true) {
    if (!child->alive()) {
      std::lock_guard lock(tracker().mutex);
      if (tracker().record && tracker().record->child == child) tracker().record.reset();
      return std::unexpected(
          "Serve process exited immediately after start. Check CLI auth / logs.");
    }
    if (bind_port_open(bind)) return serve_status(true);
    if (std::chrono::steady_clock::now() >= deadline) {
      auto s = serve_status(true);
      if (s.state == "stopped") {
        s.state = "running";
        s.message = "Serve process spawned; waiting for port to become ready.";
      }
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

std::expected<nlohmann::ordered_json, std::string> serve_start(
    const std::optional<std::string>& bind, const std::optional<std::string>& remote) {
  auto started = start_serving(bind, remote);
  if (!started) return std::unexpected(started.error());
  return core::records::to_json(*started);
}

core::records::ServeStatus stop_serving() {
  end_left_behind_once();
  std::optional<ServeProcess> record;
  {
    std::lock_guard lock(tracker().mutex);
    record = std::move(tracker().record);
    tracker().record.reset();
  }
  if (record) {
    logging::info(
        kLogTarget, "stopping agent serve",
        {logging::field("pid", record->child->pid()), logging::field("bind", record->bind),
         logging::field("secret", mask_secret(record->secret))});
    record->child->stop(std::chrono::milliseconds(200));
    remove_secret_file();
    remove_serve_record();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return serve_status(false);
}

nlohmann::ordered_json serve_stop() {
  return core::records::to_json(stop_serving());
}

void shutdown() {
  std::optional<ServeProcess> record;
  {
    std::lock_guard lock(tracker().mutex);
    record = std::move(tracker().record);
    tracker().record.reset();
  }
  if (!record) return;
  record->child->stop(std::chrono::milliseconds(200));
  remove_secret_file();
  remove_serve_record();
}

std::optional<core::records::ServeTcpProbe> tcp_probe_validate(std::string_view addr) {
  const auto target = std::string(core::text::trim_unicode(addr));
  auto refuse = [&](std::string error) {
    return core::records::ServeTcpProbe{.error = std::move(error), .target = target};
  };
  if (target.empty()) return refuse("empty address");
  if (target.find("://") != std::string::npos || target.find_first_of("/?#") != std::string::npos)
    return refuse("probe address must be host:port only (no URL scheme, path, or query)");
  auto lower = core::text::ascii_lower(target);
  if (lower.find("server-key") != std::string::npos || lower.find("secret=") != std::string::npos)
    return refuse("probe address must not include a secret");
  if (target.find(' ') != std::string::npos) return refuse("invalid probe address");
  auto resolved = first_endpoint(target);
  if (!resolved) {
    if (resolved.error() == "no addresses")
      return refuse(fmt::format("invalid probe address `{}`: no addresses", target));
    return refuse(fmt::format("invalid probe address `{}`: {}", target, resolved.error()));
  }
  return std::nullopt;
}

core::records::ServeTcpProbe probe_tcp(std::string_view addr) {
  if (auto refusal = tcp_probe_validate(addr)) return *refusal;
  const auto target = std::string(core::text::trim_unicode(addr));
  logging::debug(kLogTarget, "tcp probe", {logging::field("target", target)});
  const auto start = std::chrono::steady_clock::now();
  auto ep = first_endpoint(target);
  if (!ep)
    return {.error = ep.error() == "no addresses" ? fmt::format("no addresses for {}", target)
                                                  : fmt::format("could not resolve {}", target),
            .target = target};
  auto error = connect_once(*ep, std::chrono::seconds(2));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return {.ok = !error,
          .latency_ms = std::max<std::int64_t>(0, elapsed.count()),
          .error = error,
          .target = target};
}

nlohmann::ordered_json tcp_probe(std::string_view addr) {
  return core::records::to_json(probe_tcp(addr));
}

}  // namespace vorrel::serve
