#pragma once
// A fake of the send road the composition root wires: sessions marked busy, connects that fail
// or take their time, and a record of every prompt sent and every event emitted.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session_api/context.hpp"

namespace vorrel::session_api::testing {

struct FakeRoad {
  std::mutex mutex;
  std::set<std::string> busy;
  std::map<std::string, std::string> connect_errors;
  std::map<std::string, std::string> send_errors;
  std::chrono::milliseconds connect_delay{0};
  std::vector<std::pair<std::string, std::string>> sent;     // session, prompt
  std::vector<std::optional<std::string>> sent_message_ids;  // the message id of each send
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::atomic<bool> visible{true};
  std::atomic<bool> connect_lock{false};
  // Run at the start of every send, before its answer (a change of the world mid-send).
  std::function<void()> during_send;
  // Who hears a turn end: the session API's drain, once it follows the turn ends.
  std::function<void(const std::string&)> turn_end_listener;

  void set_busy(const std::string& id, bool on) {
    std::lock_guard lock(mutex);
    if (on)
      busy.insert(id);
    else
      busy.erase(id);
  }
  // A session's turn ended, as the session layer tells it.
  void end_turn(const std::string& id) {
    std::function<void(const std::string&)> listener;
    {
      std::lock_guard lock(mutex);
      listener = turn_end_listener;
    }
    if (listener) listener(id);
  }
  std::vector<std::pair<std::string, std::string>> sent_now() {
    std::lock_guard lock(mutex);
    return sent;
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& [n, _] : events) names.push_back(n);
    return names;
  }

  ApiContextPtr context() {
    auto ctx = std::make_shared<ApiContext>();
    ctx->road.session_is_busy = [this](const std::string& id) {
      std::lock_guard lock(mutex);
      return busy.contains(id);
    };
    ctx->road.connect = [this](
                            const std::string& id,
                            const std::optional<std::string>&) -> std::expected<void, std::string> {
      std::this_thread::sleep_for(connect_delay);
      std::lock_guard lock(mutex);
      if (auto it = connect_errors.find(id); it != connect_errors.end())
        return std::unexpected(it->second);
      return {};
    };
    ctx->road.send_message =
        [this](const std::string& id, const std::string& prompt,
               const std::optional<std::string>& message_id) -> std::expected<void, std::string> {
      if (during_send) during_send();
      std::lock_guard lock(mutex);
      if (auto it = send_errors.find(id); it != send_errors.end())
        return std::unexpected(it->second);
      sent.emplace_back(id, prompt);
      sent_message_ids.push_back(message_id);
      return {};
    };
    ctx->road.connect_lock_busy = [this] { return connect_lock.load(); };
    ctx->road.follow_turn_ends = [this](std::function<void(const std::string&)> listener) {
      std::lock_guard lock(mutex);
      turn_end_listener = std::move(listener);
    };
    ctx->main_window_visible = [this] { return visible.load(); };
    ctx->emit_with_mirror = [this](core::RawEvent event) {
      std::lock_guard lock(mutex);
      events.emplace_back(event.name(), event.payload());
    };
    ctx->now_millis = [] { return std::int64_t{1700000000000}; };
    return ctx;
  }
};

}  // namespace vorrel::session_api::testing
