/*
 * Declares the commands the front end can call and the records their arguments arrive in. Each
 * record's fields() pairs an outside argument name with the member that holds it, and the command
 * takes the filled record by const reference. Commands that emit install progress also take the
 * App.
 */
#pragma once
// The front end's commands of the agent CLI: resolution, install and updates, the application's
// release check, the leader and serve modes. Each argument record sits beside its body.
#include <cstdint>
#include <optional>
#include <string>

#include "agent_cli/cli_update.hpp"
#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::agent_cli {

using commands::Answer;
using commands::Result;

// The quoted names in these records are the contract with the front end: renaming a member is a
// local change, renaming a string breaks callers.
struct ProbeCliArgs {
  std::optional<std::string> manual_path;
  static constexpr auto fields() {
    return std::tuple{commands::arg("manualPath", &ProbeCliArgs::manual_path)};
  }
};
Answer<core::records::CliProbe> probe_cli_command(const ProbeCliArgs& args);

struct CliInstallLatestArgs {
  // Three states matter: true and false override the stored setting, and an absent value falls
  // back to it.
  std::optional<bool> allow_unverified;
  static constexpr auto fields() {
    return std::tuple{commands::arg("allowUnverified", &CliInstallLatestArgs::allow_unverified)};
  }
};
Answer<core::records::CliInstallResult> cli_install_latest_command(
    App& app, const CliInstallLatestArgs& args);

Answer<core::records::CliUpdateStatus> cli_update_check_command();

using CliUpdateInstallArgs = cli_update::UpdateArgs;
// Shares its argument record with the update module, so a field added there becomes part of this
// command's interface too.
Answer<core::records::CliInstallResult> cli_update_install_command(
    App& app, const CliUpdateInstallArgs& args);

Answer<core::records::AppUpdateInfo> app_check_update_command();

Answer<core::records::LeaderStatus> leader_status_command();
Answer<core::records::LeaderStatus> leader_start_command();
Answer<core::records::LeaderStatus> leader_stop_command();
Answer<core::records::LeadersStopped> leader_kill_all_command();
Answer<core::records::LeaderList> leader_list_command();

struct LeaderInfoArgs {
  // Optional, and handed on as it is, so leader::info_blocking decides what a missing pid means.
  std::optional<std::uint64_t> pid;
  static constexpr auto fields() { return std::tuple{commands::arg("pid", &LeaderInfoArgs::pid)}; }
};
Answer<core::records::LeaderInfo> leader_info_command(const LeaderInfoArgs& args);

Answer<core::records::ServeStatus> serve_status_command();

struct ServeStartArgs {
  std::optional<std::string> bind;
  std::optional<std::string> remote;
  static constexpr auto fields() {
    return std::tuple{commands::arg("bind", &ServeStartArgs::bind),
                      commands::arg("remote", &ServeStartArgs::remote)};
  }
};
Answer<core::records::ServeStatus> serve_start_command(const ServeStartArgs& args);

Answer<core::records::ServeStatus> serve_stop_command();

struct ServeTcpProbeArgs {
  // The one plain string among these records; the others hold optionals, so an absent value can be
  // told from an empty one.
  std::string addr;
  static constexpr auto fields() {
    return std::tuple{commands::arg("addr", &ServeTcpProbeArgs::addr)};
  }
};
Answer<core::records::ServeTcpProbe> serve_tcp_probe_command(const ServeTcpProbeArgs& args);

}  // namespace vorrel::agent_cli
