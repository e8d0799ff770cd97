#include "agent_options/option_commands.hpp"

#include <functional>

#include "agent_options/config_text_view.hpp"
#include "agent_options/config_views.hpp"
#include "agent_options/memory_embed.hpp"
#include "agent_options/permission_rules.hpp"
#include "core/field_limits.hpp"
#include "core/runtime.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"

namespace vorrel::agent_options {

namespace {

template <class T = commands::Json>
using Setter = std::function<commands::Answer<T>()>;

// Runs the setter on the blocking pool; a view answered restarts the live agent. Callers name
// the setter before awaiting, and the pool's awaitable is made before it is awaited: a by-value
// argument inside the awaited expression is destroyed twice by this compiler.
template <class T>
boost::asio::awaitable<commands::Answer<T>> set_then_respawn(
    App& app, std::shared_ptr<session_manager::SessionManager> mgr, const char* reason,
    Setter<T> body) {
  auto pooled = app.runtime().run_blocking(std::move(body));
  commands::Answer<T> answer = co_await std::move(pooled);
  if (answer && mgr) {
    auto respawning = mgr->soft_respawn(app, reason);
    co_await std::move(respawning);
  }
  co_return answer;
}

}  // namespace

commands::Answer<core::records::AgentConfigText> agent_config_toml_read_command(App&, NoArgs) {
  return agent_config_view::read_config_text(store::load_settings().session_data_mode);
}

commands::Answer<core::records::AgentConfigEditView> agent_config_edit_get_command(App&, NoArgs) {
  return agent_config_edit::read_view();
}

boost::asio::awaitable<commands::Answer<core::records::AgentConfigEditView>>
agent_config_edit_set_command(App& app, RespawnArgs respawn,
                              agent_config_edit::EditRequest request) {
  Setter<core::records::AgentConfigEditView> setter = [request] {
    return agent_config_edit::apply(request);
  };
  auto respawned = set_then_respawn(app, respawn.mgr, "agent_config_edit", std::move(setter));
  co_return co_await std::move(respawned);
}

commands::Answer<core::records::AgentPrivacyView> privacy_config_get_command(App&, NoArgs) {
  return agent_privacy::get_view();
}

boost::asio::awaitable<commands::Answer<core::records::AgentPrivacyView>>
privacy_config_set_command(App& app, RespawnArgs respawn, agent_privacy::AgentPrivacyPatch patch) {
  Setter<core::records::AgentPrivacyView> setter = [patch] {
    return agent_privacy::set_keys(patch);
  };
  auto respawned = set_then_respawn(app, respawn.mgr, "privacy_config", std::move(setter));
  co_return co_await std::move(respawned);
}

commands::Answer<core::records::CodebaseIndexingView> codebase_indexing_get_command(App&, NoArgs) {
  return agent_codebase_indexing::view();
}

boost::asio::awaitable<commands::Answer<core::records::CodebaseIndexingView>>
codebase_indexing_set_command(App& app, CodebaseIndexingSetArgs a) {
  const auto enabled = a.enabled;
  Setter<core::records::CodebaseIndexingView> setter = [enabled] {
    return agent_codebase_indexing::set_enabled(enabled);
  };
  auto respawned = set_then_respawn(app, a.mgr, "codebase_indexing", std::move(setter));
  co_return co_await std::move(respawned);
}

commands::Answer<core::records::AgentMemoryEmbedView> memory_embed_config_get_command(App&,
                                                                                      NoArgs) {
  return agent_memory_embed::get_view();
}

boost::asio::awaitable<commands::Answer<core::records::AgentMemoryEmbedView>>
memory_embed_config_set_command(App& app, RespawnArgs respawn,
                                agent_memory_embed::AgentMemoryEmbedPatch patch) {
  for (const auto& [key, text] : {std::pair{"embeddingModel", &patch.embedding_model},
                                  std::pair{"embeddingProvider", &patch.embedding_provider}})
    if (auto ok = core::limits::check_text(key, *text, core::limits::kMaxNameBytes); !ok)
      co_return std::unexpected(ok.error());
  Setter<core::records::AgentMemoryEmbedView> setter = [patch] {
    return agent_memory_embed::set_keys(patch);
  };
  auto respawned = set_then_respawn(app, respawn.mgr, "memory_embed_config", std::move(setter));
  co_return co_await std::move(respawned);
}

commands::Answer<core::records::PermissionRulesView> permission_rules_get_command(App&, NoArgs) {
  return permission_rules::load_view();
}

boost::asio::awaitable<commands::Answer<core::records::PermissionRulesView>>
permission_rules_set_command(App& app, PermissionRulesSetArgs a) {
  permission_rules::PermissionRules rules{.allow = a.allow.value_or(std::vector<std::string>{}),
                                          .deny = a.deny.value_or(std::vector<std::string>{}),
                                          .ask = a.ask.value_or(std::vector<std::string>{})};
  Setter<core::records::PermissionRulesView> setter = [rules] {
    return permission_rules::save_rules(rules);
  };
  auto respawned = set_then_respawn(app, a.mgr, "settings", std::move(setter));
  co_return co_await std::move(respawned);
}

}  // namespace vorrel::agent_options
