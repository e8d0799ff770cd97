// The secrets commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "providers/secrets_commands.hpp"

namespace vorrel::commands {

// Both are async, the masked read included. The entries offer no command named for reading a
// secret unmasked.
void register_settings_secrets_commands(CommandTable& t) {
  t.add_async("secrets_set", &providers::secrets_set_command);
  t.add_async("secrets_get_masked", &providers::secrets_get_masked_command);
}

}  // namespace vorrel::commands
