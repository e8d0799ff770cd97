#pragma once
// What every voice test starts from: no sign-in file, no credential in the environment, no
// mock switch, the file secrets read afresh, and the voice commands with their managed states.
#include <filesystem>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/state_registry.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/turn/send_road.hpp"
#include "settings/secrets.hpp"
#include "support/standin_env.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::voice_testing {

inline void isolate_voice_env(vorrel::testing::ScopedEnv& env, const std::filesystem::path& root) {
  env.set("HOME", (root / "home").string());
  for (const char* name : {"VORREL_HOME", "VORREL_APP_VOICE", "ZENTARI_API_KEY", "VORREL_API_KEY"})
    env.unset(name);
  secrets::set_keychain_backend(nullptr);
  secrets::forget_cached_secrets();
}

inline void register_voice(commands::CommandTable& table, core::StateRegistry& states,
                           const std::shared_ptr<VoiceHost>& host,
                           const std::shared_ptr<session_manager::SessionManager>& manager) {
  commands::register_voice_commands(table);
  states.manage(host);
  states.manage(session_manager::SendRoad::create(manager));
}

}  // namespace vorrel::voice_testing
