/*
 * Runs the mirror: an HTTP server for the built front end under a token URL, optionally published
 * through a cloudflared tunnel. One optional record, runtime_, stands for the current run and,
 * like the settings beside it, is guarded by mutex_; no record means stopped. Slow steps such as
 * binding, opening or stopping a tunnel happen outside the lock, so start compares its run id each
 * time it comes back to the record. Requests are judged against that record, and the hub carries
 * events and close orders to the connected clients. The host has to be owned by a shared_ptr,
 * since its server and background job share ownership of it.
 */
#include "mirror/host.hpp"

#include <charconv>
#include <filesystem>
#include <thread>

#include <boost/asio/ip/udp.hpp>

#include "agent_cli/serve.hpp"
#include "core/app.hpp"
#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "core/net/server.hpp"
#include "core/results/connections.hpp"
#include "core/text.hpp"
#include "mirror/fanout.hpp"
#include "mirror/http.hpp"
#include "session_api/cli_client.hpp"

namespace vorrel::mirror {

namespace {

constexpr std::string_view kLog = "vorrel_app_lib::mirror";
constexpr std::string_view kTunnelLog = "vorrel_app_lib::mirror::tunnel";

// One slot for the whole process, with the mutex beside the value it guards.
struct InvokerSlot {
  std::mutex mutex;
  CommandInvoker invoker;
};
InvokerSlot& invoker_slot() {
  // Built on first use, so callers do not depend on the order in which static objects are
  // initialised.
  static InvokerSlot slot;
  return slot;
}

// A trimmed unsigned decimal with one optional leading "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  auto t = core::text::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t out = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // Three refusals: no number or one beyond 64 bits, text left after the digits, and a value above
  // max. With max 65535, " +8080 " gives 8080, while "80x", "-1" and "70000" give nothing.
  if (ec != std::errc() || p != t.data() + t.size() || out > max) return std::nullopt;
  return out;
}

// A variable that is set but blank counts as unset, so an empty token variable leads to a random
// token and not to a refusal.
std::optional<std::string> trimmed_env(const char* name) {
  auto v = core::text::env_utf8(name);
  if (!v) return std::nullopt;
  auto t = std::string(core::text::trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

void set_command_invoker(CommandInvoker invoker) {
  std::lock_guard lock(invoker_slot().mutex);
  invoker_slot().invoker = std::move(invoker);
}
// Returns a copy, so the caller can run the command without holding the slot's lock.
CommandInvoker command_invoker() {
  std::lock_guard lock(invoker_slot().mutex);
  return invoker_slot().invoker;
}

// The words the status carries in its phase field. The return after the switch covers a value
// outside the enumerators.
std::string_view phase_text(MirrorPhase phase) {
  switch (phase) {
    case MirrorPhase::Stopped:
      return "stopped";
    case MirrorPhase::Starting:
      return "starting";
    case MirrorPhase::Local:
      return "local";
    case MirrorPhase::WaitingTunnel:
      return "waiting_tunnel";
    case MirrorPhase::Live:
      return "live";
    case MirrorPhase::TunnelDead:
      return "tunnel_dead";
    case MirrorPhase::Error:
      return "error";
  }
  return "stopped";
}

// The capitalised names, used in the log line of a headless start; the status uses phase_text.
std::string_view phase_variant(MirrorPhase phase) {
  switch (phase) {
    case MirrorPhase::Stopped:
      return "Stopped";
    case MirrorPhase::Starting:
      return "Starting";
    case MirrorPhase::Local:
      return "Local";
    case MirrorPhase::WaitingTunnel:
      return "WaitingTunnel";
    case MirrorPhase::Live:
      return "Live";
    case MirrorPhase::TunnelDead:
      return "TunnelDead";
    case MirrorPhase::Error:
      return "Error";
  }
  return "Stopped";
}

// The token is placed in the URL path without escaping, which is why the characters are limited to
// letters, digits, "-" and "_". The loop reads unsigned char because isalnum is undefined for
// negative values.
bool token_acceptable(std::string_view token) {
  if (token.size() < 32 || token.size() > 256) return false;
  for (unsigned char c : token)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// The comparison is made in 64 bits before the cast, so 4294967297 becomes 16 and does not wrap to
// 1. Likewise 0 gives 1 and 5 stays 5.
std::uint32_t clamp_max_clients(std::uint64_t value) {
  if (value == 0) return 1;
  return value > 16 ? 16 : static_cast<std::uint32_t>(value);
}

MirrorSettings settings_from_env() {
  MirrorSettings s;
  s.token = trimmed_env("VORREL_MIRROR_TOKEN");
  s.dist_dir = trimmed_env("VORREL_MIRROR_DIST");
  // Zero, malformed or too large leaves the port unset, and start then lets the system choose one.
  if (auto v = core::text::env_utf8("VORREL_MIRROR_PORT"))
    if (auto n = parse_unsigned(*v, 65535); n && *n != 0) s.port = static_cast<std::uint16_t>(*n);
  s.max_clients = 4;
  // A number that fits 32 bits is clamped, so "0" gives 1 and "99" gives 16; anything else, such
  // as "5000000000", is ignored and the 4 above stands.
  if (auto v = core::text::env_utf8("VORREL_MIRROR_MAX_CLIENTS"))
    if (auto n = parse_unsigned(*v, 4294967295ULL)) s.max_clients = clamp_max_clients(*n);
  s.headless = session_api::env_flag("VORREL_MIRROR_HEADLESS");
  s.no_tunnel = session_api::env_flag("VORREL_MIRROR_NO_TUNNEL");
  s.allow_lan = session_api::env_flag("VORREL_MIRROR_ALLOW_LAN");
  return s;
}

// Leaves out addresses another machine could not use to reach this one: unspecified, broadcast,
// multicast (224 to 239), link-local (169.254) and loopback.
bool usable_lan_address(const Ipv4& a) {
  if (a == Ipv4{0, 0, 0, 0} || a == Ipv4{255, 255, 255, 255}) return false;
  if (a[0] >= 224 && a[0] <= 239) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  return a[0] != 127;
}

// Whatever is_loopback_host does not recognise counts as another machine, so unknown peer text
// falls under the stricter rule.
bool from_lan(std::string_view peer) {
  return !core::http::is_loopback_host(peer);
}

std::string ipv4_text(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// Gives nothing when there is no route, the local end is not IPv4 or the address is unusable.
// Exceptions end the same way, so callers have a single failure case and fall back to loopback.
std::optional<Ipv4> lan_ipv4() {
  try {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    // Connecting a UDP socket picks the local address of the route; nothing is sent.
    socket.connect({boost::asio::ip::make_address_v4("8.8.8.8"), 80}, ec);
    if (ec) return std::nullopt;
    auto local = socket.local_endpoint(ec);
    if (ec || !local.address().is_v4()) return std::nullopt;
    Ipv4 out = local.address().to_v4().to_bytes();
    if (!usable_lan_address(out)) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// LAN access without a usable address still gives a loopback URL. The "/t/" before the token
// matters to rotate_token, which cuts the URL there to put in a new one.
std::string local_url(bool allow_lan, std::uint16_t port, std::string_view token,
                      const std::optional<Ipv4>& lan_address) {
  std::string host = "127.0.0.1";
  if (allow_lan && lan_address && usable_lan_address(*lan_address)) host = ipv4_text(*lan_address);
  return "http://" + host + ":" + std::to_string(port) + "/t/" + std::string(token) + "/";
}

std::string token_tail(std::string_view token) {
  // Counts scalar values: continuation bytes (10xxxxxx) do not start a character.
  std::size_t start = token.size();
  int chars = 0;
  // Walks back from the end and counts a character at its first byte, so the cut never falls
  // inside one. "abcdefgh" gives "cdefgh"; a text of six characters or fewer comes back whole.
  while (start > 0 && chars < 6) {
    --start;
    if ((static_cast<unsigned char>(token[start]) & 0xC0) != 0x80) ++chars;
  }
  return std::string(token.substr(start));
}

std::string new_token() {
  return serve::random_token();
}

MirrorHost::MirrorHost() = default;
MirrorHost::~MirrorHost() = default;

std::shared_ptr<MirrorHost> MirrorHost::from_env() {
  auto host = std::make_shared<MirrorHost>();
  host->replace_settings(settings_from_env());
  return host;
}

// Takes effect for the next start; a run in progress keeps its own values. Read-only is switched
// on each time, whatever the settings hold, so writing has to be allowed again through
// set_read_only.
void MirrorHost::replace_settings(MirrorSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  max_clients_ = settings_.max_clients;
  allow_lan_ = settings_.allow_lan;
  read_only_ = true;
}

MirrorSettings MirrorHost::settings_snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Attaching the same App again replaces the context but keeps the one subscription; a second would
// send each event twice. The App is kept as a plain pointer and used when another takes its place,
// so it has to live until then.
void MirrorHost::attach(App& app, std::shared_ptr<session_manager::SessionManager> sessions) {
  App* previous = nullptr;
  std::uint64_t previous_token = 0;
  {
    std::lock_guard lock(mutex_);
    context_ = MirrorHostContext{&app, std::move(sessions)};
    if (fanout_app_ != &app) {
      previous = fanout_app_;
      previous_token = fanout_token_;
      fanout_app_ = &app;
      fanout_token_ = subscribe_fanout(app.emitter(), hub_);
    }
  }
  // The old subscription is dropped after the lock is released, so the other App's emitter is not
  // called under mutex_.
  if (previous) previous->emitter().unsubscribe(previous_token);
}

std::optional<MirrorHostContext> MirrorHost::context() const {
  std::lock_guard lock(mutex_);
  return context_;
}

// Goes straight to the hub, past the fan-out's list of mirrored names. The access change sent by
// set_read_only is not on that list and reaches clients this way.
void MirrorHost::broadcast_event(const core::RawEvent& event) {
  hub_->send(envelope_text(event.name(), event.payload()));
}

std::optional<std::string> MirrorHost::current_token() const {
  std::lock_guard lock(mutex_);
  if (!runtime_) return std::nullopt;
  return runtime_->token;
}

// Pairs the token with the run's id, so that admits can tell this run from a later one.
std::optional<MirrorGrant> MirrorHost::current_grant() const {
  std::lock_guard lock(mutex_);
  if (!runtime_) return std::nullopt;
  return MirrorGrant{runtime_->id, runtime_->token};
}

// The id check matters when a fixed token is configured: after a stop and a new start the token is
// the same, but a grant from the earlier run no longer passes. A grant from another machine also
// ends when LAN access is switched off.
bool MirrorHost::admits(const MirrorGrant& grant) const {
  std::lock_guard lock(mutex_);
  return runtime_ && runtime_->id == grant.run && (!grant.from_lan || runtime_->allow_lan) &&
         core::net::equal_secret(runtime_->token, grant.token);
}

// Loopback peers are answered without taking the lock. With no run there is nothing to refuse by
// here, and admits turns every grant down in that state.
bool MirrorHost::serves_peer(std::string_view peer) const {
  if (!from_lan(peer)) return true;
  std::lock_guard lock(mutex_);
  return !runtime_ || runtime_->allow_lan;
}

bool MirrorHost::running() const {
  std::lock_guard lock(mutex_);
  return runtime_.has_value();
}

// During a run the run's own value counts; otherwise the one the next start will copy.
bool MirrorHost::read_only() const {
  std::lock_guard lock(mutex_);
  return runtime_ ? runtime_->read_only : read_only_;
}

std::uint32_t MirrorHost::max_clients() const {
  std::lock_guard lock(mutex_);
  return max_clients_;
}

nlohmann::ordered_json MirrorHost::status() {
  return core::records::to_json(status_record());
}

// Besides reporting, this is where a dead tunnel is noticed, so it may change the phase and cannot
// be const. The check applies in the Live phase alone.
core::records::MirrorStatus MirrorHost::status_record() {
  std::lock_guard lock(mutex_);
  if (runtime_ && runtime_->phase == MirrorPhase::Live && runtime_->tunnel) {
    auto& t = *runtime_->tunnel;
    std::optional<std::pair<std::optional<int>, std::optional<int>>> ended;
    // Does not block: an empty result means the process is still running. The exit code may be
    // absent even when it has ended, and is then logged as -1.
    if (t.child) ended = t.child->try_wait();
    if (ended) {
      logging::warn(kTunnelLog, "mirror cloudflared process exited",
                    {logging::field("status", ended->first.value_or(-1)),
                     logging::field("adapter", std::string(t.adapter))});
      // Removal runs on its own thread because mutex_ is held here and would keep every other
      // caller waiting. The thread has its own copy of the container details, as the record may be
      // gone before it finishes.
      if (t.docker)
        std::thread([info = t.docker] { tunnel::remove_docker_container(info); }).detach();
      // Leaving Live also makes later calls skip the check, so the exit is logged and the
      // container removed once.
      runtime_->phase = MirrorPhase::TunnelDead;
      runtime_->error = "cloudflared tunnel process exited";
      logging::warn(kLog, "mirror tunnel dead — host still up; panel should leave 已上線");
    }
  }
  core::records::MirrorStatus out;
  out.max_clients = max_clients_;
  // Without a run, the values the next start would use are reported and the remaining fields keep
  // their defaults.
  if (!runtime_) {
    out.read_only = read_only_;
    out.allow_lan = allow_lan_;
    return out;
  }
  const auto& r = *runtime_;
  out.running = true;
  out.public_url =
      r.public_url ? *r.public_url : local_url(r.allow_lan, r.local_port, r.token, r.lan_address);
  out.local_port = r.local_port;
  out.token = r.token;
  out.token_tail = token_tail(r.token);
  out.clients = hub_->clients();
  out.phase = std::string(phase_text(r.phase));
  out.error = r.error;
  out.read_only = r.read_only;
  out.allow_lan = r.allow_lan;
  // Given separately because public_url may hold the tunnel's address, while a phone on the same
  // network can use this one.
  if (r.allow_lan && r.lan_address)
    out.lan_url = "http://" + ipv4_text(*r.lan_address) + ":" + std::to_string(r.local_port) +
                  "/t/" + r.token + "/";
  return out;
}

namespace {

// A configured directory is taken as it is, even without an index.html. Otherwise the first
// candidate that has one wins, and if none does the source tree's path is returned, so that
// start's warning names a place.
std::string choose_dist(const MirrorSettings& s) {
  namespace fs = std::filesystem;
  if (s.dist_dir) return *s.dist_dir;
  const auto has_index = [](const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "index.html", ec);
  };
  // Makes a relative candidate absolute, so a later change of working directory does not matter;
  // if it cannot be resolved, the path is kept as given.
  const auto canonical_or = [](const fs::path& dir) {
    std::error_code ec;
    auto c = fs::canonical(dir, ec);
    return ec ? dir.string() : c.string();
  };
  // The built front end of the source tree this host was built from: "../dist" beside src/.
  const fs::path built =
      (fs::path(__FILE__).parent_path().parent_path() / ".." / "dist").lexically_normal();
  if (has_index(built)) return canonical_or(built);
  for (const char* rel : {"dist", "../dist", "./dist"})
    if (has_index(rel)) return canonical_or(rel);
  return built.string();
}

}  // namespace

// Claims the record, binds the server, then opens the tunnel, with the lock held just for the
// updates between. A refused token or a failed bind is an error; a failed tunnel is not, and shows
// in the returned status.
std::expected<nlohmann::ordered_json, std::string> MirrorHost::start(boost::asio::io_context& io) {
  if (running()) return status();
  const auto settings = settings_snapshot();
  std::string token;
  if (settings.token) {
    if (!token_acceptable(*settings.token)) return std::unexpected(std::string(kTokenRefused));
    token = *settings.token;
  } else {
    token = new_token();
  }
  const std::uint16_t port = settings.port.value_or(0);
  const std::string dist = choose_dist(settings);
  {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(dist) / "index.html", ec))
      logging::warn(kLog, "mirror dist index.html missing — serving placeholder until built",
                    {logging::field("path", dist)});
  }
  bool allow_lan = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Asked again under the lock, because two starts can both pass the running() test above. The
    // loser leaves id at 0 and returns the winner's status.
    if (!runtime_) {
      MirrorRuntime r;
      r.id = id = ++starts_;
      r.token = token;
      r.dist_dir = dist;
      r.local_port = port;
      r.read_only = read_only_;
      r.allow_lan = allow_lan = allow_lan_;
      r.phase = MirrorPhase::Starting;
      runtime_ = std::move(r);
    }
  }
  if (id == 0) return status();  // another start came first
  // Whether the record is still this start's: a stop, or a stop and a new start, may intervene.
  const auto ours = [&] { return runtime_ && runtime_->id == id; };
  // The record is in place before the server listens, so the first request already finds a token
  // to be checked against.
  auto server = http::start_server(io, shared_from_this(), dist, port, allow_lan);
  if (!server) {
    std::lock_guard lock(mutex_);
    // Removes the record only if it is still this start's; a newer run is left alone.
    if (ours()) runtime_.reset();
    return std::unexpected(server.error());
  }
  // The port really bound, which differs from the requested one when that was 0.
  const std::uint16_t bound = (*server)->port();
  std::optional<Ipv4> lan;
  if (allow_lan) lan = lan_ipv4();
  const std::string url = local_url(allow_lan, bound, token, lan);
  // Holds the new server if its run was stopped during the bind. It is released near the end of
  // start, outside the lock.
  std::unique_ptr<core::net::Server> kept_aside;
  {
    std::lock_guard lock(mutex_);
    if (ours()) {
      runtime_->local_port = bound;
      // The page can already be reached locally while the tunnel is being opened, and the status
      // says so.
      runtime_->phase = settings.no_tunnel ? MirrorPhase::Local : MirrorPhase::WaitingTunnel;
      runtime_->public_url = url;
      runtime_->server = std::move(*server);
      runtime_->lan_address = lan;
    } else {
      kept_aside = std::move(*server);
    }
  }
  MirrorPhase phase = MirrorPhase::Local;
  std::optional<std::string> public_url = url;
  std::optional<tunnel::TunnelHandle> handle;
  std::optional<std::string> error;
  if (settings.no_tunnel) {
    logging::info(kLog, "mirror host local-only (VORREL_MIRROR_NO_TUNNEL)",
                  {logging::field("port", bound)});
  } else {
    auto adapter = tunnel::select_adapter(bound);
    // Starts out as a failure, so a missing adapter runs through the same error branch as a failed
    // tunnel. The empty message for a found adapter is overwritten by the attempt below.
    std::expected<std::pair<tunnel::TunnelHandle, std::string>, tunnel::TunnelStartError> started =
        std::unexpected(tunnel::TunnelStartError{adapter ? "" : adapter.error(), false});
    if (adapter) {
      started = tunnel::start_tunnel(*adapter, bound, false);
      // The second attempt is for the Docker adapter alone, and for errors marked retryable; its
      // last argument switches the transport to HTTP/2.
      if (!started && std::holds_alternative<tunnel::Docker>(*adapter) &&
          started.error().retryable) {
        const auto first = started.error().message;
        logging::warn(kTunnelLog, "mirror Docker tunnel retrying with HTTP/2 transport",
                      {logging::field("error", first)});
        started = tunnel::start_tunnel(*adapter, bound, true);
        if (!started)
          started = std::unexpected(tunnel::TunnelStartError{
              first + "; HTTP/2 retry failed: " + started.error().message, false});
      }
    }
    if (started) {
      // Trailing slashes go first, since the path added below begins with one and would otherwise
      // give "//t/".
      std::string base = started->second;
      while (!base.empty() && base.back() == '/') base.pop_back();
      phase = MirrorPhase::Live;
      public_url = base + "/t/" + token + "/";
      handle = std::move(started->first);
    } else {
      logging::error(kLog, "mirror cloudflared tunnel failed",
                     {logging::field("error", started.error().message)});
      // The server stays up and public_url keeps the local address, so the mirror remains usable
      // without the tunnel while the status carries the error.
      phase = MirrorPhase::Error;
      error = started.error().message;
    }
  }
  std::optional<tunnel::TunnelHandle> to_stop;
  std::uint32_t max_clients = 0;
  {
    std::lock_guard lock(mutex_);
    if (ours()) {
      runtime_->phase = phase;
      runtime_->public_url = public_url;
      // A tunnel already in the record is taken out before its place is filled, so its process is
      // stopped and not just forgotten.
      if (runtime_->tunnel) to_stop = std::move(runtime_->tunnel);
      runtime_->tunnel = std::move(handle);
      runtime_->error = error;
    } else {
      // The run ended while the tunnel was being opened, and nobody else knows this handle, so
      // start has to stop it itself.
      to_stop = std::move(handle);
    }
    max_clients = max_clients_;
  }
  if (to_stop) tunnel::stop_tunnel(std::move(*to_stop));
  logging::info(
      kLog, "mirror host started",
      {logging::field("port", bound), logging::field("token_tail", token_tail(token)),
       logging::field("phase", std::string(phase_text(phase))),
       logging::field("no_tunnel", settings.no_tunnel), logging::field("allow_lan", allow_lan),
       logging::field("max_clients", max_clients)});
  kept_aside.reset();
  return status();
}

// Posted as blocking work because start may wait for the tunnel. The job shares ownership of the
// host but holds the App by reference, so the App has to outlive it.
void MirrorHost::start_in_background(App& app) {
  app.runtime().post_blocking([self = shared_from_this(), &app] {
    auto started = self->start(app.runtime().io());
    if (started)
      logging::info(kLog, "headless mirror host ready",
                    {logging::field("port", (*started)["localPort"].is_number()
                                                ? (*started)["localPort"].get<int>()
                                                : 0),
                     logging::field("phase", std::string(phase_variant(self->phase())))});
    else
      logging::error(kLog, "headless mirror start failed",
                     {logging::field("error", started.error())});
  });
}

MirrorPhase MirrorHost::phase() const {
  std::lock_guard lock(mutex_);
  return runtime_ ? runtime_->phase : MirrorPhase::Stopped;
}

void MirrorHost::stop() {
  std::optional<MirrorRuntime> taken;
  {
    std::lock_guard lock(mutex_);
    // Taking the record out is what ends the run: from here admits refuses every grant and a new
    // start may claim the place, while the old tunnel and server are taken down without the lock.
    taken.swap(runtime_);
  }
  // The sessions admitted under the record end now, not when they next call: each of them
  // finds its grant gone.
  if (taken) hub_->send(std::string(kCloseAll));
  if (taken && taken->tunnel) {
    tunnel::stop_tunnel(std::move(*taken->tunnel));
    logging::info(kLog, "mirror tunnel adapter stopped");
  }
  if (taken && taken->server) {
    taken->server->stop();
    taken->server.reset();
    logging::info(kLog, "mirror host stop requested (token invalidated)");
  } else {
    logging::info(kLog, "mirror host stop (was not running)");
  }
}

// Stored in the settings as well, so both copies of the limit agree. Nothing is sent to the hub,
// so lowering it does not by itself disconnect anyone.
nlohmann::ordered_json MirrorHost::set_max_clients(std::uint64_t value) {
  const auto clamped = clamp_max_clients(value);
  {
    std::lock_guard lock(mutex_);
    const auto prev = max_clients_;
    max_clients_ = clamped;
    settings_.max_clients = clamped;
    if (prev != clamped)
      logging::info(kLog, "mirror: max concurrent clients updated",
                    {logging::field("max_clients", clamped), logging::field("prev", prev)});
  }
  return status();
}

nlohmann::ordered_json MirrorHost::set_read_only(bool value) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // Compares with the value in force, which is the run's own during a run. Both copies are then
    // set, so the choice also holds for the next start.
    const bool old = runtime_ ? runtime_->read_only : read_only_;
    read_only_ = value;
    if (runtime_) runtime_->read_only = value;
    changed = old != value;
    if (changed)
      logging::info(kLog, "mirror: phone write access toggled",
                    {logging::field("read_only", value), logging::field("allow_write", !value)});
  }
  // The connected phones offer what they may do now.
  if (changed) {
    broadcast_event(core::event_payload(core::events::kMirrorAccess, {.read_only = value}));
  }
  return status();
}

std::expected<nlohmann::ordered_json, std::string> MirrorHost::rotate_token() {
  // Read before the close order goes out, since afterwards the clients to be counted may be gone.
  const auto clients = hub_->clients();
  std::string tail;
  {
    std::lock_guard lock(mutex_);
    if (!runtime_) return std::unexpected(std::string("mirror is not running"));
    runtime_->token = new_token();
    tail = token_tail(runtime_->token);
    if (runtime_->public_url) {
      // Keeps what stands before "/t/", be it the tunnel or a local address, so the server and
      // tunnel go on unchanged and only the token part of the link is new.
      std::string base = runtime_->public_url->substr(0, runtime_->public_url->find("/t/"));
      while (!base.empty() && base.back() == '/') base.pop_back();
      if (!base.empty()) runtime_->public_url = base + "/t/" + runtime_->token + "/";
    }
  }
  // Sent after the new token is in place, so a client that reconnects at once with the old one is
  // refused.
  hub_->send(std::string(kCloseAll));
  logging::info(
      kLog, "mirror: token rotated (old QR/sessions invalidated)",
      {logging::field("token_tail", tail), logging::field("clients_disconnected", clients)});
  return status();
}

// Tries to get the same port back, so that links already handed out keep working, and takes a
// system-chosen port only when that fails.
std::expected<std::pair<std::uint16_t, std::unique_ptr<core::net::Server>>, std::string>
MirrorHost::rebind(boost::asio::io_context& io, const std::string& dist, std::uint16_t preferred,
                   bool allow_lan) {
  std::string last;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    auto server = http::start_server(io, shared_from_this(), dist, preferred, allow_lan);
    if (server) {
      auto port = (*server)->port();
      return std::pair{port, std::move(*server)};
    }
    last = server.error();
    // The pause grows by 40 ms a time, giving a port just released time to become free: 40, 80 and
    // so on to 320, or 1440 ms over eight failures.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * attempt));
  }
  // With 0 the attempts above already asked for any port, so another such request would add
  // nothing.
  if (preferred == 0) return std::unexpected(last);
  auto server = http::start_server(io, shared_from_this(), dist, 0, allow_lan);
  if (!server) return std::unexpected(server.error());
  auto port = (*server)->port();
  logging::warn(kLog, "mirror rebind fell back to an ephemeral port",
                {logging::field("preferred", preferred), logging::field("bound", port)});
  return std::pair{port, std::move(*server)};
}

std::expected<nlohmann::ordered_json, std::string> MirrorHost::set_allow_lan(
    boost::asio::io_context& io, bool allow_lan) {
  bool prev = false, is_running = false;
  {
    std::lock_guard lock(mutex_);
    prev = allow_lan_;
    allow_lan_ = allow_lan;
    settings_.allow_lan = allow_lan;
    is_running = runtime_.has_value();
    // Set before any rebinding, so admits and serves_peer apply the new rule at once, even on
    // connections that are already open.
    if (runtime_) runtime_->allow_lan = allow_lan;
    if (prev != allow_lan)
      logging::info(kLog, "mirror: LAN bind toggled", {logging::field("allow_lan", allow_lan)});
  }
  if (!is_running) return status();
  // The sessions of other machines end now, not when they next call: each of them finds its
  // grant gone. The server's connections outlive its rebinding, so this is what cuts them off.
  if (prev && !allow_lan) hub_->send(std::string(kRecheck));
  // The listener already matches, so it is not rebound. This branch refreshes the address and
  // link, and looks the LAN address up again if an earlier attempt found none.
  if (prev == allow_lan) {
    std::lock_guard lock(mutex_);
    if (runtime_) {
      if (runtime_->allow_lan && !runtime_->lan_address) runtime_->lan_address = lan_ipv4();
      if (!runtime_->allow_lan) runtime_->lan_address.reset();
      // A live tunnel's address does not depend on the LAN setting and must not be replaced by a
      // local one.
      if (runtime_->phase != MirrorPhase::Live)
        runtime_->public_url = local_url(runtime_->allow_lan, runtime_->local_port, runtime_->token,
                                         runtime_->lan_address);
    }
  } else {
    std::unique_ptr<core::net::Server> old;
    std::string dist;
    std::uint16_t preferred = 0;
    {
      std::lock_guard lock(mutex_);
      // The lock was free since the first look, so a stop may have come in between; then there is
      // nothing to rebind.
      if (!runtime_) return status();
      old = std::move(runtime_->server);
      dist = runtime_->dist_dir;
      preferred = runtime_->local_port;
    }
    // The old listener has to let go of the port before rebind asks for the same one.
    if (old) {
      old->stop();
      old.reset();
    }
    auto bound = rebind(io, dist, preferred, allow_lan);
    if (!bound) return std::unexpected(bound.error());
    std::optional<Ipv4> lan;
    if (allow_lan) lan = lan_ipv4();
    // Receives whichever server is not to be kept: one that entered the record meanwhile, or the
    // new one if the run was stopped. It is destroyed after the lock is released.
    std::unique_ptr<core::net::Server> dropped;
    {
      std::lock_guard lock(mutex_);
      if (runtime_) {
        runtime_->local_port = bound->first;
        dropped = std::move(runtime_->server);
        runtime_->server = std::move(bound->second);
        runtime_->allow_lan = allow_lan;
        runtime_->lan_address = lan;
        if (runtime_->phase != MirrorPhase::Live)
          runtime_->public_url = local_url(allow_lan, bound->first, runtime_->token, lan);
      } else {
        dropped = std::move(bound->second);
      }
    }
    dropped.reset();
    logging::info(kLog, "mirror http rebound",
                  {logging::field("port", bound->first), logging::field("allow_lan", allow_lan)});
  }
  return status();
}

}  // namespace vorrel::mirror
