#pragma once
// What the session API needs from the areas above it, injected by the composition root: the
// session manager's send road and the main window's visibility and event channel.
//
// Every function blocks its caller (the session API serves on threads of its own). None may be
// empty once the server starts; a fake fills them in tests.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/emitter.hpp"

namespace vorrel::session_api {

struct SendRoad {
  // Whether the session currently has turn activity (live or in the background), until the end
  // of its turn is told to `follow_turn_ends`' listener.
  std::function<bool(const std::string& session_id)> session_is_busy;
  // Connects the session for this working directory (no-op when it is connected already).
  std::function<std::expected<void, std::string>(const std::string& session_id,
                                                 const std::optional<std::string>& cwd)>
      connect;
  // Issues the prompt; returns once the turn has started (the prompt's message in the journal,
  // with `message_id` when given) or the send was refused.
  std::function<std::expected<void, std::string>(const std::string& session_id,
                                                 const std::string& prompt,
                                                 const std::optional<std::string>& message_id)>
      send_message;
  // Whether a session connect holds the manager's connect lock at this moment (never waits).
  std::function<bool()> connect_lock_busy;
  // Makes `listener` hear each session's turn end, in place of the one before.
  std::function<void(std::function<void(const std::string& session_id)> listener)> follow_turn_ends;
};

struct ApiContext {
  SendRoad road;
  // True when the window labelled "main" exists and is visible; false on any failure.
  std::function<bool()> main_window_visible;
  // An event to every window and to the mirror's clients.
  std::function<void(core::RawEvent event)> emit_with_mirror;
  // Milliseconds since the Unix epoch.
  std::function<std::int64_t()> now_millis;
  // Set when the application ends (`close_queue_drains`): no drain pass takes a queued prompt
  // out of the queue after it. Shared by the copies of a context.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

using ApiContextPtr = std::shared_ptr<const ApiContext>;

}  // namespace vorrel::session_api
