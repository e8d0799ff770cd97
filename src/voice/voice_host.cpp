/*
 * Keeps one voice session's state and its audio queue behind mutexes and takes the session back to
 * idle. A stop runs end_session, emit_state and snapshot in that order, so listeners and the
 * caller see the state after the stop. Functions that work on a VoiceHost lock host.mutex
 * themselves, so a caller must not already hold it.
 */
#include "voice/voice_host.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/app.hpp"
#include "core/text.hpp"

namespace vorrel {

void AudioChannel::send(std::string chunk) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_ || sender_closed_) return;
  chunks_.push_back(std::move(chunk));
}

std::optional<std::string> AudioChannel::try_receive() {
  std::lock_guard lock(mutex_);
  // An empty result means "nothing yet" as well as "finished"; the reader asks closed_and_empty to
  // tell them apart.
  if (chunks_.empty()) return std::nullopt;
  auto chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return chunk;
}

void AudioChannel::close_sender() {
  std::lock_guard lock(mutex_);
  // Chunks already queued stay: with three waiting, try_receive still hands out all three before
  // closed_and_empty turns true.
  sender_closed_ = true;
}

void AudioChannel::drop_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  chunks_.clear();
}

bool AudioChannel::closed_and_empty() {
  std::lock_guard lock(mutex_);
  return sender_closed_ && chunks_.empty();
}

bool VoiceHost::idle() const {
  std::lock_guard lock(mutex);
  return !state.active;
}

}  // namespace vorrel

namespace vorrel::voice_host {

namespace {
constexpr std::string_view kStoppedMessage = "voice stopped — in-flight Build tool cancelled";
}

bool mock_mode() {
  const char* mode = std::getenv("VORREL_APP_VOICE");
  return mode && std::string_view(mode) == "mock";
}

VoiceState snapshot(const VoiceHost& host) {
  std::lock_guard lock(host.mutex);
  return host.state;
}

void emit_state(VoiceHost& host, App& app) {
  app.emitter().emit(core::events::kVoiceState, snapshot(host));
}

void add_delegated(VoiceHost& host, std::string_view session_id) {
  auto id = std::string(core::text::trim_unicode(session_id));
  if (id.empty()) return;
  std::lock_guard lock(host.mutex);
  auto& ids = host.state.delegated_session_ids;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
}

Task<void> end_session(VoiceHost& host, App& app, const StopTurn* stop_turn, bool close_audio) {
  std::optional<std::string> tool;
  std::vector<std::string> delegated;
  bool keep = true;
  {
    std::lock_guard lock(host.mutex);
    // The flag is set, not replaced, so the running session still matches the host's flag pointer
    // and may write its own final state.
    host.stop_flag->store(true);
    ++host.tool_generation;
    if (close_audio && host.audio_tx) {
      host.audio_tx->close_sender();
      host.audio_tx.reset();
    }
    // Copied out before the reset below, because the events and the awaited stops come after the
    // lock is released.
    tool = host.state.active_tool;
    delegated = host.state.delegated_session_ids;
    keep = host.state.keep_agents_on_end;
    auto& s = host.state;
    s.active = s.listening = s.speaking = s.thinking = false;
    s.active_tool.reset();
    s.tool_status.reset();
    s.mode = "idle";
  }
  // With no tool active nothing is reported, so a repeated stop does not announce the same
  // cancellation twice.
  if (tool) {
    const core::records::Unknown result = {
        {"ok", false}, {"reason", "cancelled"}, {"message", kStoppedMessage}};
    app.emitter().emit(core::events::kVoiceTool, {.name = *tool,
                                                  .status = "soft_fail",
                                                  .result = result,
                                                  .reason = "cancelled",
                                                  .error_class = "cancelled",
                                                  .message = std::string(kStoppedMessage)});
    app.emitter().emit(
        core::events::kVoiceToolResult,
        {.name = *tool, .status = "soft_fail", .result = result, .reason = "cancelled"});
  }
  // Turns are stopped one after another, each awaited before the next.
  if (stop_turn && *stop_turn && !keep)
    for (const auto& id : delegated) co_await (*stop_turn)(id);
}

Task<VoiceState> stop_session(VoiceHost& host, App& app, const StopTurn* stop_turn) {
  co_await end_session(host, app, stop_turn, true);
  emit_state(host, app);
  co_return snapshot(host);
}

}  // namespace vorrel::voice_host
