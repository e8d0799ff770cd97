#pragma once
// The connect queue: every connect request is numbered, logged, and run in a task of its own
// under the connect lock and a 90 s wall clock; a request overtaken by a newer one gives up.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "session_manager/connect/road.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager {

inline constexpr std::chrono::seconds kConnectWallClock{90};

namespace connect {

boost::asio::awaitable<StateResult> enqueue_connect_state(App& app, ConnectRequest request,
                                                          std::shared_ptr<SessionManager> manager);
// The same written as JSON.
boost::asio::awaitable<ConnectResult> enqueue_connect(App& app, ConnectRequest request,
                                                      std::shared_ptr<SessionManager> manager);
boost::asio::awaitable<StateResult> connect_inner(std::shared_ptr<SessionManager> manager, App& app,
                                                  ConnectRequest request, std::uint64_t ticket);
// One line "{time}  WARN vorrel_app::logging: {message}" in logs/app.log.{local date}.
void append_app_log_line(std::string_view message);
// `Some("id")` or `None`.
std::string debug_session_text(const std::optional<std::string>& session_id);

}  // namespace connect

// The entry point of every caller that needs a connected session (commands, send queue, voice,
// mirror, automations): queues the connect and answers its state payload or error text.
boost::asio::awaitable<StateResult> connect_session_state(App& app, SessionManager& manager,
                                                          connect::ConnectRequest request);
// The same written as JSON.
boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> connect_session(
    App& app, SessionManager& manager, connect::ConnectRequest request);
// The state a send's connect answers at once: the session is live, connected and its agent alive,
// and no restart waits for it. Reads the manager's maps and the record under their own locks, so
// that any thread may ask; nothing when the connect has work to do.
std::optional<core::records::SessionStatePayload> connected_for_send(SessionManager& manager,
                                                                     const std::string& session_id);

namespace process {
// The connect lock, or nothing when `limit` (on the process clock) passes first.
boost::asio::awaitable<std::optional<AsyncLock::Guard>> lock_connect_with_timeout(
    SessionManager& manager, std::chrono::steady_clock::duration limit);
}  // namespace process

}  // namespace vorrel::session_manager
