// The model pickers' catalog and the auxiliary model layers.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "models/headless.hpp"
#include "models/models_aux_view.hpp"
#include "models/models_commands.hpp"

namespace vorrel::commands {

void register_settings_model_commands(CommandTable& t) {
  t.add_async("models_list_available", &models_catalog::models_list_available_command);
  t.add_blocking("models_aux_get", &models_aux::models_aux_get_command);
  t.add_blocking("models_aux_set", &models_aux::models_aux_set_command);
  t.add_blocking("models_aux_reset_defaults", &models_aux::models_aux_reset_defaults_command);
  t.add_blocking("models_aux_apply_save_vorrel", &models_aux::models_aux_apply_save_vorrel_command);
  t.add_blocking("models_aux_headless", &models_aux::models_aux_headless_command);
  t.add_blocking("models_aux_web_search", &models_aux::models_aux_web_search_command);
}

}  // namespace vorrel::commands
