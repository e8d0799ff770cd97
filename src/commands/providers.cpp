// Whether the application has a way to reach a model provider.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "providers/provider_ping.hpp"

namespace vorrel::commands {

void register_settings_provider_commands(CommandTable& t) {
  t.add_blocking("provider_ping", &settings::provider_ping_command);
}

}  // namespace vorrel::commands
