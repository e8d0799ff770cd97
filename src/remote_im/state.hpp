#pragma once
// The chat-platform bridge's managed state: its persisted settings, its state text, the last
// failure and the channels the running bridge serves. Every bridge operation holds `lock()` from
// its first step to its last.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/results/connections.hpp"

namespace vorrel::remote_im {

// A channel the running bridge serves; its link is read from the connector when it is answered.
using ConnectedChannel = core::records::ImConnectedChannel;

struct RemoteImInner {
  std::string lifecycle = "attached";
  std::optional<std::string> last_error;
  std::vector<ConnectedChannel> connected;
  std::string state = "stopped";
  bool running = false;
  bool enabled = false;
  bool allow_remote_yolo = false;
};

class RemoteImState {
 public:
  // Reads bridge-config.json (or, on a first run, whether a usable instance exists). Starts
  // nothing.
  static std::shared_ptr<RemoteImState> create();

  // The bridge operation lock.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Only while holding `lock()`.
  RemoteImInner& inner() { return inner_; }

  bool running() {
    auto held = lock();
    return inner_.running;
  }

 private:
  std::mutex mutex_;
  RemoteImInner inner_;
};

// The watchdog's restart bookkeeping, process-wide and never persisted.
std::atomic<std::uint32_t>& restart_attempt();
std::atomic<std::uint64_t>& next_retry_at();  // Unix seconds; 0: no wait

}  // namespace vorrel::remote_im

namespace vorrel {
using remote_im::RemoteImState;
}
