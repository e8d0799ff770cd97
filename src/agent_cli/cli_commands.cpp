/*
 * Thin command bodies that unpack the front end's arguments, call the CLI, update, leader or serve
 * module and turn the outcome into an Answer. Most logic lives in those modules; what is decided
 * here is which setting wins for an unverified install and how two separate update checks merge
 * into one status. Long installs report through a sink that emits events on the App.
 */
#include "agent_cli/cli_commands.hpp"

#include "agent_cli/app_update.hpp"
#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_install.hpp"
#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_update.hpp"
#include "agent_cli/leader.hpp"
#include "agent_cli/serve.hpp"
#include "core/text.hpp"

namespace vorrel::agent_cli {

using commands::Json;

namespace {

// The sink keeps a reference to the App, so it must not be called after the App is gone.
cli_install::ProgressSink progress_to(App& app) {
  return [&app](const cli_install::CliInstallProgress& p) {
    app.emitter().emit(core::events::kCliInstallProgress, p);
  };
}

// A template because the leader calls may return different success types; each only has to convert
// to LeaderStatus.
template <class T>
Answer<core::records::LeaderStatus> leader_answer(const std::expected<T, std::string>& s) {
  if (!s) return std::unexpected(s.error());
  return *s;
}

}  // namespace

Answer<core::records::CliProbe> probe_cli_command(const ProbeCliArgs& args) {
  return cli_probe::resolve_cli(args.manual_path);
}

Answer<core::records::CliInstallResult> cli_install_latest_command(
    App& app, const CliInstallLatestArgs& args) {
  // An explicit argument wins over the stored setting in both directions: a passed false refuses
  // an unverified install even where the setting allows it.
  const bool allow_unverified = args.allow_unverified
                                    ? *args.allow_unverified
                                    : cli_exec::load_cli_settings().allow_unverified_cli_install;
  auto r = cli_install::install_cli_latest(progress_to(app), allow_unverified);
  // Stored only after a successful install, so a failed attempt leaves the earlier flag as it was.
  if (r) cli_update::store_checksum_verified(r->checksum_verified);
  return r;
}

// Only a failed CLI check fails the command. If the release feed can't be reached, the latest
// version and availability stay as check_cli_update left them.
Answer<core::records::CliUpdateStatus> cli_update_check_command() {
  auto status = cli_update::check_cli_update();
  if (!status) return std::unexpected(status.error());
  const std::string app_version = VORREL_APP_VERSION;
  status->app_version = app_version;
  status->min_app_version = std::string(cli_update::MIN_APP_VERSION);
  // The version floor needs no release feed, so an application below it counts as behind even when
  // the next request fails.
  bool behind = cli_update::app_below_floor(app_version);
  if (auto release = app_update::check_latest_release()) {
    auto latest = std::string(core::text::trim_unicode(release->latest_version));
    // A blank version is left out, so the front end doesn't get an empty string as the latest
    // release.
    if (!latest.empty()) status->latest_app_version = latest;
    status->app_update_available = release->update_available;
    // Either reason is enough: an application above the floor is still behind when a newer release
    // is out.
    behind = behind || release->update_available;
  }
  status->app_behind = behind;
  return std::move(*status);
}

Answer<core::records::CliInstallResult> cli_update_install_command(
    App& app, const CliUpdateInstallArgs& args) {
  return cli_update::cli_update_install(args, progress_to(app));
}

Answer<core::records::AppUpdateInfo> app_check_update_command() {
  auto info = app_update::check_latest_release();
  if (!info) return std::unexpected(info.error());
  return *info;
}

Answer<core::records::LeaderStatus> leader_status_command() {
  return leader::build_status();
}

Answer<core::records::LeaderStatus> leader_start_command() {
  return leader_answer(leader::start_leader());
}

// The live agent's soft respawn (with `useLeader` on) joins once the session manager is a
// managed state of this command.
Answer<core::records::LeaderStatus> leader_stop_command() {
  return leader_answer(leader::stop_leaders({}));
}

// Makes the same stop call as leader_stop_command but answers with just the state and the message.
Answer<core::records::LeadersStopped> leader_kill_all_command() {
  auto s = leader::stop_leaders({});
  if (!s) return std::unexpected(s.error());
  return core::records::LeadersStopped{.state = s->state, .message = s->message};
}

Answer<core::records::LeaderList> leader_list_command() {
  return leader::leader_list();
}

Answer<core::records::LeaderInfo> leader_info_command(const LeaderInfoArgs& args) {
  return leader::info_blocking(args.pid);
}

Answer<core::records::ServeStatus> serve_status_command() {
  return serve::serve_status(false);
}

Answer<core::records::ServeStatus> serve_start_command(const ServeStartArgs& args) {
  return serve::start_serving(args.bind, args.remote);
}

Answer<core::records::ServeStatus> serve_stop_command() {
  return serve::stop_serving();
}

Answer<core::records::ServeTcpProbe> serve_tcp_probe_command(const ServeTcpProbeArgs& args) {
  return serve::probe_tcp(args.addr);
}

}  // namespace vorrel::agent_cli
