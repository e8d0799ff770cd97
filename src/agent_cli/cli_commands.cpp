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

cli_install::ProgressSink progress_to(App& app) {
  return [&app](const cli_install::CliInstallProgress& p) {
    app.emitter().emit(std::string(cli_install::kProgressEvent), cli_install::to_json(p));
  };
}

Result install_result(std::expected<cli_install::CliInstallResult, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return cli_install::to_json(*r);
}

template <class T>
Result leader_answer(const std::expected<T, std::string>& s) {
  if (!s) return std::unexpected(s.error());
  return leader::to_json(*s);
}

}  // namespace

Result probe_cli_command(const ProbeCliArgs& args) {
  return cli_probe::to_json(cli_probe::resolve_cli(args.manual_path));
}

Result cli_install_latest_command(App& app, const CliInstallLatestArgs& args) {
  const bool allow_unverified = args.allow_unverified
                                    ? *args.allow_unverified
                                    : cli_exec::load_cli_settings().allow_unverified_cli_install;
  auto r = cli_install::install_cli_latest(progress_to(app), allow_unverified);
  if (r) cli_update::store_checksum_verified(r->checksum_verified);
  return install_result(std::move(r));
}

Result cli_update_check_command() {
  auto status = cli_update::check_cli_update();
  if (!status) return std::unexpected(status.error());
  const std::string app_version = VORREL_APP_VERSION;
  status->app_version = app_version;
  status->min_app_version = std::string(cli_update::MIN_APP_VERSION);
  bool behind = cli_update::app_below_floor(app_version);
  if (auto release = app_update::check_latest_release()) {
    auto latest = std::string(core::text::trim_unicode(release->latest_version));
    if (!latest.empty()) status->latest_app_version = latest;
    status->app_update_available = release->update_available;
    behind = behind || release->update_available;
  }
  status->app_behind = behind;
  return cli_update::to_json(*status);
}

Result cli_update_install_command(App& app, const CliUpdateInstallArgs& args) {
  cli_update::UpdateArgs update;
  update.channel = args.channel;
  update.version = args.version;
  update.force = args.force.value_or(false);
  update.acknowledge_app_behind = args.acknowledge_app_behind.value_or(false);
  return install_result(cli_update::cli_update_install(update, progress_to(app)));
}

Result app_check_update_command() {
  auto info = app_update::check_latest_release();
  if (!info) return std::unexpected(info.error());
  return app_update::to_json(*info);
}

Result leader_status_command() {
  return leader::to_json(leader::build_status());
}

Result leader_start_command() {
  return leader_answer(leader::start_leader());
}

// The live agent's soft respawn (with `useLeader` on) joins once the session manager is a
// managed state of this command.
Result leader_stop_command() {
  return leader_answer(leader::stop_leaders({}));
}

Result leader_kill_all_command() {
  auto s = leader::stop_leaders({});
  if (!s) return std::unexpected(s.error());
  return Json{
      {"ok", true}, {"state", s->state}, {"message", s->message ? Json(*s->message) : Json()}};
}

Result leader_list_command() {
  return leader::list_blocking();
}

Result leader_info_command(const LeaderInfoArgs& args) {
  return leader::to_json(leader::info_blocking(args.pid));
}

Result serve_status_command() {
  return serve::build_status(false);
}

Result serve_start_command(const ServeStartArgs& args) {
  auto s = serve::serve_start(args.bind, args.remote);
  if (!s) return std::unexpected(s.error());
  return *s;
}

Result serve_stop_command() {
  return serve::serve_stop();
}

Result serve_tcp_probe_command(const ServeTcpProbeArgs& args) {
  return serve::tcp_probe(args.addr);
}

}  // namespace vorrel::agent_cli
