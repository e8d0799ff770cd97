#pragma once
// Real desktop peers for the tests, one starter each: a private session bus, the Secret Service
// (gnome-keyring) and the notification daemon on its own X server. Each peer is a child that
// dies with the test (a parent-death signal) and is stopped when its object goes, also when the
// test fails; its output goes to a log file in the folder it is given. Readiness is asked of the
// bus (dbus-send in a child: the test process itself opens no bus connection, which a later
// forked test would inherit half-made).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/process.hpp"

namespace vorrel::testing::peers {

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A peer process and the thread that copies its output to its log.
class Peer {
 public:
  static std::expected<Peer, std::string> start(core::process::Command command,
                                                const std::filesystem::path& log,
                                                bool keep_stdout = false,
                                                std::optional<std::string> input = std::nullopt);
  Peer() = default;
  Peer(Peer&&) noexcept = default;
  Peer& operator=(Peer&&) noexcept = default;
  ~Peer();
  core::process::Child& child() { return *child_; }
  bool running() const { return child_ && child_->running(); }
  // Stops it (SIGTERM, then SIGKILL to its group once the generous wait is over) and reaps it.
  void stop();

 private:
  std::optional<core::process::Child> child_;
  std::jthread log_copy_;
};

// The configuration of a private session bus: its socket is made in `socket_dir` (and goes with
// that folder), no service is activated, and every client may own and reach every name.
std::string session_bus_config(const std::filesystem::path& socket_dir);

// dbus-daemon on a socket in `dir`, with no service activation: only the peers started here own
// names on it.
class SessionBus {
 public:
  static std::expected<SessionBus, std::string> start(const std::filesystem::path& dir);
  const std::string& address() const { return address_; }
  EnvList env() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }
  // Whether the name has an owner now.
  bool has_owner(const std::string& name) const;
  // Waits until the name has an owner or `peer` has ended.
  std::expected<void, std::string> wait_for_owner(const std::string& name, Peer& peer,
                                                  std::chrono::seconds deadline) const;

 private:
  std::string address_;
  Peer daemon_;
};

// gnome-keyring-daemon's Secret Service on the bus, its login keyring made and unlocked with a
// password given on stdin; its files under `dir`.
class SecretService {
 public:
  static std::expected<SecretService, std::string> start(const SessionBus& bus,
                                                         const std::filesystem::path& dir);
  // HOME and XDG folders the keyring lives in, plus the bus: for clients of this keyring.
  EnvList env() const { return env_; }
  // The item's secret through secret-tool (nothing when missing).
  std::optional<std::string> lookup(const std::string& service, const std::string& account) const;
  // Stores an item as an application would (another writer, or an older copy of a key).
  std::expected<void, std::string> store(const std::string& service, const std::string& account,
                                         const std::string& secret) const;
  // Locks the login collection: writes into it then fail.
  std::expected<void, std::string> lock() const;

 private:
  EnvList env_;
  Peer daemon_;
};

// An X server (Xvfb) on a display number it picks itself.
class XServer {
 public:
  static std::expected<XServer, std::string> start(const std::filesystem::path& dir);
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  Peer server_;
};

// notification-daemon on the bus, drawing on its own X server.
class NotificationDaemon {
 public:
  static std::expected<NotificationDaemon, std::string> start(const SessionBus& bus,
                                                              const std::filesystem::path& dir);
  const std::string& display() const { return x_.display(); }
  // Geometry ("WxH+X+Y") of each notification window now on screen (xwininfo).
  std::vector<std::string> notification_windows() const;
  // Clicks the middle of the first notification window with the X test extension.
  std::expected<void, std::string> click_notification() const;

 private:
  XServer x_;
  Peer daemon_;
};

}  // namespace vorrel::testing::peers
