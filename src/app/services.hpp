#pragma once
// The wiring of every neighbour that lower areas reach through an injected interface: the
// settings follow-up's services, the quit commands' pending quit and the session manager's
// agent-home hooks. Subsystems this build does not have yet are wired to honest stand-ins that
// warn once, naming what is missing, and report that they did nothing.
#include <memory>

#include "settings/follow_up.hpp"

namespace vorrel {
class App;
namespace session_manager {
class SessionManager;
}
}  // namespace vorrel

namespace vorrel::services {

// The normal forms of the agent spawn options and the agent CLI.
settings::ValueRules settings_value_rules();

// The settings follow-up wired to this build's modules.
settings::FollowUpServices default_services(
    App& app, std::shared_ptr<session_manager::SessionManager> manager);

// The application menu again, with the close label of the stored UI language.
settings::StepResult rebuild_app_menu(App& app);

// The settings loader's call into the agent home, made when a migration of the stored record
// turns an option on there; installed before anything loads the settings.
void install_settings_migration_sync();

// Manages the injected services on the application's states (the session manager must be
// managed already).
void wire_services(App& app);

}  // namespace vorrel::services
