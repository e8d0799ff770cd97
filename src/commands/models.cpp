// The model pickers' catalog, the auxiliary model layers and the official auxiliary agent.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "models/headless.hpp"
#include "models/models_aux_view.hpp"
#include "models/models_commands.hpp"
#include "models/official_home.hpp"
#include "models/official_tools.hpp"

namespace vorrel::commands {

// Handlers come from three namespaces, models_catalog, models_aux and official_aux, each written
// out because there is no using-directive. The kinds are mixed, so check the handler's return type
// before copying a neighbouring entry.
void register_settings_model_commands(CommandTable& t) {
  t.add_async("models_list_available", &models_catalog::models_list_available_command);
  // Reading the auxiliary settings is blocking, while the three commands after it, which set,
  // reset and apply them, are async.
  t.add_blocking("models_aux_get", &models_aux::models_aux_get_command);
  t.add_async("models_aux_set", &models_aux::models_aux_set_command);
  t.add_async("models_aux_reset_defaults", &models_aux::models_aux_reset_defaults_command);
  t.add_async("models_aux_apply_save_vorrel", &models_aux::models_aux_apply_save_vorrel_command);
  // From here to the end of the function the entries are blocking, including the searches and the
  // vision call.
  t.add_blocking("models_aux_headless", &models_aux::models_aux_headless_command);
  t.add_blocking("models_aux_web_search", &models_aux::models_aux_web_search_command);
  t.add_blocking("official_aux_status", &official_aux::official_aux_status_command);
  t.add_blocking("official_aux_ensure_home", &official_aux::official_aux_ensure_home_command);
  t.add_blocking("official_aux_dispatch", &official_aux::official_aux_dispatch_command);
  // A web search exists twice, under models_aux and under official_aux. The names differ by prefix
  // alone, so a caller that mixes them up reaches a different handler without an unknown-command
  // error.
  t.add_blocking("official_aux_web_search", &official_aux::official_aux_web_search_command);
  t.add_blocking("official_aux_vision_describe",
                 &official_aux::official_aux_vision_describe_command);
  t.add_blocking("official_aux_agora_keyword_search",
                 &official_aux::official_aux_agora_keyword_search_command);
  t.add_blocking("official_aux_agora_semantic_search",
                 &official_aux::official_aux_agora_semantic_search_command);
  t.add_blocking("official_aux_agora_user_search",
                 &official_aux::official_aux_agora_user_search_command);
  t.add_blocking("official_aux_agora_thread_fetch",
                 &official_aux::official_aux_agora_thread_fetch_command);
}

}  // namespace vorrel::commands
