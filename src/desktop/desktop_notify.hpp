#pragma once
// Desktop notifications through the desktop's notification service; a click on one brings the
// main window forward and tells the page which chat it was about ("notify://clicked").
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/results/desktop.hpp"

namespace vorrel {
class App;
}

namespace vorrel::desktop_notify {

inline constexpr const char* kPathName = "freedesktop";

struct DesktopNotifyRequest {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> session_id;
};

// Control characters become spaces, runs of white space one space (none at the ends), and the
// text keeps its first 200 characters.
std::string clean_text(std::string_view text);
// True when a notification service answers on the session bus: without one nothing can be shown,
// whatever the page offers.
bool available();
// & < > as entities, for a service that reads markup in the body.
std::string escape_markup(std::string_view text);
// The click's payload: {"sessionId": id} for a non-blank id, else {}.
core::records::NotifyClicked clicked_payload(const std::optional<std::string>& session_id);
std::string clicked_payload_json(const std::optional<std::string>& session_id);

// Shows the notification and answers the path that took it ("freedesktop") or the error.
std::expected<std::string, std::string> show(App& app, const DesktopNotifyRequest& request);
// What a click does, on the main thread: the main window forward, then the event.
void dispatch_notification_click(App& app, const std::optional<std::string>& session_id);

}  // namespace vorrel::desktop_notify
