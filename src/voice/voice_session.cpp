#include "voice/voice_session.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "voice/voice_stt.hpp"

namespace vorrel::voice_host {

namespace {

constexpr std::string_view kMockGreeting =
    "Live voice mock is ready. Ask me to start an agent task.";

}  // namespace

std::string instructions_text(const StartRequest& r) {
  const std::string label = r.project_name   ? *r.project_name
                            : r.project_path ? *r.project_path
                                             : std::string("the current workspace");
  const std::string path = r.project_path ? "Path: " + *r.project_path : std::string();
  const std::string lines[] = {
      "You are Vorrel Live Voice in the Vorrel desktop coding workbench.",
      "You speak briefly and clearly. You can listen and talk while coding agents work.",
      "",
      "Project: " + label,
      path,
      "",
      "Rules:",
      "- You do NOT edit files yourself. For any implementation, debugging, tests, git, or "
      "multi-step work, call host tools: create_agent_session, prompt_agent, get_agent_status, "
      "cancel_agent, list_sessions.",
      "- After starting work, keep the user updated in plain language. Offer to check status.",
      "- Never invent tool results. Use tool returns only.",
      "- Respect that the app shows permission prompts; if work is blocked on approval, tell the "
      "user to allow or deny in the UI.",
      "- Prefer short spoken answers (1–3 sentences) unless the user asks for detail.",
  };
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

nlohmann::ordered_json session_update_event(const std::string& voice,
                                            const std::string& instructions) {
  nlohmann::ordered_json session;
  session["voice"] = voice;
  session["instructions"] = instructions;
  session["turn_detection"] = {{"type", "server_vad"}};
  session["tools"] = voice_tools::tool_declarations();
  session["modalities"] = {"text", "audio"};
  nlohmann::ordered_json event;
  event["type"] = "session.update";
  event["session"] = std::move(session);
  return event;
}

std::string realtime_url() {
  return fmt::format("wss://{}/v1/realtime?model=vorrel-voice-latest",
                     voice_stt::vendor_api_host());
}

Task<std::expected<VoiceState, std::string>> start_session(std::shared_ptr<VoiceHost> host,
                                                           App& app, ToolServices services,
                                                           StartRequest request) {
  co_await end_session(*host, app, nullptr, false);
  const bool mock = mock_mode();
  const auto settings = store::load_settings();
  std::string voice =
      core::text::trim_unicode(settings.voice_id).empty() ? std::string("eve") : settings.voice_id;
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto audio = std::make_shared<AudioChannel>();
  {
    std::lock_guard lock(host->mutex);
    host->stop_flag = stop_flag;
    if (host->audio_tx) host->audio_tx->close_sender();
    host->audio_tx = audio;
    host->tool_generation = 0;
    VoiceState s;
    s.active = true;
    s.mode = mock ? "mock" : "live";
    s.mock = mock;
    s.listening = true;
    s.project_path = request.project_path;
    s.project_id = request.project_id;
    s.project_name = request.project_name;
    s.keep_agents_on_end = request.keep_agents_on_end.value_or(true);
    host->state = std::move(s);
  }
  emit_state(*host, app);

  if (mock) {
    audio->drop_receiver();
    app.runtime().spawn("voice-mock", [host, &app]() -> Task<void> {
      app.emitter().emit(core::events::kVoiceTranscript,
                         {"assistant", std::string(kMockGreeting), true});
      {
        std::lock_guard lock(host->mutex);
        host->state.listening = true;
      }
      emit_state(*host, app);
      co_return;
    });
    co_return snapshot(*host);
  }

  auto credential = voice_stt::resolve_voice_credential();
  if (!credential) {
    audio->drop_receiver();
    // A live session that cannot authenticate is not running: idle again, so the interface
    // does not show a call that never started.
    {
      std::lock_guard lock(host->mutex);
      if (host->stop_flag == stop_flag) {
        stop_flag->store(true);
        host->state.active = false;
        host->state.mode = "idle";
        host->state.listening = host->state.speaking = host->state.thinking = false;
      }
    }
    emit_state(*host, app);
    co_return std::unexpected(credential.error());
  }
  LiveSession live;
  live.host = host;
  live.app = app.link();
  live.services = std::move(services);
  live.url = realtime_url();
  live.credential = std::move(*credential);
  live.voice = std::move(voice);
  live.instructions = instructions_text(request);
  live.stop_flag = stop_flag;
  live.audio = audio;
  spawn_realtime(std::move(live));
  co_return snapshot(*host);
}

}  // namespace vorrel::voice_host
