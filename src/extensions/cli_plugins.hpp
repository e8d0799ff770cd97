#pragma once
// The agent CLI's plugins, as Settings › Extensions › Plugins shows and changes them: the list
// (the CLI's plugin list joined with its inspection and the user's disabled entries), validate,
// details, install (only with the user's trust), update, uninstall, enable and disable. The host
// keeps no plugin state: every command runs one `plugin` subcommand of the agent CLI.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent_cli/cli_exec.hpp"
#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::extensions::cli_plugins {

using commands::arg;
using commands::Caller;
using commands::Json;
using commands::Result;
using commands::state;

using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;
using CliRun = std::expected<cli_exec::CliRunOutput, std::string>;

using PluginProvides = core::records::PluginProvides;

struct PluginInspectInfo {
  std::optional<std::string> scope;
  std::optional<PluginProvides> provides;
};
using InspectIndex = std::unordered_map<std::string, PluginInspectInfo>;

using PluginListEntry = core::records::PluginRow;

// The quoted strings of a text, in order: single or double quotes, a backslash takes the next
// character literally, each trimmed, empty ones left out.
std::vector<std::string> parse_quoted_strings(std::string_view text);
// The `disabled` entries of the `[plugins]` table, read line by line.
std::set<std::string> read_disabled_plugin_entries(std::string_view config_text);
// The inspection's plugins by name and by "path:" + path.
InspectIndex index_inspect_plugins(const Json& inspect);
bool plugin_disabled(const PluginListEntry& entry, const std::set<std::string>& disabled);
// The entries of the CLI's `plugin list --json` output, sorted; the failure texts of a list
// that does not parse or is no array.
std::expected<std::vector<PluginListEntry>, std::string> build_plugin_list(
    std::string_view list_stdout, const InspectIndex& index, const std::set<std::string>& disabled);
std::expected<std::vector<PluginListEntry>, std::string> list_installed_plugins();

// The source as typed, without one pair of surrounding quotes and with a file URL turned into
// its path; "plugin source required" when nothing is left.
std::expected<std::string, std::string> normalize_plugin_source(std::string_view source);
// The name the installed plugin most likely gets, for the enable that follows the install.
std::optional<std::string> plugin_name_from_source(std::string_view source);

struct ValidateRun {
  std::optional<std::string> target;
  CliRun run;
};
ValidateRun run_plugin_validate(const std::optional<std::string>& path_or_name);
core::records::PluginValidateReport validate_report(const std::optional<std::string>& target,
                                                    const CliRun& run);

// "plugin name must not start with '-'" and the like: a text the CLI would read as an option.
std::optional<std::string> refuse_option_like(std::string_view text, std::string_view what);

struct NameArgs {
  std::string name;
  ManagerPtr mgr;
  static constexpr auto fields() {
    return std::tuple{arg("name", &NameArgs::name), state("mgr", &NameArgs::mgr)};
  }
};
struct DetailsArgs {
  std::string name;
  static constexpr auto fields() { return std::tuple{arg("name", &DetailsArgs::name)}; }
};
struct ValidateArgs {
  std::optional<std::string> path_or_name;
  static constexpr auto fields() {
    return std::tuple{arg("pathOrName", &ValidateArgs::path_or_name)};
  }
};
struct InstallArgs {
  std::string source;
  std::optional<bool> trust;
  ManagerPtr mgr;
  static constexpr auto fields() {
    return std::tuple{arg("source", &InstallArgs::source), arg("trust", &InstallArgs::trust),
                      state("mgr", &InstallArgs::mgr)};
  }
};
struct UpdateArgs {
  std::optional<std::string> name;
  ManagerPtr mgr;
  static constexpr auto fields() {
    return std::tuple{arg("name", &UpdateArgs::name), state("mgr", &UpdateArgs::mgr)};
  }
};
struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};

boost::asio::awaitable<commands::Answer<core::records::PluginList>> plugins_list_command(App& app,
                                                                                         NoArgs);
boost::asio::awaitable<commands::Answer<core::records::PluginValidateReport>>
plugin_validate_command(App& app, ValidateArgs args);
using ActionAnswer = commands::Answer<core::records::PluginAction>;
boost::asio::awaitable<commands::Answer<core::records::PluginDetails>> plugin_details_command(
    App& app, DetailsArgs args);
boost::asio::awaitable<ActionAnswer> plugin_install_command(App& app, const Caller& caller,
                                                            InstallArgs args);
boost::asio::awaitable<ActionAnswer> plugin_update_command(App& app, UpdateArgs args);
boost::asio::awaitable<ActionAnswer> plugin_uninstall_command(App& app, NameArgs args);
boost::asio::awaitable<ActionAnswer> plugin_enable_command(App& app, NameArgs args);
boost::asio::awaitable<ActionAnswer> plugin_disable_command(App& app, NameArgs args);

}  // namespace vorrel::extensions::cli_plugins
