/*
 * Runs the bodies of the tray, notification and pet commands: they take decoded arguments, call
 * the tray, notification or pet window code, and answer a value or the error that came back.
 * Window work started here goes through the shell from platform::shell_of, which may be null, and
 * is run on the main thread. Commands that change the pet's preferences or visibility end in
 * announce_prefs, so the caller and the event's listeners get the same record. Dragging, menu and
 * click-through state is shared with the rest of pet_window through its atomics, which is why the
 * commands store flags before they queue window work.
 */
#include "desktop/desktop_commands.hpp"

#include <cmath>
#include <functional>

#include "core/app.hpp"
#include "core/results/desktop.hpp"
#include "core/text.hpp"
#include "desktop/desktop_notify.hpp"
#include "desktop/tray.hpp"
#include "platform/shell.hpp"

namespace vorrel::desktop_commands {

commands::Answer<std::string> desktop_notify_show(App& app, DesktopNotifyArgs args) {
  auto path = desktop_notify::show(app, {args.title, args.body, args.session_id});
  if (!path) return std::unexpected(path.error());
  return *path;
}

commands::Answer<std::nullptr_t> tray_refresh(App& app) {
  if (auto ok = tray::refresh_tray_menu(app); !ok) return std::unexpected(ok.error());
  return nullptr;
}

commands::Answer<std::nullptr_t> tray_set_busy_count(App& app, BusyCountArgs args) {
  tray::tray_set_busy_count(app, args.count);
  return nullptr;
}

commands::Answer<std::nullptr_t> tray_set_windows_overlay(BusyCountArgs args) {
  tray::set_windows_overlay(args.count);
  return nullptr;
}

commands::Answer<std::string> os_theme_current() {
  return tray::os_theme_current();
}

// --- the pet ------------------------------------------------------------------------------------

static core::records::PetPrefs announce_prefs(App& app) {
  // Reads the file again after the change, so the answer and the event carry the stored, cleaned
  // record rather than the caller's copy.
  const auto prefs = pet_window::load_pet_prefs();
  pet_window::emit_prefs(app, prefs);
  return prefs;
}

commands::Answer<core::records::PetPrefs> pet_prefs_get() {
  return pet_window::load_pet_prefs();
}

commands::Answer<core::records::PetPrefs> pet_prefs_set(App& app, PetPrefsArgs args) {
  // Has to finish before update_pet_prefs runs, because that step keeps whatever place is stored
  // at that moment. The result is dropped: a failed geometry save does not stop the change of
  // look.
  if (auto* shell = platform::shell_of(app))
    (void)shell->run_on_main_and_wait([&app]() -> platform::Status {
      pet_window::save_window_geometry(app);
      return {};
    });
  // The page sets the look; the place stays the window's.
  auto written = pet_window::update_pet_prefs([&](pet_window::PetPrefs& stored) {
    // The page's record is cleaned first and then given the stored place, so x, y, overlay_w and
    // overlay_h sent by the page have no effect. A size_px of 120, for example, is stored as 128.
    auto next = pet_window::sanitized(args.prefs);
    next.x = stored.x;
    next.y = stored.y;
    next.overlay_w = stored.overlay_w;
    next.overlay_h = stored.overlay_h;
    stored = next;
    return true;
  });
  if (!written) return std::unexpected(written.error());
  // Decided on the record as written, not on the arguments. Both flags must be on for the window
  // to be wanted; either one off hides it.
  if (written->enabled && written->visible) {
    if (auto ok = pet_window::ensure_pet_window(app); !ok) return std::unexpected(ok.error());
    if (auto* shell = platform::shell_of(app)) {
      // The window size depends on the bubbles as well as on the pet's own size, so a change of
      // either needs the resize.
      const auto [w, h] = pet_window::pet_window_size(written->size_px, written->bubbles_enabled);
      (void)shell->run_on_main_and_wait([shell, w, h]() -> platform::Status {
        if (shell->window(pet_window::kLabel)) (void)shell->set_size(pet_window::kLabel, w, h);
        return {};
      });
    }
  } else if (auto ok = pet_window::hide_pet_window(app); !ok) {
    return std::unexpected(ok.error());
  }
  return announce_prefs(app);
}

commands::Answer<core::records::PetPrefs> pet_show(App& app) {
  if (auto ok = pet_window::ensure_pet_window(app); !ok) return std::unexpected(ok.error());
  return announce_prefs(app);
}

commands::Answer<core::records::PetPrefs> pet_hide(App& app) {
  if (auto ok = pet_window::hide_pet_window(app); !ok) return std::unexpected(ok.error());
  return announce_prefs(app);
}

commands::Answer<core::records::PetPrefs> pet_toggle(App& app) {
  // The direction comes from pet_window::pet_is_visible, not from the stored record. Both branches
  // yield the same result type, so one check covers them.
  auto ok = pet_window::pet_is_visible(app) ? pet_window::hide_pet_window(app)
                                            : pet_window::ensure_pet_window(app);
  if (!ok) return std::unexpected(ok.error());
  return announce_prefs(app);
}

commands::Answer<bool> pet_is_visible(App& app) {
  return pet_window::pet_is_visible(app);
}

// The window work of a command, on the main thread.
static void on_main(App& app, std::function<void(platform::Shell&)> job) {
  // Without a shell the job is silently skipped. Otherwise the caller waits for it, so the later
  // steps of a command, such as the event after show_main, follow the window work.
  if (auto* shell = platform::shell_of(app))
    (void)shell->run_on_main_and_wait([shell, job = std::move(job)]() -> platform::Status {
      job(*shell);
      return {};
    });
}

commands::Answer<std::nullptr_t> pet_set_ignore_cursor(App& app, IgnoreArgs args) {
  auto* shell = platform::shell_of(app);
  if (!shell) return nullptr;
  // Click-through is not turned on in a Wayland session: a request for true is applied as false
  // there, and the pet keeps receiving the pointer.
  const bool through = args.ignore && !pet_window::is_wayland_session();
  auto ok = shell->run_on_main_and_wait([shell, through]() -> platform::Status {
    // A missing pet window counts as success; a failure of the call itself is reported to the
    // page.
    if (!shell->window(pet_window::kLabel)) return {};
    return shell->set_ignore_cursor_events(pet_window::kLabel, through);
  });
  if (!ok) return std::unexpected(ok.error());
  return nullptr;
}

commands::Answer<std::nullptr_t> pet_set_dragging(App& app, DraggingArgs args) {
  pet_window::PET_DRAGGING.store(args.dragging);
  pet_window::APPLIED_CLICK_THROUGH.store(255);
  // The place is saved when the drag ends, not on its start.
  if (!args.dragging)
    on_main(app, [&app](platform::Shell&) { pet_window::save_window_geometry(app); });
  return nullptr;
}

commands::Answer<std::nullptr_t> pet_nudge(App& app, NudgeArgs args) {
  // NaN and infinite steps are dropped before they can reach the position sum. A step of 0, 0 is
  // dropped too, so that it does not set the dragging flag.
  if (!std::isfinite(args.dx) || !std::isfinite(args.dy) || (args.dx == 0 && args.dy == 0))
    return nullptr;
  auto* shell = platform::shell_of(app);
  if (!shell || !shell->window(pet_window::kLabel)) return nullptr;
  // The flag stays set after this command returns; a later pet_set_dragging with false clears it
  // and saves the place.
  pet_window::PET_DRAGGING.store(true);
  (void)shell->run_on_main([shell, dx = args.dx, dy = args.dy] {
    // The job is only queued, so the window may be gone when it runs and is looked up again. The
    // step is added to the position found then, and dx and dy are captured by value because args
    // does not outlive the command.
    auto w = shell->window(pet_window::kLabel);
    if (!w) return;
    (void)shell->set_position(pet_window::kLabel, w->x + dx, w->y + dy);
  });
  return nullptr;
}

commands::Answer<std::nullptr_t> pet_set_menu_open(App& app, MenuOpenArgs args) {
  pet_window::PET_MENU_OPEN.store(args.open);
  // The capture the menu forces is not the loop's doing: once it closes the loop decides afresh.
  pet_window::APPLIED_CLICK_THROUGH.store(255);
  // Opening takes the pointer back at once, so the menu can be clicked even if the pet was letting
  // clicks through.
  if (args.open)
    on_main(app, [](platform::Shell& shell) {
      if (shell.window(pet_window::kLabel))
        (void)shell.set_ignore_cursor_events(pet_window::kLabel, false);
    });
  return nullptr;
}

commands::Answer<core::records::PetOverlayPolicy> pet_webview_ready(App& app) {
  on_main(app, [&app](platform::Shell& shell) {
    // PET_SHOWN guards against a page that becomes ready while the pet is meant to stay hidden.
    if (!shell.window(pet_window::kLabel) || !pet_window::PET_SHOWN.load()) return;
    // Applied on both sides of show, with the main window refocused last, so that the appearing
    // pet does not keep the keyboard focus.
    pet_window::make_window_non_activating(shell);
    (void)shell.show(pet_window::kLabel);
    pet_window::make_window_non_activating(shell);
    pet_window::refocus_main_window(app);
  });
  return pet_window::overlay_policy();
}

commands::Answer<core::records::PetOverlayPolicy> pet_overlay_policy() {
  return pet_window::overlay_policy();
}

commands::Answer<std::nullptr_t> pet_push_focus(App& app, FocusArgs args) {
  // Stored before the event goes out, so a listener that answers the event by calling
  // pet_get_focus finds the new value.
  pet_window::store_focus(args.focus.value);
  app.emitter().emit(core::events::kPetFocus, args.focus.value);
  return nullptr;
}

commands::Answer<std::optional<core::records::PetFocus>> pet_get_focus() {
  return pet_window::stored_focus();
}

commands::Answer<std::nullptr_t> pet_push_tasks(App& app, TasksArgs args) {
  // Same order as in pet_push_focus: store first, then tell the listeners.
  pet_window::store_tasks(args.tasks.value);
  app.emitter().emit(core::events::kPetTasks, args.tasks.value);
  return nullptr;
}

commands::Answer<std::vector<core::records::PetTask>> pet_get_tasks() {
  return pet_window::stored_tasks();
}

commands::Answer<std::nullptr_t> pet_set_hit_chrome(ChromeArgs args) {
  (void)pet_window::store_hit_chrome(args.chrome);
  return nullptr;
}

static void show_main(App& app) {
  on_main(app, [](platform::Shell& shell) {
    // Without a main window nothing happens, and failures of the three calls are ignored, so
    // callers still go on to send their event.
    if (!shell.window("main")) return;
    (void)shell.show("main");
    (void)shell.unminimize("main");
    (void)shell.set_focus("main");
  });
}

commands::Answer<std::nullptr_t> pet_open_settings(App& app) {
  show_main(app);
  app.emitter().emit(core::events::kTrayOpenSettings, {.section = "pet"});
  return nullptr;
}

commands::Answer<std::nullptr_t> pet_focus_session(App& app, SessionIdArgs args) {
  show_main(app);
  // A blank id still brings the main window forward but sends no event; otherwise the trimmed id
  // is sent.
  const std::string id(core::text::trim_unicode(args.session_id));
  if (!id.empty()) app.emitter().emit(core::events::kTrayOpenSession, {.session_id = id});
  return nullptr;
}

commands::Answer<std::nullptr_t> pet_show_main(App& app) {
  show_main(app);
  return nullptr;
}

commands::Answer<std::nullptr_t> pet_hide_main(App& app) {
  on_main(app, [&app](platform::Shell&) { tray::hide_main_to_tray(app, false); });
  return nullptr;
}

}  // namespace vorrel::desktop_commands
