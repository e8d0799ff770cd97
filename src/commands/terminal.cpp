// The terminal tab commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "pty_host/terminal_commands.hpp"

namespace vorrel::commands {

// Argument keys and any declared result are deduced from each function's signature, so changing a
// parameter record also changes what the front end must send under that name.
void register_terminal_commands(CommandTable& t) {
  using namespace pty_host;
  t.add_blocking("terminal_pty_spawn", &terminal_pty_spawn_command);
  t.add_blocking("terminal_pty_write", &terminal_pty_write_command);
  t.add_blocking("terminal_pty_resize", &terminal_pty_resize_command);
  t.add_blocking("terminal_pty_kill", &terminal_pty_kill_command);
  t.add_blocking("path_exists_many", &path_exists_many_command);
}

}  // namespace vorrel::commands
