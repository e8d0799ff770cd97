#pragma once
// The tray, desktop pet and desktop notification commands: their argument records and bodies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_types.hpp"
#include "core/results/desktop.hpp"
#include "desktop/pet_window.hpp"

namespace vorrel {
class App;
}

namespace vorrel::desktop_commands {

using commands::arg;
using commands::Json;
using commands::Result;

// The pet's focus and task lists as the page sends them, checked by their own decoders.
struct PetFocusIn {
  core::records::PetFocus value;
};
struct PetTasksIn {
  static constexpr std::string_view arg_type = "object[]";
  std::vector<core::records::PetTask> value;
};

struct FocusArgs {
  PetFocusIn focus;
  static constexpr auto fields() { return std::tuple{arg("focus", &FocusArgs::focus)}; }
};
struct TasksArgs {
  PetTasksIn tasks;
  static constexpr auto fields() { return std::tuple{arg("tasks", &TasksArgs::tasks)}; }
};
struct ChromeArgs {
  pet_window::PetHitChrome chrome;
  static constexpr auto fields() { return std::tuple{arg("chrome", &ChromeArgs::chrome)}; }
};

struct DesktopNotifyArgs {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    return std::tuple{arg("title", &DesktopNotifyArgs::title),
                      arg("body", &DesktopNotifyArgs::body),
                      arg("sessionId", &DesktopNotifyArgs::session_id)};
  }
};

struct BusyCountArgs {
  std::uint32_t count = 0;
  static constexpr auto fields() { return std::tuple{arg("count", &BusyCountArgs::count)}; }
};

struct PetPrefsArgs {
  pet_window::PetPrefs prefs;
  static constexpr auto fields() { return std::tuple{arg("prefs", &PetPrefsArgs::prefs)}; }
};
struct IgnoreArgs {
  bool ignore = false;
  static constexpr auto fields() { return std::tuple{arg("ignore", &IgnoreArgs::ignore)}; }
};
struct DraggingArgs {
  bool dragging = false;
  static constexpr auto fields() { return std::tuple{arg("dragging", &DraggingArgs::dragging)}; }
};
struct NudgeArgs {
  double dx = 0, dy = 0;
  static constexpr auto fields() {
    return std::tuple{arg("dx", &NudgeArgs::dx), arg("dy", &NudgeArgs::dy)};
  }
};
struct MenuOpenArgs {
  bool open = false;
  static constexpr auto fields() { return std::tuple{arg("open", &MenuOpenArgs::open)}; }
};
struct SessionIdArgs {
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{arg("sessionId", &SessionIdArgs::session_id)};
  }
};

Result desktop_notify_show(App& app, DesktopNotifyArgs args);
Result tray_refresh(App& app);
Result tray_set_busy_count(App& app, BusyCountArgs args);
Result tray_set_windows_overlay(BusyCountArgs args);
commands::Answer<std::string> os_theme_current();
commands::Answer<core::records::PetPrefs> pet_prefs_get();
commands::Answer<core::records::PetPrefs> pet_prefs_set(App& app, PetPrefsArgs args);
commands::Answer<core::records::PetPrefs> pet_show(App& app);
commands::Answer<core::records::PetPrefs> pet_hide(App& app);
Result pet_toggle(App& app);
commands::Answer<bool> pet_is_visible(App& app);
Result pet_set_ignore_cursor(App& app, IgnoreArgs args);
Result pet_set_dragging(App& app, DraggingArgs args);
Result pet_nudge(App& app, NudgeArgs args);
Result pet_set_menu_open(App& app, MenuOpenArgs args);
Result pet_webview_ready(App& app);
commands::Answer<core::records::PetOverlayPolicy> pet_overlay_policy();
Result pet_push_focus(App& app, FocusArgs args);
commands::Answer<std::optional<core::records::PetFocus>> pet_get_focus();
Result pet_push_tasks(App& app, TasksArgs args);
commands::Answer<std::vector<core::records::PetTask>> pet_get_tasks();
Result pet_set_hit_chrome(ChromeArgs args);
Result pet_open_settings(App& app);
Result pet_focus_session(App& app, SessionIdArgs args);
Result pet_show_main(App& app);
Result pet_hide_main(App& app);

}  // namespace vorrel::desktop_commands
