// Front-end commands of the agent CLI: resolution, install and updates, the application's release
// check, the leader and serve modes.
#include "agent_cli/app_update.hpp"
#include "agent_cli/cli_install.hpp"
#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_update.hpp"
#include "commands/table.hpp"
#include "agent_cli/leader.hpp"
#include "agent_cli/serve.hpp"
#include "core/text.hpp"

namespace vorrel::commands {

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

}  // namespace

void register_cli_commands(CommandTable& table) {
  table.add_blocking("probe_cli", [](Invocation& in) -> Result {
    auto manual = in.opt<std::string>("manualPath");
    return cli_probe::to_json(cli_probe::resolve_cli(manual));
  });

  table.add_blocking("cli_install_latest", [](Invocation& in) -> Result {
    auto allow = in.opt<bool>("allowUnverified");
    const bool allow_unverified =
        allow ? *allow : cli_exec::load_cli_settings().allow_unverified_cli_install;
    auto r = cli_install::install_cli_latest(progress_to(in.app()), allow_unverified);
    if (r) cli_update::store_checksum_verified(r->checksum_verified);
    return install_result(std::move(r));
  });

  table.add_blocking("cli_update_check", [](Invocation&) -> Result {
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
  });

  table.add_blocking("cli_update_install", [](Invocation& in) -> Result {
    cli_update::UpdateArgs args;
    args.channel = in.opt<std::string>("channel");
    args.version = in.opt<std::string>("version");
    args.force = in.opt<bool>("force").value_or(false);
    args.acknowledge_app_behind = in.opt<bool>("acknowledgeAppBehind").value_or(false);
    return install_result(cli_update::cli_update_install(args, progress_to(in.app())));
  });

  table.add_blocking("app_check_update", [](Invocation&) -> Result {
    auto info = app_update::check_latest_release();
    if (!info) return std::unexpected(info.error());
    return app_update::to_json(*info);
  });

  table.add_blocking("leader_status", [](Invocation&) -> Result {
    return leader::to_json(leader::build_status());
  });
  table.add_blocking("leader_start", [](Invocation&) -> Result {
    auto s = leader::start_leader();
    if (!s) return std::unexpected(s.error());
    return leader::to_json(*s);
  });
  // The live agent's soft respawn (with `useLeader` on) joins once the session manager is a
  // managed state of this table.
  table.add_blocking("leader_stop", [](Invocation&) -> Result {
    auto s = leader::stop_leaders({});
    if (!s) return std::unexpected(s.error());
    return leader::to_json(*s);
  });
  table.add_blocking("leader_kill_all", [](Invocation&) -> Result {
    auto s = leader::stop_leaders({});
    if (!s) return std::unexpected(s.error());
    return Json{
        {"ok", true}, {"state", s->state}, {"message", s->message ? Json(*s->message) : Json()}};
  });
  table.add_blocking("leader_list",
                     [](Invocation&) -> Result { return leader::list_blocking(); });
  table.add_blocking("leader_info", [](Invocation& in) -> Result {
    return leader::to_json(leader::info_blocking(in.opt<std::uint64_t>("pid")));
  });

  table.add_blocking("serve_status",
                     [](Invocation&) -> Result { return serve::build_status(false); });
  table.add_blocking("serve_start", [](Invocation& in) -> Result {
    auto bind = in.opt<std::string>("bind");
    auto remote = in.opt<std::string>("remote");
    auto s = serve::serve_start(bind, remote);
    if (!s) return std::unexpected(s.error());
    return *s;
  });
  table.add_blocking("serve_stop",
                     [](Invocation&) -> Result { return serve::serve_stop(); });
  table.add_blocking("serve_tcp_probe", [](Invocation& in) -> Result {
    return serve::tcp_probe(in.req<std::string>("addr"));
  });
}

}  // namespace vorrel::commands
