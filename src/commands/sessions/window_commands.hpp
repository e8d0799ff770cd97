#pragma once
// One session shown in a window of its own beside the main window: at most one per session (the
// label is derived from the id); a second request brings the existing window forward.
#include <expected>

#include "commands/sessions/body_types.hpp"

namespace vorrel::commands::session_p1 {

inline constexpr double kSessionWindowWidth = 1000, kSessionWindowHeight = 720;
inline constexpr double kSessionWindowMinWidth = 720, kSessionWindowMinHeight = 480;

struct SessionWindowSpec {
  std::string label;  // "session-<id>"
  std::string url;    // "index.html#/session/<id>"
  std::string title;  // "Vorrel · <title>" or "Vorrel"
};

// The trimmed id must be ASCII letters, digits, "-" and "_": "invalid session id for window
// label" otherwise.
std::expected<SessionWindowSpec, std::string> session_window_spec(
    std::string_view session_id, const std::optional<std::string>& title);

// The window operations the command needs from the shell, each on the main thread.
struct WindowPort {
  std::function<bool(const std::string& label)> exists;
  // Each step of bringing a window forward; failures are ignored by the caller.
  std::function<void(const std::string& label, const std::string& title)> set_title;
  std::function<void(const std::string&label)> show, unminimize, focus;
  std::function<std::expected<void, std::string>(const SessionWindowSpec&)> build;
};

std::expected<void, std::string> open_session_window(const WindowPort& port,
                                                     const SessionWindowSpec& spec);

struct OpenSessionWindowArgs {
  std::string session_id;
  std::optional<std::string> title;
  static constexpr auto fields() {
    return std::tuple{arg("sessionId", &OpenSessionWindowArgs::session_id),
                      arg("title", &OpenSessionWindowArgs::title)};
  }
};
Result open_session_window_command(App& app, OpenSessionWindowArgs args);

}  // namespace vorrel::commands::session_p1
