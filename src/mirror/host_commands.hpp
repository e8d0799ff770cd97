/*
 * Declares the argument records of the mirror's settings commands and the functions that take
 * them. Each record lists its members in a static `fields()`: `state` for the shared objects,
 * `arg` for the values a caller names, such as `allowLan` for `allow_lan`.
 */
#pragma once
// The remote mirror's settings commands: start, stop, status, access and token rotation.
#include <cstdint>
#include <memory>

#include "core/command_types.hpp"
#include "mirror/host.hpp"

namespace vorrel {
class App;
}

namespace vorrel::mirror::host_commands {

using commands::arg;
using commands::state;

// The commands use `host` without a null test, so it must be set before they run.
struct HostArgs {
  std::shared_ptr<MirrorHost> host;
  static constexpr auto fields() { return std::tuple{state("host", &HostArgs::host)}; }
};
struct StartArgs {
  std::shared_ptr<MirrorHost> host;
  // Only the start needs the session manager, which it attaches to the host with the application.
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{state("host", &StartArgs::host), state("mgr", &StartArgs::mgr)};
  }
};
struct AllowLanArgs {
  std::shared_ptr<MirrorHost> host;
  bool allow_lan = false;
  static constexpr auto fields() {
    return std::tuple{state("host", &AllowLanArgs::host),
                      arg("allowLan", &AllowLanArgs::allow_lan)};
  }
};
struct MaxClientsArgs {
  std::shared_ptr<MirrorHost> host;
  // The same default as the host's own limit.
  std::uint32_t max_clients = 4;
  static constexpr auto fields() {
    return std::tuple{state("host", &MaxClientsArgs::host),
                      arg("maxClients", &MaxClientsArgs::max_clients)};
  }
};
struct ReadOnlyArgs {
  std::shared_ptr<MirrorHost> host;
  bool read_only = true;
  static constexpr auto fields() {
    return std::tuple{state("host", &ReadOnlyArgs::host),
                      arg("readOnly", &ReadOnlyArgs::read_only)};
  }
};

using Status = commands::Answer<core::records::MirrorStatus>;

Status mirror_start(App& app, StartArgs a);
Status mirror_stop(HostArgs a);
Status mirror_status(HostArgs a);
// Takes the application, as the start does, for its runtime's I/O context.
Status mirror_set_allow_lan(App& app, AllowLanArgs a);
Status mirror_set_max_clients(MaxClientsArgs a);
Status mirror_set_read_only(ReadOnlyArgs a);
Status mirror_rotate_token(HostArgs a);

}  // namespace vorrel::mirror::host_commands
