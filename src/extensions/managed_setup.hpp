#pragma once
// The hooks, managed set-up, MCP doctor and last-chat commands: their argument records and the
// blocking bodies, declared for the tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::extensions {
struct McpServerEntry;
}

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::extensions::managed_setup {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;

// How long each CLI run may take before it is killed with its group.
struct CliLimits {
  std::uint64_t inspect_secs = 12;
  std::uint64_t setup_secs = 60;
  std::uint64_t doctor_secs = 90;
};
CliLimits cli_limits();
void set_cli_limits(CliLimits limits);  // tests

// The trimmed text when it has at most n characters, else its first n characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

// `/etc/vorrel`, or `VORREL_APP_SYSTEM_CONFIG_DIR` when set.
std::string system_config_dir();

core::records::ManagedSetupStatus collect_managed_status();
using SetupResult = core::records::ManagedSetupResult;

std::string classify_setup_error(std::string_view error);
std::string setup_failure_message(std::string_view out, std::string_view err,
                                  std::string_view fallback);
void mask_secret_fields(Json& value);
bool is_secret_like_key(std::string_view key);
SetupResult wrap_setup_json(std::string_view text);
SetupResult run_setup_preview();
// The CLI's `setup` run; `restart` is awaited only after a successful run.
boost::asio::awaitable<SetupResult> run_setup_install(
    App& app, std::function<boost::asio::awaitable<void>()> restart);

commands::Answer<core::records::McpDoctorReport> run_mcp_doctor(
    const std::optional<std::string>& name);
// The report built from the CLI's working text (trimmed output, else trimmed error).
core::records::McpDoctorReport doctor_report(std::string_view text,
                                             const std::optional<std::string>& name);
// The report with the CLI's failure (a non-zero exit: its text) and the configured servers it does
// not mention, as unchecked (`checked` false, counted under `summary.unchecked`, never healthy).
core::records::McpDoctorReport settle_doctor_report(
    core::records::McpDoctorReport report,
    const std::vector<extensions::McpServerEntry>& configured,
    const std::optional<std::string>& name, const std::optional<std::string>& failure);

commands::Answer<std::nullptr_t> remember_last_session(
    const std::optional<std::string>& session_id, const std::optional<std::string>& project_id);

struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};
struct HooksListArgs {
  std::optional<std::string> project_path;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &HooksListArgs::project_path)};
  }
};
struct HooksDirArgs {
  std::optional<std::string> scope;
  std::optional<std::string> project_path;
  std::optional<bool> create;
  static constexpr auto fields() {
    return std::tuple{arg("scope", &HooksDirArgs::scope),
                      arg("projectPath", &HooksDirArgs::project_path),
                      arg("create", &HooksDirArgs::create)};
  }
};
struct HooksRevealArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg("path", &HooksRevealArgs::path)}; }
};
struct HooksTryRunArgs {
  std::string path;
  std::optional<std::string> project_path;
  std::optional<std::string> stdin_json;
  std::optional<std::uint64_t> timeout_secs;
  static constexpr auto fields() {
    using A = HooksTryRunArgs;
    return std::tuple{arg("path", &A::path), arg("projectPath", &A::project_path),
                      arg("stdinJson", &A::stdin_json), arg("timeoutSecs", &A::timeout_secs)};
  }
};
struct SetupInstallArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() { return std::tuple{state("mgr", &SetupInstallArgs::mgr)}; }
};
struct McpDoctorArgs {
  std::optional<std::string> name;
  static constexpr auto fields() { return std::tuple{arg("name", &McpDoctorArgs::name)}; }
};
struct RememberLastSessionArgs {
  std::optional<std::string> session_id;
  std::optional<std::string> project_id;
  static constexpr auto fields() {
    return std::tuple{arg("sessionId", &RememberLastSessionArgs::session_id),
                      arg("projectId", &RememberLastSessionArgs::project_id)};
  }
};

commands::Answer<core::records::HooksListing> hooks_list_command(HooksListArgs args);
commands::Answer<core::records::HooksDir> hooks_ensure_dir_command(HooksDirArgs args);
commands::Answer<core::records::HooksDir> hooks_open_dir_command(HooksDirArgs args);
commands::Answer<std::nullptr_t> hooks_reveal_command(HooksRevealArgs args);
commands::Answer<core::records::HookRunResult> hooks_try_run_command(HooksTryRunArgs args);
commands::Answer<core::records::ManagedSetupStatus> managed_setup_status_command(NoArgs args);
commands::Answer<SetupResult> setup_preview_command(NoArgs args);
boost::asio::awaitable<commands::Answer<SetupResult>> setup_install_command(App& app,
                                                                            SetupInstallArgs args);
commands::Answer<core::records::McpDoctorReport> mcp_doctor_command(McpDoctorArgs args);
commands::Answer<std::nullptr_t> settings_remember_last_session_command(
    RememberLastSessionArgs args);

}  // namespace vorrel::extensions::managed_setup
