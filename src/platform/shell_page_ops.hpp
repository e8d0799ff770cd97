#pragma once
// Shell operations the page calls beyond the window basics: a desktop notification
// ("plugin:notification|notify", the workbench's fallback when the host's own notification
// command is missing) and keeping a window above the others ("plugin:window|set_always_on_top").
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace vorrel::platform {

// The notification's title and body from the operation's arguments: `{options: {title, body}}`
// or `{title, body}`; none without a title.
struct ShellNotification {
  std::string title;
  std::string body;
};
std::optional<ShellNotification> notification_from_args(const Json& args);

// Answers null once the desktop's notification service took the notification, else its error;
// the service is called on the blocking pool (it may take seconds to answer).
void notification_notify(Shell& shell, const std::string& label, const Json& args,
                         Shell::Reply& reply);

// `{value: bool}` for the calling window (or `label`), on the main thread.
void window_set_always_on_top(Shell& shell, const std::string& label, const Json& args,
                              Shell::Reply& reply);

}  // namespace vorrel::platform
