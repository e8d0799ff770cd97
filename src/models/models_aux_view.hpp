#pragma once
// The "Model layers" panel: the view of the four auxiliary slots and the commands that change
// them. Every command answers the view rebuilt from the file just written.
#include <optional>
#include <string>
#include <tuple>

#include "core/command_types.hpp"

namespace vorrel::models_aux {

commands::Result load_view();

struct SetSlotsArgs {
  std::optional<std::string> image_description;
  std::optional<std::string> web_search;
  std::optional<std::string> session_summary;
  std::optional<std::string> prompt_suggestion;
  static constexpr auto fields() {
    return std::tuple{commands::arg("imageDescription", &SetSlotsArgs::image_description),
                      commands::arg("webSearch", &SetSlotsArgs::web_search),
                      commands::arg("sessionSummary", &SetSlotsArgs::session_summary),
                      commands::arg("promptSuggestion", &SetSlotsArgs::prompt_suggestion)};
  }
};

commands::Result models_aux_get_command();
commands::Result models_aux_set_command(SetSlotsArgs args);
commands::Result models_aux_reset_defaults_command();
commands::Result models_aux_apply_save_vorrel_command();

}  // namespace vorrel::models_aux
