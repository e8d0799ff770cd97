// The attachment, media and opener commands.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_media_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
