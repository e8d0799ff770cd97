#pragma once
// The remote mirror's managed state: its settings from the environment, the event hub, the
// running record while the mirror serves, and the status every mirror command answers.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/emitter.hpp"
#include "core/results/connections.hpp"
#include "mirror/hub.hpp"
#include "mirror/tunnel.hpp"

namespace boost::asio {
class io_context;
}
namespace vorrel {
class App;
namespace session_manager {
class SessionManager;
}
namespace core::net {
class Server;
}
}  // namespace vorrel

namespace vorrel::mirror {

struct MirrorSettings {
  std::optional<std::string> token;
  std::optional<std::string> dist_dir;
  std::optional<std::uint16_t> port;
  std::uint32_t max_clients = 4;
  bool headless = false;
  bool no_tunnel = false;
  bool allow_lan = false;
};

// How the mirror runs the application's commands for its clients; set by the command layer.
// `done` gets the command's JSON result, or false and the error text as a JSON string.
using CommandInvoker = std::function<void(App& app, std::string command, nlohmann::json args,
                                          std::function<void(bool ok, nlohmann::json body)> done)>;
void set_command_invoker(CommandInvoker invoker);
CommandInvoker command_invoker();

struct MirrorHostContext {
  App* app = nullptr;
  std::shared_ptr<session_manager::SessionManager> sessions;
};

enum class MirrorPhase { Stopped, Starting, Local, WaitingTunnel, Live, TunnelDead, Error };
std::string_view phase_text(MirrorPhase phase);     // "waiting_tunnel"
std::string_view phase_variant(MirrorPhase phase);  // "WaitingTunnel"

using Ipv4 = std::array<std::uint8_t, 4>;

struct MirrorRuntime {
  std::uint64_t id = 0;                       // which start made it
  std::unique_ptr<core::net::Server> server;  // the stop signal: its release stops the server
  std::optional<tunnel::TunnelHandle> tunnel;
  std::string token;
  std::string dist_dir;
  std::optional<std::string> public_url;
  std::optional<std::string> error;
  std::uint16_t local_port = 0;
  bool read_only = true;
  bool allow_lan = false;
  std::optional<Ipv4> lan_address;
  MirrorPhase phase = MirrorPhase::Starting;
};

// What a client was admitted under: the start that made the running record and its token then.
// It stays good only while that same record runs with that same token, and for a client of
// another machine only while the mirror serves the LAN.
struct MirrorGrant {
  std::uint64_t run = 0;
  std::string token;
  bool from_lan = false;
};

// The token named by VORREL_MIRROR_TOKEN is used only when it has this form; otherwise every
// start fails with `kTokenRefused`.
bool token_acceptable(std::string_view token);
inline constexpr std::string_view kTokenRefused =
    "VORREL_MIRROR_TOKEN refused: use 32 to 256 characters of A-Z a-z 0-9 - _";

class MirrorHost : public std::enable_shared_from_this<MirrorHost> {
 public:
  MirrorHost();
  ~MirrorHost();
  static std::shared_ptr<MirrorHost> from_env();
  MirrorSettings settings_snapshot() const;
  void attach(App& app, std::shared_ptr<session_manager::SessionManager> sessions);
  std::optional<MirrorHostContext> context() const;

  const std::shared_ptr<MirrorHub>& hub() const { return hub_; }
  // Builds the event's envelope and sends it on the hub.
  void broadcast_event(const core::RawEvent& event);

  // The status the settings page shows (it may find the tunnel ended), and its JSON.
  core::records::MirrorStatus status_record();
  nlohmann::ordered_json status();
  // Starts the server (and the tunnel unless switched off); the status, or the error text.
  std::expected<nlohmann::ordered_json, std::string> start(boost::asio::io_context& io);
  // The headless start at launch: starts on the blocking pool and logs the outcome.
  void start_in_background(App& app);
  // Removes the running record, ends every client session, tears the tunnel down and stops
  // the server.
  void stop();

  nlohmann::ordered_json set_max_clients(std::uint64_t value);
  nlohmann::ordered_json set_read_only(bool read_only);
  std::expected<nlohmann::ordered_json, std::string> rotate_token();
  std::expected<nlohmann::ordered_json, std::string> set_allow_lan(boost::asio::io_context& io,
                                                                   bool allow_lan);

  // What the routes and sessions read under the lock.
  std::optional<std::string> current_token() const;
  std::optional<MirrorGrant> current_grant() const;
  // Whether the grant is still that of the running record (its start and its current token).
  bool admits(const MirrorGrant& grant) const;
  // Whether a peer address may be served now: one of this machine always (the tunnel comes
  // from the loopback), another machine's unless the running mirror serves this machine alone.
  bool serves_peer(std::string_view peer) const;
  bool running() const;
  MirrorPhase phase() const;
  bool read_only() const;
  std::uint32_t max_clients() const;

  // For tests: the settings as if read from the environment.
  void replace_settings(MirrorSettings settings);

 private:
  std::expected<std::pair<std::uint16_t, std::unique_ptr<core::net::Server>>, std::string> rebind(
      boost::asio::io_context& io, const std::string& dist, std::uint16_t preferred,
      bool allow_lan);

  std::shared_ptr<MirrorHub> hub_ = MirrorHub::create();
  mutable std::mutex mutex_;
  std::optional<MirrorRuntime> runtime_;
  std::optional<MirrorHostContext> context_;
  MirrorSettings settings_;
  std::uint32_t max_clients_ = 4;
  bool read_only_ = true;
  bool allow_lan_ = false;
  std::uint64_t starts_ = 0;
  std::uint64_t fanout_token_ = 0;
  App* fanout_app_ = nullptr;
};

// The settings of the environment variables.
MirrorSettings settings_from_env();
std::uint32_t clamp_max_clients(std::uint64_t value);
// The machine's LAN address: the local address of a UDP socket connected to a public address
// (no packet is sent); nothing when unusable.
std::optional<Ipv4> lan_ipv4();
bool usable_lan_address(const Ipv4& address);
// Whether a peer's address (as the server gives it) is another machine's: anything but a
// loopback address, and an address that could not be read.
bool from_lan(std::string_view peer);
std::string ipv4_text(const Ipv4& address);
std::string local_url(bool allow_lan, std::uint16_t port, std::string_view token,
                      const std::optional<Ipv4>& lan_address);
// The last 6 characters (scalar values) of a token.
std::string token_tail(std::string_view token);
// A new URL-safe token of 43 characters.
std::string new_token();

}  // namespace vorrel::mirror

namespace vorrel {
using mirror::MirrorHost;
}
