#pragma once
// Starting a voice session: the mock session (no network) or the live realtime conversation
// with the vendor's speech endpoint, which streams the pushed microphone audio, turns the
// endpoint's events into front-end events and phase changes, and hands function calls to the
// tool runner.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "voice/voice_host.hpp"
#include "voice/voice_tools.hpp"

namespace vorrel::voice_host {

struct StartRequest {
  std::optional<std::string> project_path;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<bool> keep_agents_on_end;
};

// The twelve lines of the live session's instructions, each ended by a line feed.
std::string instructions_text(const StartRequest& request);
// The session.update event: voice, instructions, server VAD, the five tools, text and audio.
nlohmann::ordered_json session_update_event(const std::string& voice,
                                            const std::string& instructions);
// "wss://<api host>/v1/realtime?model=vorrel-voice-latest"
std::string realtime_url();

struct LiveSession {
  std::shared_ptr<VoiceHost> host;
  // The session's thread may run on after the application ends: it holds the application's
  // link, and ends once the link is cut.
  std::shared_ptr<AppLink> app;
  ToolServices services;
  std::string url;
  std::string credential;
  std::string voice;
  std::string instructions;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<AudioChannel> audio;
};

// `voice_start`: ends what ran before, publishes the new state, then starts the mock or the
// live session task; a live session without a credential fails with the lookup's message.
Task<std::expected<VoiceState, std::string>> start_session(std::shared_ptr<VoiceHost> host,
                                                           App& app, ToolServices services,
                                                           StartRequest request);

// The live session on a thread of its own; its end and its failures are reported as events.
void spawn_realtime(LiveSession session);
// Waits until no live session thread runs any more; false when the time passes first.
bool wait_for_live_sessions_to_end(std::chrono::milliseconds limit);

}  // namespace vorrel::voice_host
