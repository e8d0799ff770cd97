// The plugin and marketplace commands of Settings › Extensions › Plugins.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "extensions/cli_plugins.hpp"
#include "extensions/marketplaces.hpp"

namespace vorrel::commands {

// Every entry is async, the lists and details included. Plugin handlers are found through the
// using-directive, while marketplace handlers go through a local alias, so the two groups stay
// apart even if a function name were to appear in both.
void register_plugin_commands(CommandTable& t) {
  using namespace extensions::cli_plugins;
  namespace marketplaces = extensions::marketplaces;
  t.add_async("plugins_list", &plugins_list_command);
  // The singular prefix plugin_ is used for commands other than the list, which is plugins_list.
  // The strings have to match exactly, so keep this difference when adding a caller.
  t.add_async("plugin_validate", &plugin_validate_command);
  t.add_async("plugin_details", &plugin_details_command);
  t.add_async("plugin_install", &plugin_install_command);
  t.add_async("plugin_update", &plugin_update_command);
  t.add_async("plugin_uninstall", &plugin_uninstall_command);
  t.add_async("plugin_enable", &plugin_enable_command);
  t.add_async("plugin_disable", &plugin_disable_command);
  // The marketplace commands are registered with the plugins but have their own add, remove and
  // update, separate from a plugin's install, uninstall and update.
  t.add_async("marketplace_list", &marketplaces::marketplace_list_command);
  t.add_async("marketplace_available", &marketplaces::marketplace_available_command);
  t.add_async("marketplace_add", &marketplaces::marketplace_add_command);
  t.add_async("marketplace_remove", &marketplaces::marketplace_remove_command);
  t.add_async("marketplace_update", &marketplaces::marketplace_update_command);
  t.add_async("marketplace_plugin_meta_index",
              &marketplaces::marketplace_plugin_meta_index_command);
}

}  // namespace vorrel::commands
