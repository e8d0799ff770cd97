// The voice commands: dictation, transcription and the live voice session.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_voice_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
