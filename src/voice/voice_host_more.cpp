/*
 * Connects the voice commands to the voice host, the session manager and the transcription
 * functions. Each body unpacks its argument record, builds the callbacks the host needs, and
 * passes a failure on as error text. The callbacks own the manager and the send road through
 * shared pointers but hold App by reference, so App must outlive them.
 */
#include "voice/voice_host_more.hpp"

#include "core/app.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/turn/send_road.hpp"
#include "session_manager/turn/stop.hpp"
#include "voice/voice_session.hpp"
#include "voice/voice_stt.hpp"
#include "voice/voice_tools.hpp"

namespace vorrel::voice_host_more {

namespace {

using session_manager::SendRoad;
using Manager = session_manager::SessionManager;

voice_host::StopTurn stop_turn_of(App& app, std::shared_ptr<Manager> mgr) {
  // The coroutine reads its captures through this closure, so the closure must stay alive until
  // the awaited stop ends. The id is copied into the arguments before the first suspension.
  return [&app, mgr](const std::string& session_id) -> voice_host::Task<void> {
    session_manager::turn::StopArgs args{mgr, session_id};
    (void)co_await session_manager::turn::session_stop_command(app, std::move(args));
  };
}

voice_host::ToolServices tool_services(App& app, std::shared_ptr<Manager> mgr,
                                       std::shared_ptr<SendRoad> road) {
  voice_host::ToolServices services;
  // Parameters are taken by value because the coroutine may suspend after its caller's strings are
  // gone.
  services.connect = [&app, mgr](std::string session_id, std::optional<std::string> project_path)
      -> voice_host::Task<voice_host::ToolResult> {
    session_manager::connect::ConnectRequest request;
    request.session_id = std::move(session_id);
    request.project_path = std::move(project_path);
    auto connected = co_await session_manager::connect_session(app, *mgr, std::move(request));
    co_return connected;
  };
  services.send = [&app, road](std::optional<std::string> session_id,
                               std::string text) -> voice_host::Task<voice_host::ToolResult> {
    session_manager::SendRequest request;
    request.session_id = std::move(session_id);
    request.text = std::move(text);
    auto sent = co_await road->send_message(app, std::move(request));
    co_return sent;
  };
  services.stop =
      [&app,
       mgr](std::optional<std::string> session_id) -> voice_host::Task<voice_host::ToolResult> {
    session_manager::turn::StopArgs args{mgr, std::move(session_id)};
    auto stopped = co_await session_manager::turn::session_stop_command(app, std::move(args));
    // The error text passes through unchanged; a success is turned into JSON, the form a tool
    // result carries.
    if (!stopped) co_return std::unexpected(stopped.error());
    co_return core::records::to_json<commands::Json>(*stopped);
  };
  // Unlike the other three callbacks this is no coroutine: the payload is built during the call
  // itself.
  services.live_state = [mgr] { return mgr->live_state_payload(); };
  return services;
}

}  // namespace

boost::asio::awaitable<commands::Answer<VoiceState>> voice_state_command(HostArgs args) {
  co_return voice_host::snapshot(*args.host);
}

boost::asio::awaitable<void> stop_voice(App& app, std::shared_ptr<VoiceHost> host,
                                        std::shared_ptr<Manager> mgr) {
  // The callback is a local of this coroutine, so the pointer passed below stays valid across the
  // whole awaited stop.
  auto stop_turn = stop_turn_of(app, std::move(mgr));
  (void)co_await voice_host::stop_session(*host, app, &stop_turn);
}

boost::asio::awaitable<commands::Answer<VoiceState>> voice_stop_command(App& app, StopArgs args) {
  auto stop_turn = stop_turn_of(app, args.mgr);
  co_return co_await voice_host::stop_session(*args.host, app, &stop_turn);
}

boost::asio::awaitable<commands::Answer<std::nullptr_t>> voice_push_pcm_command(PushPcmArgs args) {
  // Decoding comes before the lock so that its cost does not hold up other users of the host. It
  // also means malformed base64 is reported even when no session is active.
  auto bytes = voice_stt::decode_base64(args.pcm_base64);
  if (!bytes) co_return std::unexpected("pcm base64: " + bytes.error());
  // One lock covers the check and the send, so end_session cannot close the channel between them.
  // No await follows, so the lock is never held across a suspension.
  std::lock_guard lock(args.host->mutex);
  if (!args.host->state.active) co_return std::unexpected("voice session not active");
  if (args.host->audio_tx) args.host->audio_tx->send(std::move(*bytes));
  co_return nullptr;
}

boost::asio::awaitable<commands::Answer<VoiceState>> voice_start_command(App& app, StartArgs args) {
  voice_host::StartRequest request{args.project_path, args.project_id, args.project_name,
                                   args.keep_agents_on_end};
  // The callbacks are handed over as a temporary, with their own shares of the manager and the
  // road, so they do not depend on this command's arguments.
  auto started = co_await voice_host::start_session(
      args.host, app, tool_services(app, args.mgr, args.road), std::move(request));
  if (!started) co_return std::unexpected(started.error());
  co_return *started;
}

boost::asio::awaitable<commands::Answer<std::string>> voice_invoke_tool_command(
    App& app, InvokeToolArgs args) {
  auto services = tool_services(app, args.mgr, args.road);
  // Only a missing args_json becomes "{}"; an empty string is passed on as it is.
  auto result =
      co_await voice_host::run_tool(app, *args.host, services, voice_host::snapshot(*args.host),
                                    args.name, args.args_json.value_or("{}"));
  if (!result) co_return std::unexpected(result.error());
  co_return result->dump();
}

commands::Answer<core::records::VoiceDictation> voice_dictation_transcribe_command(
    DictationArgs args) {
  // This runs without suspending, so the calling thread is occupied until the answer is ready. The
  // braces fill the request by position: swapping mime and language would still compile, as both
  // have the same type.
  return voice_stt::dictation_transcribe({args.audio_base64, args.mime, args.language});
}

commands::Answer<core::records::VoiceSttResult> voice_transcribe_command(TranscribeArgs args) {
  return voice_stt::transcribe({args.audio_base64, args.filename, args.mime, args.locale});
}

commands::Answer<core::records::VoiceStatus> voice_status_command(NoArgs /*args*/) {
  return voice_stt::dictation_auth_source();
}

}  // namespace vorrel::voice_host_more
