// The git commands of the panel beside the chat.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_git_commands(CommandTable& t) { (void)t; }

}  // namespace vorrel::commands
