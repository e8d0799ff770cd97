#include "app/services.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "acp_client/spawn_options.hpp"
#include "agent_options/auto_approve.hpp"
#include "agent_options/option_sync.hpp"
#include "agent_options/wiring.hpp"
#include "app/dialog_pickers.hpp"
#include "app/lib.hpp"
#include "app/pending_quit.hpp"
#include "automations/keepalive.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/pending_quit_control.hpp"
#include "core/results/diagnostics.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_i18n.hpp"
#include "diagnostics/tool_ledger.hpp"
#include "extensions/mcp_auth.hpp"
#include "extensions/mcp_flags.hpp"
#include "extensions/mcp_session_list.hpp"
#include "models/base_url.hpp"
#include "models/image_step.hpp"
#include "models/media_hook.hpp"
#include "models/proxy.hpp"
#include "platform/login_item.hpp"
#include "platform/shell.hpp"
#include "providers/route.hpp"
#include "providers/view.hpp"
#include "session_api/context.hpp"
#include "session_manager/cli/reconcile.hpp"
#include "session_manager/cli/session_title.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/routing/own_hooks.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/routing/turn_end_events.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/recycle.hpp"
#include "session_manager/turn/send_road.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"
#include "settings/secrets.hpp"
#include "store/journal_book.hpp"

namespace vorrel::services {

namespace {

using settings::AppSettings;
using settings::FollowUpServices;
using settings::Outcome;
using settings::OutcomeResult;
using settings::StepResult;

constexpr std::string_view kLogTarget = settings::kCommandsLogTarget;

// Runs a step on the shell's main thread when a shell runs; without one there is nothing to do.
StepResult on_main(App& app, std::function<StepResult(platform::Shell&)> job) {
  auto* shell = platform::shell_of(app);
  if (!shell) return {};
  return shell->run_on_main([shell, job = std::move(job)] {
    if (auto done = job(*shell); !done)
      logging::warn(kLogTarget, "menu update on the main thread: " + done.error());
  });
}

// The running agents hear of a save: a respawn when a setting they read at their start changed,
// and the permission policy after every save. Plain functions returning the manager's coroutine,
// whose frame owns its arguments.
void subscribe_agents(settings::SettingsSubscriptions& subscriptions, App& app,
                      const std::shared_ptr<session_manager::SessionManager>& manager) {
  using settings::AgentChange;
  subscriptions.subscribe(AgentChange::SpawnSettings, [&app, manager](const AppSettings&) {
    return manager->soft_respawn(app, std::string("settings_spawn"));
  });
  subscriptions.subscribe(AgentChange::Saved, [&app, manager](const AppSettings& next) {
    return manager->apply_permission_policy(app, next.permission_policy);
  });
}

// The agent home's hooks and flags that follow the auxiliary switch and the data mode; the save
// goes on whatever they report.
void subscribe_home_switches(settings::SettingsSubscriptions& subscriptions) {
  using settings::SettingsEvent;
  subscriptions.subscribe(SettingsEvent::HomeSwitches, "sync native media block hook: ",
                          [](const AppSettings& next) -> OutcomeResult {
                            auto synced = official_aux::sync_native_media_block_hook(
                                next.session_data_mode, extensions::official_aux_inject_ready());
                            if (!synced) return std::unexpected(synced.error());
                            return Outcome::Done;
                          });
  subscriptions.subscribe(
      SettingsEvent::HomeSwitches,
      "sync agent-home MCP enabled flags: ", [](const AppSettings& next) -> OutcomeResult {
        auto synced = extensions::sync_agent_home_mcp_enabled_flags(next.session_data_mode);
        if (!synced) return std::unexpected(synced.error());
        return Outcome::Done;
      });
}

// The settings that hold only when their area carries them out.
void guard_settings(settings::SettingsSubscriptions& subscriptions) {
  using settings::GuardedSetting;
  subscriptions.guard(GuardedSetting::LaunchAgent, [](const AppSettings& next) -> StepResult {
    return automation::apply_schedules_launch_agent(next.schedules_launch_agent);
  });
  subscriptions.guard(GuardedSetting::KeyStorage, [](const AppSettings& next) {
    return secrets::switch_key_storage(next.store_api_keys_in_keychain);
  });
  subscriptions.guard(GuardedSetting::LoginItem, [](const AppSettings& next) {
    return platform::login_item::set_enabled(next.launch_at_login);
  });
}

// A step's result as a listener's.
OutcomeResult done_or(StepResult done) {
  if (!done) return std::unexpected(done.error());
  return Outcome::Done;
}

// The agent start writes the agent options into the agent home after the route's preparation
// and hands the auto-wake overlay to the agent.
void wire_agent_start_options(session_manager::SessionServices& services) {
  auto& hooks = services.connect;
  auto spawn = hooks.spawn_hooks.value_or(acp_client::default_spawn_hooks());
  agent_options::install_spawn_hooks(spawn);
  // The MCP `enabled` flags of the agent home follow the switches before every agent start.
  spawn.prepare_agent_home = [before = spawn.prepare_agent_home](
                                 const std::string& mode, const acp_client::SpawnSettings& s,
                                 const acp_client::SpawnOptions& o) {
    if (before)
      if (auto prepared = before(mode, s, o); !prepared) return prepared;
    if (auto synced = extensions::sync_agent_home_mcp_enabled_flags(mode); !synced)
      logging::warn("vorrel_app_lib::agent_options",
                    "agent start sync mcp_enabled_flags: " + synced.error());
    return std::expected<void, std::string>{};
  };
  hooks.spawn_hooks = std::move(spawn);
  // Inside a turn, the session's permission policy may answer a request without asking.
  services.permission_decider = [](const session_manager::events::PermissionQuery& q) {
    using session_manager::events::PermissionVerdict;
    switch (permission::decide_permission_request(q.policy, *q.allowed_scopes, q.scope_key, q.root,
                                                  q.tool_name, *q.params)) {
      case permission::RouterDecision::AutoAllow:
        return PermissionVerdict::AutoAllow;
      case permission::RouterDecision::AutoDeny:
        return PermissionVerdict::AutoDeny;
      default:
        return PermissionVerdict::AskUser;
    }
  };
}

}  // namespace

settings::ValueRules settings_value_rules() {
  return {.normalize_tool_list = acp_client::normalize_tool_list,
          .todo_gate_fire_limit = acp_client::todo_gate_fire_limit,
          .normalize_compaction_mode = acp_client::normalize_compaction_mode,
          .normalize_compaction_detail = acp_client::normalize_compaction_detail};
}

FollowUpServices default_services(App& app,
                                  std::shared_ptr<session_manager::SessionManager> manager) {
  using settings::SettingsEvent;
  FollowUpServices s;
  s.value_rules = settings_value_rules();
  auto& subscriptions = s.subscriptions;
  guard_settings(subscriptions);
  subscribe_home_switches(subscriptions);
  subscriptions.subscribe(SettingsEvent::DataMode,
                          "refresh allowed roots: ", [](const AppSettings&) {
                            path_scope::refresh_allowed_roots();
                            return OutcomeResult(Outcome::Done);
                          });
  agent_options::subscribe_option_syncs(subscriptions);
  subscribe_agents(subscriptions, app, manager);
  // The saving command's name comes first in a failure's line ("settings_set tray refresh: ").
  subscriptions.subscribe(SettingsEvent::Saved, " tray refresh: ", [&app](const AppSettings&) {
    return done_or(tray::refresh_tray_menu(app));
  });
  subscriptions.subscribe(SettingsEvent::Saved, " app menu refresh: ", [&app](const AppSettings&) {
    return done_or(rebuild_app_menu(app));
  });
  // Saving settings prunes the audit ledger by its retention.
  subscriptions.subscribe(SettingsEvent::Retention,
                          "settings prune: ", [](const AppSettings& next) -> OutcomeResult {
                            auto pruned = audit_ledger::prune_by_setting(
                                settings::retention_bucket(next.audit_ledger_retention_days));
                            if (!pruned) return std::unexpected(pruned.error());
                            return Outcome::Done;
                          });
  s.ensure_independent_mode_for_custom_route = [] {
    return providers::ensure_independent_mode_for_custom_route();
  };
  s.recycle_all_agents = [&app, manager](std::string_view reason) {
    return manager->recycle_all_agents(app, reason);
  };
  s.run_blocking = [&app](std::function<OutcomeResult()> job) {
    return app.runtime().run_blocking(std::move(job));
  };
  return s;
}

StepResult rebuild_app_menu(App& app) {
  const auto language =
      tray_i18n::kLanguages[tray_i18n::resolve_ui_language(store::load_settings().locale)];
  const std::string close = language.close;
  return on_main(app, [close](platform::Shell& shell) {
    auto menu = shell.set_app_menu(lib::app_menu(shell.context(), close));
    // A new menu can give the pet's window back its ordinary traits.
    pet_window::make_window_non_activating(shell);
    return menu;
  });
}

// What the connect road needs of the areas above the session layer.
static session_manager::connect::ConnectHooks app_connect_hooks() {
  session_manager::connect::ConnectHooks hooks;
  auto spawn = acp_client::default_spawn_hooks();
  spawn.active_custom_provider = [] {
    return session_manager::connect::load_provider_routes().active_custom_id.has_value();
  };
  spawn.is_provider_model = [](const std::string& model) {
    return session_manager::connect::is_provider_model(model);
  };
  spawn.official_aux_inject_ready = [] { return extensions::official_aux_inject_ready(); };
  hooks.spawn_hooks = std::move(spawn);
  hooks.official_aux_inject_ready = [] { return extensions::official_aux_inject_ready(); };
  hooks.open_hooks.build_session_mcp_servers = [](const std::string& cwd) {
    return extensions::connect_mcp_servers_task(cwd);
  };
  auto account = acp_client::default_account_hooks();
  account.sync_cli_auth_to_agent_home = [] { return providers::sync_cli_auth_to_agent_home(); };
  hooks.account_hooks = std::move(account);
  return hooks;
}

// The session API serves on threads of its own, which may run on after the application ends:
// each call starts the session layer's coroutine on the runtime while the application lends
// itself, then waits for it there. Nothing once the application has ended, or when its ending
// runtime drops the call unfinished.
constexpr std::string_view kApplicationEnded = "the application is exiting";

template <class Start>
auto wait_on_runtime(const std::shared_ptr<AppLink>& link, Start start)
    -> std::optional<typename decltype(start(std::declval<App&>()))::value_type> {
  using T = typename decltype(start(std::declval<App&>()))::value_type;
  std::future<T> pending;
  link->with([&](App& app) {
    pending = boost::asio::co_spawn(app.runtime().executor(), start(app), boost::asio::use_future);
  });
  if (!pending.valid()) return std::nullopt;
  try {
    return pending.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

static void wire_session_api_road(App& app,
                                  std::shared_ptr<session_manager::SessionManager> manager,
                                  std::shared_ptr<session_manager::SendRoad> road) {
  auto api = std::make_shared<session_api::SendRoad>();
  api->session_is_busy = [manager](const std::string& id) {
    // A turn whose reply came is still the chat's until its end is told (the queue's next prompt
    // goes then): a post meanwhile would only wait for its settling, ahead of the queued ones.
    if (manager->turn_task_running(id)) return true;
    const bool live = manager->with_live(
        [&](auto& live) { return live && live->session_id == id && live->is_busy(); });
    if (live) return true;
    return manager->with_background(
        id, [](session_manager::SessionRecord* record) { return record && record->is_busy(); });
  };
  api->connect = [link = app.link(), manager](
                     const std::string& id,
                     const std::optional<std::string>& cwd) -> std::expected<void, std::string> {
    // A connected chat needs no trip to the runtime: the runtime's connect would answer the same
    // from the same look, which takes the record's own lock.
    if (link->alive() && session_manager::connected_for_send(*manager, id)) return {};
    session_manager::connect::ConnectRequest request;
    request.session_id = id;
    request.project_path = cwd;
    // A send waits for a connect under way and for room in the pool, and keeps a live agent.
    request.for_send = true;
    auto connected = wait_on_runtime(link, [&](App& app) {
      return session_manager::connect_session(app, *manager, std::move(request));
    });
    if (!connected) return std::unexpected(std::string(kApplicationEnded));
    if (!*connected) return std::unexpected(connected->error());
    const auto& state = **connected;
    if (state.value("state", "") == "disconnected" && state.contains("lastError") &&
        state["lastError"].is_object()) {
      const auto& error = state["lastError"];
      return std::unexpected(error.value("code", std::string("CONNECT_FAILED")) + ": " +
                             error.value("message", std::string()));
    }
    return {};
  };
  api->send_message =
      [link = app.link(), road](
          const std::string& id, const std::string& prompt,
          const std::optional<std::string>& message_id) -> std::expected<void, std::string> {
    session_manager::SendRequest request;
    request.session_id = id;
    request.text = prompt;
    request.message_id = message_id;
    auto sent = wait_on_runtime(
        link, [&](App& app) { return road->send_message(app, std::move(request)); });
    if (!sent) return std::unexpected(std::string(kApplicationEnded));
    if (!*sent) return std::unexpected(sent->error());
    return {};
  };
  api->connect_lock_busy = [manager] { return manager->connect_lock().locked(); };
  api->follow_turn_ends = [manager](session_manager::SessionManager::TurnEndListener listener) {
    manager->set_turn_end_listener(std::move(listener));
  };
  app.states().manage(api);
}

// Every service the session layer calls, put together once. The road is the one the
// application manages; the router hook holds it weakly (the road holds the manager, whose
// services these are).
session_manager::SessionServices session_services(
    App& app, const std::shared_ptr<session_manager::SendRoad>& road) {
  session_manager::SessionServices services;
  services.connect = app_connect_hooks();
  wire_agent_start_options(services);
  services.mcp_auth_note = [](std::string_view line) { extensions::note_mcp_auth_required(line); };
  services.permission_mode_sync = [](std::string_view mode, std::string_view policy) {
    if (auto synced = agent_prefs::sync_permission_mode(mode, policy); !synced)
      logging::warn(kLogTarget, "sync agent permission prefs: " + synced.error());
  };
  // The title the agent CLI suggests is asked for in the interface language.
  services.ui_language = [](std::string_view locale) {
    return tray_i18n::resolve_ui_language(locale);
  };
  services.tool_ledger = &audit_ledger::append;
  services.image = models_aux::image_services(app.runtime());
  // The agent's own transcript is folded into the journal after each turn and before a read.
  services.reconcile = [](const std::string& session_id) -> std::size_t {
    return session_manager::cli_sessions::reconcile_journal_from_cli(
        session_id, session_manager::process::prefer_second_text);
  };
  // The hooks that lead back into the session layer are its own.
  session_manager::wire_own_connect_hooks(services.connect, road);
  return services;
}

void install_settings_migration_sync() {
  store::set_workflows_sync([](std::string_view session_data_mode, bool enabled) {
    (void)agent_workflows::sync_workflows_enabled(session_data_mode, enabled);
  });
}

void wire_services(App& app) {
  proxy::install_effective_proxy();
  relay_stream_proxy::install_relay_hooks();
  auto manager = app.states().get<session_manager::SessionManager>();
  auto road = session_manager::SendRoad::create(manager);
  // The session layer's services go to the manager once, whole, when all are known (some of
  // them hold the road, which holds the manager).
  manager->install_services(session_services(app, road));
  dialog_pickers::install(app);
  app.states().manage(std::make_shared<FollowUpServices>(default_services(app, manager)));
  app.states().manage(road);
  session_manager::recycle::install(road);
  wire_session_api_road(app, manager, road);
  store::journal_book::use_runtime(app.runtime());
  // A page showing the agent home's options reads them again when another writer (an agent
  // start, a settings change) rewrote the file under it. The writer tells from its own thread with
  // its locks held, so the event goes out from the runtime; the teller is the application's own
  // state, so that a write after the application has gone tells nobody.
  struct ConfigRewrittenTeller {
    std::function<void()> tell;
  };
  auto teller = std::make_shared<ConfigRewrittenTeller>(ConfigRewrittenTeller{[&app] {
    boost::asio::post(app.runtime().executor(),
                      [&app] { app.emitter().emit(core::events::kAgentHomeConfigChanged); });
  }});
  app.states().manage(teller);
  agent_options::on_config_rewritten([weak = std::weak_ptr(teller)] {
    if (auto held = weak.lock()) held->tell();
  });
  app.states().manage(std::make_shared<core::PendingQuitControl>(
      core::PendingQuitControl{.force_quit = [&app] { pending_quit::force_quit(app); },
                               .cancel = [] { pending_quit::cancel(); }}));
}

}  // namespace vorrel::services
