#pragma once
// One session shown in a window of its own beside the main window: at most one per session (the
// label is derived from the id); a second request brings the existing window forward.
#include <expected>
#include <vector>

#include "core/command_types.hpp"
#include "platform/shell.hpp"

namespace vorrel {
class App;
}

namespace vorrel::session_windows {

using commands::arg;
using commands::Json;
using commands::Result;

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
  // What the theme editor needs besides: a window's model and a build with init scripts.
  std::function<std::optional<platform::WindowState>(const std::string& label)> geometry;
  std::function<std::expected<void, std::string>(const platform::WindowConfig&,
                                                 std::vector<std::string> init_scripts)>
      build_window;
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
commands::Answer<std::nullptr_t> open_session_window_command(App& app, OpenSessionWindowArgs args);

// Brings the window labelled "main" forward: unminimize, show and focus, each failure ignored;
// "main window not found" when there is none. The application itself is not activated.
std::expected<void, std::string> focus_main_window(const WindowPort& port);
commands::Answer<std::nullptr_t> focus_main_window_command(App& app);

// What a page of the application learns before its first script runs.
struct BootValues {
  std::string theme;     // "dark" or "light"
  std::string locale;    // the resolved interface language
  std::string os_lang;   // the system's language tag
  std::string document;  // the document's lang attribute
};
// Defines the read-only globals `__VORREL_BOOT_THEME__`, `__VORREL_BOOT_LOCALE__` and
// `__VORREL_BOOT_OS_LANG__` and sets `data-theme` and `lang` on the document element, with
// `data-theme-editor-shell` "1" for the theme editor; its own errors are swallowed.
std::string boot_script(const BootValues& values, bool theme_editor_shell);
// From the stored settings and the system.
BootValues boot_values();

inline constexpr double kThemeEditorWidth = 840, kThemeEditorHeight = 600;
inline constexpr double kThemeEditorMinWidth = 560, kThemeEditorMinHeight = 400;
// Brings an open theme editor forward; otherwise builds it at the main window's top-right
// corner, inset by 16 pixels ("theme editor window: <error>" when it cannot be built).
std::expected<void, std::string> open_theme_editor_window(const WindowPort& port,
                                                          const std::string& boot_script);
commands::Answer<std::nullptr_t> open_theme_editor_window_command(App& app);

}  // namespace vorrel::session_windows
