// Chat platforms: bot instances, the bridge's lifecycle and state, connection tests, the doctor and
// set-up by scanning a code.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "remote_im/im_commands.hpp"

namespace vorrel::commands {

void register_remote_im_commands(CommandTable& t) {
  using namespace remote_im::im_commands;
  t.add_sync("remote_im_list_instances", &list_instances_command);
  t.add_blocking("remote_im_save_instance", &save_instance_command);
  t.add_blocking("remote_im_delete_instance", &delete_instance_command);
  t.add_blocking("remote_im_test_connection", &test_connection_command);
  t.add_blocking("remote_im_bridge_status", &bridge_status_command);
  t.add_blocking("remote_im_bridge_start", &bridge_start_command);
  t.add_blocking("remote_im_bridge_stop", &bridge_stop_command);
  t.add_blocking("remote_im_bridge_set_config", &bridge_set_config_command);
  t.add_blocking("remote_im_bridge_reload", &bridge_reload_command);
  t.add_sync("remote_im_doctor", &doctor_command);
  t.add_blocking("remote_im_scan_begin", &scan_begin_command);
  t.add_blocking("remote_im_scan_poll", &scan_poll_command);
}

}  // namespace vorrel::commands
