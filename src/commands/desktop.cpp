// The tray, desktop pet and desktop notification commands.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_desktop_commands(CommandTable& t) { (void)t; }

}  // namespace vorrel::commands
