// The model pickers' catalog.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "models/models_commands.hpp"

namespace vorrel::commands {

void register_settings_model_commands(CommandTable& t) {
  t.add_async("models_list_available", &models_catalog::models_list_available_command);
}

}  // namespace vorrel::commands
