// The side browser and download commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "side_browser/commands.hpp"

namespace vorrel::commands {

void register_side_browser_commands(CommandTable& t) {
  using namespace side_browser_host;
  t.add_blocking("side_browser_create", &side_browser_create_command);
  t.add_blocking("side_browser_snapshot", &side_browser_snapshot_command);
  t.add_blocking("side_browser_eval", &side_browser_eval_command);
  t.add_sync("side_browser_close", &side_browser_close_command);
  t.add_sync("side_browser_list", &side_browser_list_command);
  t.add_sync("side_browser_navigate", &side_browser_navigate_command);
  t.add_sync("side_browser_reload", &side_browser_reload_command);
  t.add_sync("side_browser_url", &side_browser_url_command);
  t.add_sync("side_browser_install_download_hook", &side_browser_install_download_hook_command);
}

}  // namespace vorrel::commands
