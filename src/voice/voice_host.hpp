#pragma once
// The voice subsystem's one managed object: its time limits, whether a voice session runs and in
// which mode, its conversational phase, the project it serves, the tool it runs, the agent sessions
// its tools delegated to, and the two links to the running session task (its stop flag and the
// sending end of its audio channel). One lock guards every field; it is held only for short steps
// that neither wait nor emit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/results/desktop.hpp"

namespace vorrel {

using VoiceState = core::records::VoiceState;

// An unbounded first-in-first-out queue of PCM chunks between `voice_push_pcm` and the audio
// pump. It closes when the host drops its sender; a chunk sent after the receiver has gone is
// dropped.
class AudioChannel {
 public:
  void send(std::string chunk);
  // The next chunk, nothing when none waits.
  std::optional<std::string> try_receive();
  void close_sender();
  void drop_receiver();
  bool closed_and_empty();

 private:
  std::mutex mutex_;
  std::deque<std::string> chunks_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
};

// The voice host's time limits.
struct VoiceLimits {
  // The time the live session's TLS and WebSocket handshake may take.
  std::chrono::milliseconds handshake{15'000};
};

class VoiceHost {
 public:
  explicit VoiceHost(VoiceLimits limits = {}) : limits(limits) {}
  static std::shared_ptr<VoiceHost> create(VoiceLimits limits = {}) {
    return std::make_shared<VoiceHost>(limits);
  }
  bool idle() const;

  const VoiceLimits limits;

  mutable std::mutex mutex;
  VoiceState state;
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<AudioChannel> audio_tx;
  std::uint64_t tool_generation = 0;
};

}  // namespace vorrel

namespace vorrel {
class App;
class AppLink;
}  // namespace vorrel

namespace vorrel::voice_host {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::voice_host";

template <class T>
using Task = boost::asio::awaitable<T>;

// Stops one delegated session's current turn and waits for it; its outcome is not looked at.
using StopTurn = std::function<Task<void>(const std::string& session_id)>;

// VORREL_APP_VOICE is exactly "mock": sessions, tools and dictation answer without network.
bool mock_mode();

VoiceState snapshot(const VoiceHost& host);
// "voice://state" with a fresh snapshot (local windows and listeners only).
void emit_state(VoiceHost& host, App& app);
// Ends whatever session runs: its flag set, an in-flight tool reported cancelled, back to idle,
// and, when `stop_turn` is given and agents do not outlive the call, each delegated session's
// turn stopped in list order. Emits no "voice://state" itself.
Task<void> end_session(VoiceHost& host, App& app, const StopTurn* stop_turn, bool close_audio);
// `voice_stop`: `end_session` with the audio closed, then "voice://state"; the snapshot after.
Task<VoiceState> stop_session(VoiceHost& host, App& app, const StopTurn* stop_turn);
// Adds a trimmed, non-blank id once, keeping first-added order.
void add_delegated(VoiceHost& host, std::string_view session_id);

}  // namespace vorrel::voice_host
