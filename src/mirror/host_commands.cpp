#include "mirror/host_commands.hpp"

#include "core/app.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::mirror::host_commands {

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

}  // namespace vorrel::mirror::host_commands
