/*
 * Declares the command coroutines and one argument struct for each shape of call. The constexpr
 * fields() of a struct is its binding table: it pairs each outside name with a member pointer,
 * under state for the session manager and under arg for the values of the call. A member left out
 * of fields() would keep its default, so both have to be changed together. Commands take their
 * struct by value, which keeps the arguments alive across suspension.
 */
#pragma once
// The MCP server commands of Settings › Extensions: the switches, adding a stdio server,
// removing a server and the inspection list. Every change reaches the live agent afterwards.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel {
// Forward declarations are enough, as this header uses the two classes only through a reference
// and a shared_ptr.
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::extensions::mcp_commands {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;

using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

struct NoArgs {
  // The empty tuple says that there is nothing to bind, so the command keeps the same form as the
  // others.
  static constexpr auto fields() { return std::tuple{}; }
};

struct SetMcpArgs {
  // Shared ownership keeps the manager alive while the command waits for the pool. It may be null,
  // and the live update is then skipped.
  ManagerPtr mgr;
  std::string name;
  bool enabled = false;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &SetMcpArgs::mgr), arg("name", &SetMcpArgs::name),
                      arg("enabled", &SetMcpArgs::enabled)};
  }
};

struct EnableAllMcpArgs {
  ManagerPtr mgr;
  // Names to turn on; there is no way here to turn a list off.
  std::vector<std::string> names;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &EnableAllMcpArgs::mgr), arg("names", &EnableAllMcpArgs::names)};
  }
};

// Has no manager, because a skill switch is saved without a live update.
struct SetSkillArgs {
  std::string name;
  bool enabled = false;
  static constexpr auto fields() {
    return std::tuple{arg("name", &SetSkillArgs::name), arg("enabled", &SetSkillArgs::enabled)};
  }
};

struct EnableAllSkillsArgs {
  std::vector<std::string> names;
  static constexpr auto fields() { return std::tuple{arg("names", &EnableAllSkillsArgs::names)}; }
};

// A stdio server (command, args, env), or a remote one when `url` is given (headers, transport).
// A server of that name is replaced only with `replace`; else the add is refused.
struct McpAddArgs {
  ManagerPtr mgr;
  std::string name;
  // Needed when url is absent or blank; an empty command is then refused.
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> url;
  std::optional<std::map<std::string, std::string>> headers;
  // Read only for a remote server; absent or blank means http.
  std::optional<std::string> transport;
  // Absent counts as false, so replacing has to be asked for.
  std::optional<bool> replace;
  static constexpr auto fields() {
    return std::tuple{
        state("mgr", &McpAddArgs::mgr),       arg("name", &McpAddArgs::name),
        arg("command", &McpAddArgs::command), arg("args", &McpAddArgs::args),
        arg("env", &McpAddArgs::env),         arg("url", &McpAddArgs::url),
        arg("headers", &McpAddArgs::headers), arg("transport", &McpAddArgs::transport),
        arg("replace", &McpAddArgs::replace)};
  }
};

struct McpRemoveArgs {
  ManagerPtr mgr;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &McpRemoveArgs::mgr), arg("name", &McpRemoveArgs::name)};
  }
};

struct InspectMcpArgs {
  std::optional<std::string> project_path;
  static constexpr auto fields() {
    // The outside name is projectPath, unlike the member, so the member can be renamed without
    // changing the call.
    return std::tuple{arg("projectPath", &InspectMcpArgs::project_path)};
  }
};

boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>> extensions_get_command(
    App& app, NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_set_mcp_command(App& app, SetMcpArgs args);
boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_enable_all_mcp_command(App& app, EnableAllMcpArgs args);
boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_set_skill_command(App& app, SetSkillArgs args);
boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_enable_all_skills_command(App& app, EnableAllSkillsArgs args);
boost::asio::awaitable<commands::Answer<core::records::McpAdded>> mcp_add_command(App& app,
                                                                                  McpAddArgs args);
// A name that no file holds is no error: the command then succeeds as well.
boost::asio::awaitable<commands::Answer<core::records::McpRemoved>> mcp_remove_command(
    App& app, McpRemoveArgs args);
boost::asio::awaitable<commands::Answer<core::records::McpInspection>> inspect_mcp_command(
    App& app, InspectMcpArgs args);

}  // namespace vorrel::extensions::mcp_commands
