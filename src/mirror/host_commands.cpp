/*
 * Carries out the mirror's settings commands on the host found in their arguments and answers with
 * its status. Changes that can fail pass through `after`, which turns their error into the
 * command's; the others read the status directly.
 */
#include "mirror/host_commands.hpp"

#include "core/app.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::mirror::host_commands {

namespace {

// The status after a change that may fail: the change's error, else the status now.
template <class T>
Status after(const std::expected<T, std::string>& changed, MirrorHost& host) {
  if (!changed) return std::unexpected(changed.error());
  return host.status_record();
}

}  // namespace

Status mirror_start(App& app, StartArgs a) {
  // The context is attached before the start, because the HTTP server takes the application from
  // it once, when it is set up.
  a.host->attach(app, a.mgr);
  return after(a.host->start(app.runtime().io()), *a.host);
}
Status mirror_stop(HostArgs a) {
  a.host->stop();
  return a.host->status_record();
}
Status mirror_status(HostArgs a) {
  return a.host->status_record();
}
Status mirror_set_allow_lan(App& app, AllowLanArgs a) {
  return after(a.host->set_allow_lan(app.runtime().io(), a.allow_lan), *a.host);
}
Status mirror_set_max_clients(MaxClientsArgs a) {
  a.host->set_max_clients(a.max_clients);
  return a.host->status_record();
}
Status mirror_set_read_only(ReadOnlyArgs a) {
  a.host->set_read_only(a.read_only);
  return a.host->status_record();
}
Status mirror_rotate_token(HostArgs a) {
  return after(a.host->rotate_token(), *a.host);
}

}  // namespace vorrel::mirror::host_commands
