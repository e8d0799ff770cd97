#include "voice/voice_host.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/app.hpp"
#include "core/text.hpp"

namespace vorrel {

namespace {

using OJson = nlohmann::ordered_json;

OJson or_null(const std::optional<std::string>& value) {
  return value ? OJson(*value) : OJson(nullptr);
}

}  // namespace

OJson to_json(const VoiceState& s) {
  OJson out;
  out["active"] = s.active;
  out["mode"] = s.mode;
  out["projectPath"] = or_null(s.project_path);
  out["projectId"] = or_null(s.project_id);
  out["projectName"] = or_null(s.project_name);
  out["mock"] = s.mock;
  out["listening"] = s.listening;
  out["speaking"] = s.speaking;
  out["thinking"] = s.thinking;
  out["activeTool"] = or_null(s.active_tool);
  out["toolStatus"] = or_null(s.tool_status);
  out["keepAgentsOnEnd"] = s.keep_agents_on_end;
  out["error"] = or_null(s.error);
  out["delegatedSessionIds"] = s.delegated_session_ids;
  return out;
}

void AudioChannel::send(std::string chunk) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_ || sender_closed_) return;
  chunks_.push_back(std::move(chunk));
}

std::optional<std::string> AudioChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (chunks_.empty()) return std::nullopt;
  auto chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return chunk;
}

void AudioChannel::close_sender() {
  std::lock_guard lock(mutex_);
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
  app.emitter().emit("voice://state", nlohmann::json(to_json(snapshot(host))));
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
    host.stop_flag->store(true);
    ++host.tool_generation;
    if (close_audio && host.audio_tx) {
      host.audio_tx->close_sender();
      host.audio_tx.reset();
    }
    tool = host.state.active_tool;
    delegated = host.state.delegated_session_ids;
    keep = host.state.keep_agents_on_end;
    auto& s = host.state;
    s.active = s.listening = s.speaking = s.thinking = false;
    s.active_tool.reset();
    s.tool_status.reset();
    s.mode = "idle";
  }
  if (tool) {
    nlohmann::json result = {{"ok", false}, {"reason", "cancelled"}, {"message", kStoppedMessage}};
    app.emitter().emit("voice://tool", {{"name", *tool},
                                        {"status", "soft_fail"},
                                        {"reason", "cancelled"},
                                        {"errorClass", "cancelled"},
                                        {"message", kStoppedMessage},
                                        {"result", result}});
    app.emitter().emit(
        "voice://tool_result",
        {{"name", *tool}, {"status", "soft_fail"}, {"reason", "cancelled"}, {"result", result}});
  }
  if (stop_turn && *stop_turn && !keep)
    for (const auto& id : delegated) co_await (*stop_turn)(id);
}

Task<VoiceState> stop_session(VoiceHost& host, App& app, const StopTurn* stop_turn) {
  co_await end_session(host, app, stop_turn, true);
  emit_state(host, app);
  co_return snapshot(host);
}

}  // namespace vorrel::voice_host
