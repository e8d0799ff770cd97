/*
 * Ties each voice command to a record that lists its inputs. In each record, fields() pairs a key
 * with a pointer to the member it belongs to: state entries for the shared objects, arg entries
 * for the values of the call. Command bodies take their record by value, so a suspended coroutine
 * keeps its strings and shared objects alive. App comes in by reference and must outlive the
 * coroutine.
 */
#pragma once
// The voice commands' argument records and bodies: the state, audio push and stop of the
// session, its start, the direct tool call, one-shot dictation, and the transcription commands.
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::session_manager {
// Forward declarations are enough here because the records hold these classes only through
// shared_ptr.
class SessionManager;
class SendRoad;
}  // namespace vorrel::session_manager

namespace vorrel::voice_host_more {

using commands::Result;

struct HostArgs {
  std::shared_ptr<VoiceHost> host;
  static constexpr auto fields() { return std::tuple{commands::state("voice", &HostArgs::host)}; }
};

// The manager is needed besides the host because a stop may also have to end the turns of
// delegated sessions.
struct StopArgs {
  std::shared_ptr<VoiceHost> host;
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{commands::state("voice", &StopArgs::host),
                      commands::state("mgr", &StopArgs::mgr)};
  }
};

struct PushPcmArgs {
  std::shared_ptr<VoiceHost> host;
  // Still encoded text at this point; the command body decodes it and answers with an error when
  // that fails.
  std::string pcm_base64;
  static constexpr auto fields() {
    return std::tuple{commands::state("voice", &PushPcmArgs::host),
                      commands::arg("pcmBase64", &PushPcmArgs::pcm_base64)};
  }
};

// The manager and the road feed the tool callbacks, while the four optional values go into the
// start request as they came, unset ones included.
struct StartArgs {
  std::shared_ptr<VoiceHost> host;
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::shared_ptr<session_manager::SendRoad> road;
  std::optional<std::string> project_path;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  // Three states reach the start request: true, false and not given.
  std::optional<bool> keep_agents_on_end;
  static constexpr auto fields() {
    // The key is the outside name and the pointer the inside one, so "projectPath" goes with
    // project_path. Renaming a member leaves callers alone; changing a key does not.
    return std::tuple{commands::state("voice", &StartArgs::host),
                      commands::state("mgr", &StartArgs::mgr),
                      commands::state("road", &StartArgs::road),
                      commands::arg("projectPath", &StartArgs::project_path),
                      commands::arg("projectId", &StartArgs::project_id),
                      commands::arg("projectName", &StartArgs::project_name),
                      commands::arg("keepAgentsOnEnd", &StartArgs::keep_agents_on_end)};
  }
};

struct InvokeToolArgs {
  std::shared_ptr<VoiceHost> host;
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::shared_ptr<session_manager::SendRoad> road;
  std::string name;
  // JSON as text rather than a parsed value; when absent, the command body uses an empty object.
  std::optional<std::string> args_json;
  static constexpr auto fields() {
    return std::tuple{commands::state("voice", &InvokeToolArgs::host),
                      commands::state("mgr", &InvokeToolArgs::mgr),
                      commands::state("road", &InvokeToolArgs::road),
                      commands::arg("name", &InvokeToolArgs::name),
                      commands::arg("argsJson", &InvokeToolArgs::args_json)};
  }
};

struct DictationArgs {
  std::string audio_base64;
  std::optional<std::string> mime;
  std::optional<std::string> language;
  static constexpr auto fields() {
    return std::tuple{commands::arg("audioBase64", &DictationArgs::audio_base64),
                      commands::arg("mime", &DictationArgs::mime),
                      commands::arg("language", &DictationArgs::language)};
  }
};

// Close to the dictation record but not interchangeable with it: this one adds a file name and has
// a locale in place of a language.
struct TranscribeArgs {
  std::string audio_base64;
  std::optional<std::string> filename;
  std::optional<std::string> mime;
  std::optional<std::string> locale;
  static constexpr auto fields() {
    return std::tuple{commands::arg("audioBase64", &TranscribeArgs::audio_base64),
                      commands::arg("filename", &TranscribeArgs::filename),
                      commands::arg("mime", &TranscribeArgs::mime),
                      commands::arg("locale", &TranscribeArgs::locale)};
  }
};

// An empty tuple lets a command without inputs keep the same record shape as the others.
struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};

// An awaitable starts its body only when it is awaited or spawned, so calling one of these and
// dropping the result does nothing.
boost::asio::awaitable<commands::Answer<VoiceState>> voice_state_command(HostArgs args);
boost::asio::awaitable<commands::Answer<VoiceState>> voice_stop_command(App& app, StopArgs args);
// Success carries no data, so the answer holds a null pointer value.
boost::asio::awaitable<commands::Answer<std::nullptr_t>> voice_push_pcm_command(PushPcmArgs args);
boost::asio::awaitable<commands::Answer<VoiceState>> voice_start_command(App& app, StartArgs args);
// The answer is the tool's JSON result dumped to text, which the receiver has to parse again.
boost::asio::awaitable<commands::Answer<std::string>> voice_invoke_tool_command(
    App& app, InvokeToolArgs args);
commands::Answer<core::records::VoiceDictation> voice_dictation_transcribe_command(
    DictationArgs args);
commands::Answer<core::records::VoiceSttResult> voice_transcribe_command(TranscribeArgs args);
commands::Answer<core::records::VoiceStatus> voice_status_command(NoArgs args);

// `voice_stop`'s body for callers outside the command table (the update preparation).
boost::asio::awaitable<void> stop_voice(App& app, std::shared_ptr<VoiceHost> host,
                                        std::shared_ptr<session_manager::SessionManager> mgr);

}  // namespace vorrel::voice_host_more
