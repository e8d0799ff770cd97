/*
 * Declares the desktop commands together with the records that carry their arguments. A record
 * holds plain members and a static fields() tuple that ties each member to the name used for it in
 * the page's JSON. The command functions take these records by value and answer through
 * commands::Answer; those with nothing to report answer a null value. App is passed by reference
 * to the commands that need the shell, the tray or the event emitter.
 */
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
// A forward declaration is enough because App is only used by reference here; code that calls into
// it needs core/app.hpp.
class App;
}

namespace vorrel::desktop_commands {

using commands::arg;
using commands::Json;
using commands::Result;

// The pet's focus and task lists as the page sends them, checked by their own decoders.
struct PetFocusIn {
  // The wrapper gives the argument a type of its own, so its decoding can differ from that of a
  // plain PetFocus.
  core::records::PetFocus value;
};
struct PetTasksIn {
  // Describes the argument as a list of objects, the form in which the tasks arrive.
  static constexpr std::string_view arg_type = "object[]";
  std::vector<core::records::PetTask> value;
};

struct FocusArgs {
  PetFocusIn focus;
  // The string is the page's name for the argument and the pointer is the member that receives it.
  // Renaming the member leaves the page's name as it was.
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
  // A missing body is shown as empty text; a missing or blank session id gives a click that names
  // no session.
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
  // A whole record, not a partial change: pet_prefs_set replaces the stored look with it and keeps
  // the stored place.
  pet_window::PetPrefs prefs;
  static constexpr auto fields() { return std::tuple{arg("prefs", &PetPrefsArgs::prefs)}; }
};
struct IgnoreArgs {
  // A wish, not the outcome: in a Wayland session true is applied as false.
  bool ignore = false;
  static constexpr auto fields() { return std::tuple{arg("ignore", &IgnoreArgs::ignore)}; }
};
struct DraggingArgs {
  bool dragging = false;
  static constexpr auto fields() { return std::tuple{arg("dragging", &DraggingArgs::dragging)}; }
};
struct NudgeArgs {
  // Steps relative to the window's position, not a target. Both zero, or either one not finite,
  // makes the command do nothing.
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
  // Trimmed by pet_focus_session before use, so blank text is accepted and means no particular
  // session.
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{arg("sessionId", &SessionIdArgs::session_id)};
  }
};

commands::Answer<std::string> desktop_notify_show(App& app, DesktopNotifyArgs args);
commands::Answer<std::nullptr_t> tray_refresh(App& app);
commands::Answer<std::nullptr_t> tray_set_busy_count(App& app, BusyCountArgs args);
commands::Answer<std::nullptr_t> tray_set_windows_overlay(BusyCountArgs args);
commands::Answer<std::string> os_theme_current();
commands::Answer<core::records::PetPrefs> pet_prefs_get();
commands::Answer<core::records::PetPrefs> pet_prefs_set(App& app, PetPrefsArgs args);
// Like pet_hide and pet_toggle, answers the stored record after the change and also sends it as an
// event.
commands::Answer<core::records::PetPrefs> pet_show(App& app);
commands::Answer<core::records::PetPrefs> pet_hide(App& app);
commands::Answer<core::records::PetPrefs> pet_toggle(App& app);
commands::Answer<bool> pet_is_visible(App& app);
commands::Answer<std::nullptr_t> pet_set_ignore_cursor(App& app, IgnoreArgs args);
commands::Answer<std::nullptr_t> pet_set_dragging(App& app, DraggingArgs args);
// Queues the move and returns without waiting for it, so the window may still be in its old place.
commands::Answer<std::nullptr_t> pet_nudge(App& app, NudgeArgs args);
commands::Answer<std::nullptr_t> pet_set_menu_open(App& app, MenuOpenArgs args);
// Shows the pet window only when PET_SHOWN is set; the policy is answered either way.
commands::Answer<core::records::PetOverlayPolicy> pet_webview_ready(App& app);
commands::Answer<core::records::PetOverlayPolicy> pet_overlay_policy();
commands::Answer<std::nullptr_t> pet_push_focus(App& app, FocusArgs args);
commands::Answer<std::optional<core::records::PetFocus>> pet_get_focus();
commands::Answer<std::nullptr_t> pet_push_tasks(App& app, TasksArgs args);
commands::Answer<std::vector<core::records::PetTask>> pet_get_tasks();
commands::Answer<std::nullptr_t> pet_set_hit_chrome(ChromeArgs args);
commands::Answer<std::nullptr_t> pet_open_settings(App& app);
commands::Answer<std::nullptr_t> pet_focus_session(App& app, SessionIdArgs args);
commands::Answer<std::nullptr_t> pet_show_main(App& app);
commands::Answer<std::nullptr_t> pet_hide_main(App& app);

}  // namespace vorrel::desktop_commands
