// The tray, desktop pet and desktop notification commands.
#include <string>
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/pet_window.hpp"

namespace vorrel::commands {

// The page's records decode through their own rules; the table reports a failure as the
// standard argument error.
template <>
struct Decode<pet_window::PetPrefs> {
  static std::expected<pet_window::PetPrefs, std::string> from(const Json& value) {
    return pet_window::decode_pet_prefs(value);
  }
};

template <>
struct Decode<desktop_commands::PetFocusIn> {
  static std::expected<desktop_commands::PetFocusIn, std::string> from(const Json& value) {
    auto decoded = pet_window::decode_focus(value);
    if (!decoded) return std::unexpected(decoded.error());
    return desktop_commands::PetFocusIn{pet_window::focus_record(*decoded)};
  }
};
template <>
struct Decode<desktop_commands::PetTasksIn> {
  static std::expected<desktop_commands::PetTasksIn, std::string> from(const Json& value) {
    auto decoded = pet_window::decode_tasks(value);
    if (!decoded) return std::unexpected(decoded.error());
    return desktop_commands::PetTasksIn{pet_window::task_records(*decoded)};
  }
};
template <>
struct Decode<pet_window::PetHitChrome> {
  static std::expected<pet_window::PetHitChrome, std::string> from(const Json& value) {
    return pet_window::decode_hit_chrome(value);
  }
};

void register_desktop_commands(CommandTable& t) {
  using namespace desktop_commands;
  t.add_sync("desktop_notify_show", &desktop_notify_show);
  t.add_sync("tray_refresh", &tray_refresh);
  t.add_sync("tray_set_busy_count", &tray_set_busy_count);
  t.add_sync("tray_set_windows_overlay", &tray_set_windows_overlay);
  t.add_sync("os_theme_current", &os_theme_current);
  t.add_sync("pet_prefs_get", &pet_prefs_get);
  t.add_sync("pet_prefs_set", &pet_prefs_set);
  t.add_sync("pet_show", &pet_show);
  t.add_sync("pet_hide", &pet_hide);
  t.add_sync("pet_toggle", &pet_toggle);
  t.add_sync("pet_is_visible", &pet_is_visible);
  t.add_sync("pet_set_ignore_cursor", &pet_set_ignore_cursor);
  t.add_sync("pet_set_dragging", &pet_set_dragging);
  t.add_sync("pet_nudge", &pet_nudge);
  t.add_sync("pet_set_menu_open", &pet_set_menu_open);
  t.add_sync("pet_webview_ready", &pet_webview_ready);
  t.add_sync("pet_overlay_policy", &pet_overlay_policy);
  t.add_sync("pet_push_focus", &pet_push_focus);
  t.add_sync("pet_get_focus", &pet_get_focus);
  t.add_sync("pet_push_tasks", &pet_push_tasks);
  t.add_sync("pet_get_tasks", &pet_get_tasks);
  t.add_sync("pet_set_hit_chrome", &pet_set_hit_chrome);
  t.add_sync("pet_open_settings", &pet_open_settings);
  t.add_sync("pet_focus_session", &pet_focus_session);
  t.add_sync("pet_show_main", &pet_show_main);
  t.add_sync("pet_hide_main", &pet_hide_main);
}

}  // namespace vorrel::commands
