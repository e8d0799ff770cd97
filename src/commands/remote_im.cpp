// Chat platforms: bot instances, the bridge's lifecycle and state, connection tests, the doctor and
// set-up by scanning a code.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_remote_im_commands(CommandTable& table) { (void)table; }

}  // namespace vorrel::commands
