// The voice commands: dictation, transcription and the live voice session.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/turn/send_road.hpp"
#include "voice/voice_host_more.hpp"

namespace vorrel::commands {

void register_voice_commands(CommandTable& t) {
  using namespace voice_host_more;
  // Coroutine bodies run as tasks on the runtime, so one that blocks instead of awaiting holds up
  // the thread it runs on.
  t.add_async("voice_state", &voice_state_command);
  t.add_async("voice_start", &voice_start_command);
  t.add_async("voice_stop", &voice_stop_command);
  t.add_async("voice_push_pcm", &voice_push_pcm_command);
  t.add_async("voice_invoke_tool", &voice_invoke_tool_command);
  // These bodies return their answer directly instead of an awaitable, so add_async would not
  // compile with them; they may block their pool thread.
  t.add_blocking("voice_dictation_transcribe", &voice_dictation_transcribe_command);
  t.add_blocking("voice_transcribe", &voice_transcribe_command);
  t.add_blocking("voice_status", &voice_status_command);
}

}  // namespace vorrel::commands
