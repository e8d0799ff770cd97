#pragma once
// The tray icon's menu and the hide-to-tray action. Placeholder until the tray module lands: the
// fixed items of the menu (no recent sessions, no usage line yet).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vorrel {
class App;
}

namespace vorrel::tray {

// Managed state: the tray icon exists (created by the setup) and later code changes its menu
// through the shell.
struct TrayState {
  std::string id;
};

std::expected<std::vector<platform::MenuItem>, std::string> build_tray_menu(App& app);
// Builds the menu again and installs it on the tray icon (on the main thread).
std::expected<void, std::string> refresh_tray_menu(App& app);
// Saves the main window's state and hides it.
void hide_main_to_tray(App& app, bool hide_dock_icon);
// True when the desktop prefers a dark appearance (GTK theme name or colour-scheme variable).
bool system_dark_mode();
// "dark" or "light": the stored theme, or the system's when it names neither.
std::string resolved_theme(const std::string& stored);

}  // namespace vorrel::tray

namespace vorrel {
using tray::TrayState;
}
