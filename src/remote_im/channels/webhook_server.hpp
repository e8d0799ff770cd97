#pragma once
// The listener of the webhook connectors (LINE, WeCom callbacks): the project's HTTP server on
// a private event loop, with the bounds every listener of ours has (head and body size, idle
// time-out, a cap on open connections), and a handler that turns one parsed request into its
// answer and the records it hands to the bridge. Records are delivered before the answer is
// written, off the event loop, so a full bridge queue holds that one request only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/net/server.hpp"
#include "remote_im/bridge.hpp"

namespace vorrel::remote_im::channels::webhook {

inline constexpr std::size_t kMaxBody = 1024 * 1024;
inline constexpr std::size_t kMaxConnections = 64;
inline constexpr std::chrono::seconds kIdle{10};

struct Answer {
  core::net::HttpResponse response;
  std::vector<InboundMessage> messages;
};
using Handler = std::function<Answer(const core::net::HttpRequest&)>;

struct Listen {
  std::string address;  // "127.0.0.1" or "0.0.0.0"
  std::uint16_t port = 0;
  // Called once the port is bound, with the bound port (the requested one, or the free one
  // chosen for port 0).
  std::function<void(std::uint16_t)> on_listening;
};

// Serves until the run's stop. The error is the system's text when the port cannot be bound.
std::expected<void, std::string> serve(const ConnectorRun& run, const Listen& listen,
                                       Handler handler);

// A fixed answer with a plain body.
core::net::HttpResponse plain(int status, std::string body = {});

// The delivery ids a listener has already seen: a callback delivered again (a platform's retry,
// or a replay of a captured request) is answered without a second turn. Ids are kept for at
// least `window`, and at most `capacity` of them (the oldest go first).
class SeenIds {
 public:
  SeenIds(std::chrono::seconds window = std::chrono::minutes(10), std::size_t capacity = 10'000);
  // True the first time `id` comes within the window; false for a repeat. An empty id is never
  // recorded and always counts as new.
  bool first_time(const std::string& id);
  std::chrono::seconds window() const { return window_; }

 private:
  std::chrono::seconds window_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_set<std::string> ids_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> order_;  // oldest first
};

}  // namespace vorrel::remote_im::channels::webhook
