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

struct MemoryEmbedConfigSetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<std::string> embedding_model;
  std::optional<bool> clear_embedding_model;
  std::optional<std::uint32_t> embedding_dimensions;
  std::optional<std::string> embedding_provider;
  std::optional<std::uint32_t> search_max_results;
  std::optional<double> search_min_score, search_vector_weight, search_text_weight;
  std::optional<bool> mmr_enabled;
  std::optional<double> mmr_lambda;
  std::optional<bool> temporal_decay_enabled;
  std::optional<double> temporal_decay_half_life_days;
  std::optional<bool> dream_enabled;
  std::optional<double> dream_min_hours;
  std::optional<std::uint32_t> dream_min_sessions;
  std::optional<std::uint64_t> dream_check_interval_secs;
  std::optional<bool> watcher_enabled, initial_injection_enabled;
  std::optional<double> initial_injection_min_score;
  static constexpr auto fields() {
    using A = MemoryEmbedConfigSetArgs;
    return std::tuple{commands::state("mgr", &A::mgr),
                      commands::arg("embeddingModel", &A::embedding_model),
                      commands::arg("clearEmbeddingModel", &A::clear_embedding_model),
                      commands::arg("embeddingDimensions", &A::embedding_dimensions),
                      commands::arg("embeddingProvider", &A::embedding_provider),
                      commands::arg("searchMaxResults", &A::search_max_results),
                      commands::arg("searchMinScore", &A::search_min_score),
                      commands::arg("searchVectorWeight", &A::search_vector_weight),
                      commands::arg("searchTextWeight", &A::search_text_weight),
                      commands::arg("mmrEnabled", &A::mmr_enabled),
                      commands::arg("mmrLambda", &A::mmr_lambda),
                      commands::arg("temporalDecayEnabled", &A::temporal_decay_enabled),
                      commands::arg("temporalDecayHalfLifeDays", &A::temporal_decay_half_life_days),
                      commands::arg("dreamEnabled", &A::dream_enabled),
                      commands::arg("dreamMinHours", &A::dream_min_hours),
                      commands::arg("dreamMinSessions", &A::dream_min_sessions),
                      commands::arg("dreamCheckIntervalSecs", &A::dream_check_interval_secs),
                      commands::arg("watcherEnabled", &A::watcher_enabled),
                      commands::arg("initialInjectionEnabled", &A::initial_injection_enabled),
                      commands::arg("initialInjectionMinScore", &A::initial_injection_min_score)};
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
memory_embed_config_set_command(App& app, MemoryEmbedConfigSetArgs args);
commands::Answer<core::records::PermissionRulesView> permission_rules_get_command(App& app,
                                                                                  NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::PermissionRulesView>>
permission_rules_set_command(App& app, PermissionRulesSetArgs args);

commands::Answer<core::records::AgentConfigText> agent_config_toml_read_command(App& app,
                                                                                NoArgs args);
commands::Answer<core::records::AgentConfigEditView> agent_config_edit_get_command(App& app,
                                                                                   NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::AgentConfigEditView>>
agent_config_edit_set_command(App& app, AgentConfigEditSetArgs args);
commands::Answer<core::records::AgentPrivacyView> privacy_config_get_command(App& app, NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::AgentPrivacyView>>
privacy_config_set_command(App& app, PrivacyConfigSetArgs args);
commands::Answer<core::records::CodebaseIndexingView> codebase_indexing_get_command(App& app,
                                                                                    NoArgs args);
boost::asio::awaitable<commands::Answer<core::records::CodebaseIndexingView>>
codebase_indexing_set_command(App& app, CodebaseIndexingSetArgs args);

}  // namespace vorrel::agent_options
