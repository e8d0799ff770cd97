#pragma once
// The bodies of the agent configuration commands: each getter runs on the blocking pool; each
// setter too, and once it has answered a view the live agent is soft-respawned so that it
// reads the new configuration.
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"

namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::agent_options {

struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};

struct AgentConfigEditSetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<std::string> permission_mode;
  std::optional<bool> yolo, subagents_enabled, memory_enabled, workflows_enabled, auto_wake_enabled,
      two_pass_compaction_enabled, lsp_tools_enabled, codebase_indexing, remote_fetch;
  static constexpr auto fields() {
    using A = AgentConfigEditSetArgs;
    return std::tuple{commands::state("mgr", &A::mgr),
                      commands::arg("permissionMode", &A::permission_mode),
                      commands::arg("yolo", &A::yolo),
                      commands::arg("subagentsEnabled", &A::subagents_enabled),
                      commands::arg("memoryEnabled", &A::memory_enabled),
                      commands::arg("workflowsEnabled", &A::workflows_enabled),
                      commands::arg("autoWakeEnabled", &A::auto_wake_enabled),
                      commands::arg("twoPassCompactionEnabled", &A::two_pass_compaction_enabled),
                      commands::arg("lspToolsEnabled", &A::lsp_tools_enabled),
                      commands::arg("codebaseIndexing", &A::codebase_indexing),
                      commands::arg("remoteFetch", &A::remote_fetch)};
  }
};

struct PrivacyConfigSetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<bool> telemetry, trace_upload, mixpanel_enabled, disable_codebase_upload,
      disable_workspace_teleport;
  static constexpr auto fields() {
    using A = PrivacyConfigSetArgs;
    return std::tuple{commands::state("mgr", &A::mgr),
                      commands::arg("telemetry", &A::telemetry),
                      commands::arg("traceUpload", &A::trace_upload),
                      commands::arg("mixpanelEnabled", &A::mixpanel_enabled),
                      commands::arg("disableCodebaseUpload", &A::disable_codebase_upload),
                      commands::arg("disableWorkspaceTeleport", &A::disable_workspace_teleport)};
  }
};

struct CodebaseIndexingSetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<bool> enabled;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &CodebaseIndexingSetArgs::mgr),
                      commands::arg("enabled", &CodebaseIndexingSetArgs::enabled)};
  }
};

commands::Result agent_config_toml_read_command(App& app, NoArgs args);
commands::Result agent_config_edit_get_command(App& app, NoArgs args);
boost::asio::awaitable<commands::Result> agent_config_edit_set_command(App& app,
                                                                       AgentConfigEditSetArgs args);
commands::Result privacy_config_get_command(App& app, NoArgs args);
boost::asio::awaitable<commands::Result> privacy_config_set_command(App& app,
                                                                    PrivacyConfigSetArgs args);
commands::Result codebase_indexing_get_command(App& app, NoArgs args);
boost::asio::awaitable<commands::Result> codebase_indexing_set_command(
    App& app, CodebaseIndexingSetArgs args);

}  // namespace vorrel::agent_options
