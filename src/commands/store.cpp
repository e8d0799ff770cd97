// Commands whose bodies are the store's own.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "store/store_commands.hpp"

namespace vorrel::commands {

void register_store_commands(CommandTable& t) {
  t.add_sync("store_take_quarantine", &store::store_take_quarantine_command);
  t.add_sync("session_fork", &store::session_fork_command);
}

}  // namespace vorrel::commands
