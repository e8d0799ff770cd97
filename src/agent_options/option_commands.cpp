#include "agent_options/option_commands.hpp"

#include "agent_options/config_text_view.hpp"
#include "agent_options/config_views.hpp"
#include "core/runtime.hpp"
#include "session_manager/manager.hpp"
#include "settings/file.hpp"

namespace vorrel::agent_options {

namespace {

// Runs the setter on the blocking pool; a view answered restarts the live agent.
template <class Body>
boost::asio::awaitable<commands::Result> set_then_respawn(
    App& app, std::shared_ptr<session_manager::SessionManager> mgr, const char* reason, Body body) {
  commands::Result answer = co_await app.runtime().run_blocking(
      [body = std::move(body)]() -> commands::Result { return body(); });
  if (answer && mgr) co_await mgr->soft_respawn(app, reason);
  co_return answer;
}

}  // namespace

commands::Result agent_config_toml_read_command(App&, NoArgs) {
  return agent_config_view::read_config_text(store::load_settings().session_data_mode);
}

commands::Result agent_config_edit_get_command(App&, NoArgs) {
  return agent_config_edit::read_view();
}

boost::asio::awaitable<commands::Result> agent_config_edit_set_command(App& app,
                                                                       AgentConfigEditSetArgs a) {
  agent_config_edit::EditRequest request{
      .permission_mode = a.permission_mode,
      .yolo = a.yolo,
      .subagents_enabled = a.subagents_enabled,
      .memory_enabled = a.memory_enabled,
      .workflows_enabled = a.workflows_enabled,
      .auto_wake_enabled = a.auto_wake_enabled,
      .two_pass_compaction_enabled = a.two_pass_compaction_enabled,
      .lsp_tools_enabled = a.lsp_tools_enabled,
      .codebase_indexing = a.codebase_indexing,
      .remote_fetch = a.remote_fetch};
  co_return co_await set_then_respawn(app, a.mgr, "agent_config_edit",
                                      [request] { return agent_config_edit::apply(request); });
}

commands::Result privacy_config_get_command(App&, NoArgs) {
  return agent_privacy::get_view();
}

boost::asio::awaitable<commands::Result> privacy_config_set_command(App& app,
                                                                    PrivacyConfigSetArgs a) {
  agent_privacy::AgentPrivacyPatch patch{
      .telemetry = a.telemetry,
      .trace_upload = a.trace_upload,
      .mixpanel_enabled = a.mixpanel_enabled,
      .disable_codebase_upload = a.disable_codebase_upload,
      .disable_workspace_teleport = a.disable_workspace_teleport};
  co_return co_await set_then_respawn(app, a.mgr, "privacy_config",
                                      [patch] { return agent_privacy::set_keys(patch); });
}

commands::Result codebase_indexing_get_command(App&, NoArgs) {
  return agent_codebase_indexing::view();
}

boost::asio::awaitable<commands::Result> codebase_indexing_set_command(App& app,
                                                                       CodebaseIndexingSetArgs a) {
  const auto enabled = a.enabled;
  co_return co_await set_then_respawn(app, a.mgr, "codebase_indexing", [enabled] {
    return agent_codebase_indexing::set_enabled(enabled);
  });
}

}  // namespace vorrel::agent_options
