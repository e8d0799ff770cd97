// The remote mirror's settings commands: start, stop, status, access and token rotation.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "mirror/host.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::commands {

namespace {

// The mirror's clients reach the application through this same table.
void run_for_mirror(App& app, std::string command, nlohmann::json args,
                    std::function<void(bool, nlohmann::json)> done) {
  Request request{std::move(command), Json(std::move(args)),
                  Caller{.window_label = "main", .via = Caller::Via::Mirror},
                  Resolver([done = std::move(done)](bool ok, std::string body, bool bytes) {
                    nlohmann::json value;
                    if (bytes)
                      value = nullptr;
                    else
                      value = nlohmann::json::parse(body, nullptr, false);
                    if (value.is_discarded()) value = body;
                    done(ok, std::move(value));
                  })};
  command_table().invoke(std::move(request), app);
}

struct HostArgs {
  std::shared_ptr<MirrorHost> host;
  static constexpr auto fields() { return std::tuple{state("host", &HostArgs::host)}; }
};
struct StartArgs {
  std::shared_ptr<MirrorHost> host;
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

Result mirror_start(App& app, StartArgs a) {
  a.host->attach(app, a.mgr);
  return a.host->start(app.runtime().io());
}
Result mirror_stop(HostArgs a) {
  a.host->stop();
  return a.host->status();
}
Result mirror_status(HostArgs a) {
  return a.host->status();
}
Result mirror_set_allow_lan(App& app, AllowLanArgs a) {
  return a.host->set_allow_lan(app.runtime().io(), a.allow_lan);
}
Result mirror_set_max_clients(MaxClientsArgs a) {
  return a.host->set_max_clients(a.max_clients);
}
Result mirror_set_read_only(ReadOnlyArgs a) {
  return a.host->set_read_only(a.read_only);
}
Result mirror_rotate_token(HostArgs a) {
  return a.host->rotate_token();
}

}  // namespace

void register_mirror_commands(CommandTable& table) {
  mirror::set_command_invoker(&run_for_mirror);
  table.add_blocking("mirror_start", &mirror_start);
  table.add_blocking("mirror_stop", &mirror_stop);
  table.add_blocking("mirror_status", &mirror_status);
  table.add_blocking("mirror_set_allow_lan", &mirror_set_allow_lan);
  table.add_blocking("mirror_set_max_clients", &mirror_set_max_clients);
  table.add_blocking("mirror_set_read_only", &mirror_set_read_only);
  table.add_blocking("mirror_rotate_token", &mirror_rotate_token);
}

}  // namespace vorrel::commands
