#pragma once
// The tray icon's menu (recent chats, settings, doctor, account, the plan's usage line, new chat,
// open, quit) in the user's language, the busy count on the tray and the launcher icon, and
// hiding the main window to the tray.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tray_i18n.hpp"
#include "platform/shell.hpp"

namespace vorrel {
class App;
}

namespace vorrel::tray {

// Managed state: the tray icon exists (created by the setup). Its lock keeps a menu refresh and
// a tooltip change from interleaving on the icon.
struct TrayState {
  std::string id;
  std::mutex lock;
  explicit TrayState(std::string tray_id) : id(std::move(tray_id)) {}
};

std::expected<std::vector<platform::MenuItem>, std::string> build_tray_menu(App& app);
// Builds the menu again and installs it on the tray icon (on the main thread); nothing when
// there is no tray icon.
std::expected<void, std::string> refresh_tray_menu(App& app);

// The plan's line of the menu, from the billing cache of the data root.
std::string usage_line_text(const tray_i18n::TrayTexts& texts);
// "{pct}" becomes the whole percentage (halves to even), "{time}" the time when one is given.
std::string fill_usage_template(std::string_view pattern, const std::optional<std::string>& time,
                                double percent);

// "Vorrel" for 0, else "Vorrel · <count>".
std::string busy_tooltip(const tray_i18n::TrayTexts& texts, std::uint32_t count);
// The count on the launcher icon, and the tray's tooltip and title.
void tray_set_busy_count(App& app, std::uint32_t count);

// Saves the main window's state and hides it.
void hide_main_to_tray(App& app, bool hide_dock_icon);
// True when the desktop prefers a dark appearance: the portal's colour scheme, else a GTK
// theme name ending in ":dark".
bool system_dark_mode();
// "dark" when the system appearance is dark, else "light" (also when the query fails).
std::string os_theme_current();
// The taskbar overlay badge: this platform's taskbar has none, so the count is only taken.
void set_windows_overlay(std::uint32_t count);
// "dark" or "light": the stored theme, or the system's when it names neither.
std::string resolved_theme(const std::string& stored);

}  // namespace vorrel::tray

namespace vorrel {
using tray::TrayState;
}
