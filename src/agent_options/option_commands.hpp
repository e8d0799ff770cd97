#pragma once
// The bodies of the agent configuration commands: each getter runs on the blocking pool; each
// setter too, and once it has answered a view the live agent is soft-respawned so that it
// reads the new configuration.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent_options/config_views.hpp"
#include "agent_options/memory_embed.hpp"
#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::agent_options {

struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};

// The session manager, whose live agent a setter's change soft-respawns; beside the change's own
// argument record (agent_options/config_views.hpp, memory_embed.hpp).
struct RespawnArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() { return std::tuple{commands::state("mgr", &RespawnArgs::mgr)}; }
};

struct CodebaseIndexingSetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<bool> enabled;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &CodebaseIndexingSetArgs::mgr),
                      commands::arg("enabled", &CodebaseIndexingSetArgs::enabled)};
  }
};

struct PermissionRulesSetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<std::vector<std::string>> allow, deny, ask;
  static constexpr auto fields() {
    using A = PermissionRulesSetArgs;
    return std::tuple{commands::state("mgr", &A::mgr), commands::arg("allow", &A::allow),
                      commands::arg("deny", &A::deny), commands::arg("ask", &A::ask)};
  }
};

commands::Answer<core::records::AgentMemoryEmbedView> memory_embed_config_get_command(App& app,
                                                                                      NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::AgentMemoryEmbedView>>
memory_embed_config_set_command(App& app, RespawnArgs respawn,
                                agent_memory_embed::AgentMemoryEmbedPatch patch);
commands::Answer<core::records::PermissionRulesView> permission_rules_get_command(App& app,
                                                                                  NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::PermissionRulesView>>
permission_rules_set_command(App& app, PermissionRulesSetArgs args);

commands::Answer<core::records::AgentConfigText> agent_config_toml_read_command(App& app,
                                                                                NoArgs args);
commands::Answer<core::records::AgentConfigEditView> agent_config_edit_get_command(App& app,
                                                                                   NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::AgentConfigEditView>>
agent_config_edit_set_command(App& app, RespawnArgs respawn,
                              agent_config_edit::EditRequest request);
commands::Answer<core::records::AgentPrivacyView> privacy_config_get_command(App& app, NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::AgentPrivacyView>>
privacy_config_set_command(App& app, RespawnArgs respawn, agent_privacy::AgentPrivacyPatch patch);
commands::Answer<core::records::CodebaseIndexingView> codebase_indexing_get_command(App& app,
                                                                                    NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::CodebaseIndexingView>>
codebase_indexing_set_command(App& app, CodebaseIndexingSetArgs args);

}  // namespace vorrel::agent_options
