// Commands of the plan bar above the composer.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/control/plan_bar_commands.hpp"

namespace vorrel::commands {

// Teaches the argument decoder to read a PlanChromeStored. The specialization has to stand before
// the registrations below, since C++ does not allow one to be declared after the template has
// already been instantiated for that type.
template <>
struct Decode<session_manager::control::PlanChromeStored> {
  static std::expected<session_manager::control::PlanChromeStored, std::string> from(
      const Json& value) {
    // The value passes through text to turn Json into the nlohmann::json given to
    // plan_chrome_from_json. The replace handler swaps invalid UTF-8 for the replacement
    // character; the default handler would throw from dump.
    return session_manager::control::plan_chrome_from_json(
        nlohmann::json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
};

// All three are sync, unlike the blocking and async entries of most families.
void register_plan_bar_commands(CommandTable& t) {
  namespace control = session_manager::control;
  t.add_sync("session_plan_chrome_get", &control::session_plan_chrome_get_command);
  t.add_sync("session_plan_chrome_set", &control::session_plan_chrome_set_command);
  t.add_sync("session_agent_plan_snapshot", &control::session_agent_plan_snapshot_command);
}

}  // namespace vorrel::commands
