// The plugin and marketplace commands of Settings › Extensions › Plugins.
#include "commands/extensions_p2/plugins.hpp"
#include "commands/families.hpp"
#include "commands/misc_p1/marketplace.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_plugin_commands(CommandTable& t) {
  using namespace extensions_p2;
  t.add_async("plugins_list", &plugins_list_command);
  t.add_async("plugin_validate", &plugin_validate_command);
  t.add_async("plugin_details", &plugin_details_command);
  t.add_async("plugin_install", &plugin_install_command);
  t.add_async("plugin_update", &plugin_update_command);
  t.add_async("plugin_uninstall", &plugin_uninstall_command);
  t.add_async("plugin_enable", &plugin_enable_command);
  t.add_async("plugin_disable", &plugin_disable_command);
  t.add_async("marketplace_list", &misc_p1::marketplace_list_command);
  t.add_async("marketplace_available", &misc_p1::marketplace_available_command);
  t.add_async("marketplace_add", &misc_p1::marketplace_add_command);
  t.add_async("marketplace_remove", &misc_p1::marketplace_remove_command);
  t.add_async("marketplace_update", &misc_p1::marketplace_update_command);
  t.add_async("marketplace_plugin_meta_index", &misc_p1::marketplace_plugin_meta_index_command);
}

}  // namespace vorrel::commands
