#pragma once
// The "Model layers" panel: the view of the four auxiliary slots and the commands that change
// them. Every command answers the view rebuilt from the file just written.
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/connections.hpp"

namespace vorrel {
class App;
namespace session_manager {
class SessionManager;
}
}  // namespace vorrel

namespace vorrel::models_aux {

using View = core::records::ModelsAuxView;
commands::Answer<View> load_view();

struct SetSlotsArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<std::string> image_description;
  std::optional<std::string> web_search;
  std::optional<std::string> session_summary;
  std::optional<std::string> prompt_suggestion;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &SetSlotsArgs::mgr),
                      commands::arg("imageDescription", &SetSlotsArgs::image_description),
                      commands::arg("webSearch", &SetSlotsArgs::web_search),
                      commands::arg("sessionSummary", &SetSlotsArgs::session_summary),
                      commands::arg("promptSuggestion", &SetSlotsArgs::prompt_suggestion)};
  }
};

struct ManagerArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() { return std::tuple{commands::state("mgr", &ManagerArgs::mgr)}; }
};

// The bodies (blocking): each change writes the agent home's configuration, then answers the
// view built from it.
commands::Answer<View> set_slots(const SetSlotsArgs& args);
commands::Answer<View> reset_slots();
commands::Answer<View> apply_save_vorrel();

commands::Answer<View> models_aux_get_command();
// The changes end with every agent recycled, so that agents started afterwards read the slots.
boost::asio::awaitable<commands::Answer<View>> models_aux_set_command(App& app, SetSlotsArgs args);
boost::asio::awaitable<commands::Answer<View>> models_aux_reset_defaults_command(App& app,
                                                                                 ManagerArgs args);
boost::asio::awaitable<commands::Answer<View>> models_aux_apply_save_vorrel_command(
    App& app, ManagerArgs args);

}  // namespace vorrel::models_aux
