// The tray, desktop pet and desktop notification commands.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/text.hpp"
#include "desktop/desktop_notify.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/tray.hpp"

namespace vorrel::commands {

// The page's records decode through their own rules; the table reports a failure as the
// standard argument error.
template <>
struct Decode<pet_window::PetPrefs> {
  static std::expected<pet_window::PetPrefs, std::string> from(const Json& value) {
    return pet_window::decode_pet_prefs(value);
  }
};

struct PetFocusIn {
  nlohmann::ordered_json value;
};
struct PetTasksIn {
  static constexpr std::string_view arg_type = "object[]";
  nlohmann::ordered_json value;
};
template <>
struct Decode<PetFocusIn> {
  static std::expected<PetFocusIn, std::string> from(const Json& value) {
    auto decoded = pet_window::decode_focus(value);
    if (!decoded) return std::unexpected(decoded.error());
    return PetFocusIn{std::move(*decoded)};
  }
};
template <>
struct Decode<PetTasksIn> {
  static std::expected<PetTasksIn, std::string> from(const Json& value) {
    auto decoded = pet_window::decode_tasks(value);
    if (!decoded) return std::unexpected(decoded.error());
    return PetTasksIn{std::move(*decoded)};
  }
};
template <>
struct Decode<pet_window::PetHitChrome> {
  static std::expected<pet_window::PetHitChrome, std::string> from(const Json& value) {
    return pet_window::decode_hit_chrome(value);
  }
};

namespace {

struct FocusArgs {
  PetFocusIn focus;
  static constexpr auto fields() { return std::tuple{commands::arg("focus", &FocusArgs::focus)}; }
};
struct TasksArgs {
  PetTasksIn tasks;
  static constexpr auto fields() { return std::tuple{commands::arg("tasks", &TasksArgs::tasks)}; }
};
struct ChromeArgs {
  pet_window::PetHitChrome chrome;
  static constexpr auto fields() {
    return std::tuple{commands::arg("chrome", &ChromeArgs::chrome)};
  }
};

struct DesktopNotifyArgs {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("title", &DesktopNotifyArgs::title),
                      commands::arg("body", &DesktopNotifyArgs::body),
                      commands::arg("sessionId", &DesktopNotifyArgs::session_id)};
  }
};

struct BusyCountArgs {
  std::uint32_t count = 0;
  static constexpr auto fields() {
    return std::tuple{commands::arg("count", &BusyCountArgs::count)};
  }
};

struct PetPrefsArgs {
  pet_window::PetPrefs prefs;
  static constexpr auto fields() {
    return std::tuple{commands::arg("prefs", &PetPrefsArgs::prefs)};
  }
};
struct IgnoreArgs {
  bool ignore = false;
  static constexpr auto fields() {
    return std::tuple{commands::arg("ignore", &IgnoreArgs::ignore)};
  }
};
struct DraggingArgs {
  bool dragging = false;
  static constexpr auto fields() {
    return std::tuple{commands::arg("dragging", &DraggingArgs::dragging)};
  }
};
struct NudgeArgs {
  double dx = 0, dy = 0;
  static constexpr auto fields() {
    return std::tuple{commands::arg("dx", &NudgeArgs::dx), commands::arg("dy", &NudgeArgs::dy)};
  }
};
struct MenuOpenArgs {
  bool open = false;
  static constexpr auto fields() { return std::tuple{commands::arg("open", &MenuOpenArgs::open)}; }
};
struct SessionIdArgs {
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &SessionIdArgs::session_id)};
  }
};

Result desktop_notify_show(App& app, DesktopNotifyArgs args) {
  auto path = desktop_notify::show(app, {args.title, args.body, args.session_id});
  if (!path) return std::unexpected(path.error());
  return Json(*path);
}

Result tray_refresh(App& app) {
  if (auto ok = tray::refresh_tray_menu(app); !ok) return std::unexpected(ok.error());
  return Json(nullptr);
}

Result tray_set_busy_count(App& app, BusyCountArgs args) {
  tray::tray_set_busy_count(app, args.count);
  return Json(nullptr);
}

Result tray_set_windows_overlay(BusyCountArgs args) {
  tray::set_windows_overlay(args.count);
  return Json(nullptr);
}

Result os_theme_current() {
  return Json(tray::os_theme_current());
}

// --- the pet ------------------------------------------------------------------------------------

Json prefs_json(const pet_window::PetPrefs& prefs) {
  return Json::parse(pet_window::pet_prefs_compact(prefs));
}

Result announce_prefs(App& app) {
  const auto prefs = pet_window::load_pet_prefs();
  pet_window::emit_prefs(app, prefs);
  return prefs_json(prefs);
}

Result pet_prefs_get() {
  return prefs_json(pet_window::load_pet_prefs());
}

Result pet_prefs_set(App& app, PetPrefsArgs args) {
  if (auto* shell = app.shell())
    (void)shell->run_on_main_and_wait([&app]() -> platform::Status {
      pet_window::save_window_geometry(app);
      return {};
    });
  // The page sets the look; the place stays the window's.
  auto written = pet_window::update_pet_prefs([&](pet_window::PetPrefs& stored) {
    auto next = args.prefs.sanitized();
    next.x = stored.x;
    next.y = stored.y;
    next.overlay_w = stored.overlay_w;
    next.overlay_h = stored.overlay_h;
    stored = next;
    return true;
  });
  if (!written) return std::unexpected(written.error());
  if (written->enabled && written->visible) {
    if (auto ok = pet_window::ensure_pet_window(app); !ok) return std::unexpected(ok.error());
    if (auto* shell = app.shell()) {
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

Result pet_show(App& app) {
  if (auto ok = pet_window::ensure_pet_window(app); !ok) return std::unexpected(ok.error());
  return announce_prefs(app);
}

Result pet_hide(App& app) {
  if (auto ok = pet_window::hide_pet_window(app); !ok) return std::unexpected(ok.error());
  return announce_prefs(app);
}

Result pet_toggle(App& app) {
  auto ok = pet_window::pet_is_visible(app) ? pet_window::hide_pet_window(app)
                                            : pet_window::ensure_pet_window(app);
  if (!ok) return std::unexpected(ok.error());
  return announce_prefs(app);
}

Result pet_is_visible(App& app) {
  return Json(pet_window::pet_is_visible(app));
}

// The window work of a command, on the main thread.
void on_main(App& app, std::function<void(platform::Shell&)> job) {
  if (auto* shell = app.shell())
    (void)shell->run_on_main_and_wait([shell, job = std::move(job)]() -> platform::Status {
      job(*shell);
      return {};
    });
}

Result pet_set_ignore_cursor(App& app, IgnoreArgs args) {
  auto* shell = app.shell();
  if (!shell) return Json(nullptr);
  const bool through = args.ignore && !pet_window::is_wayland_session();
  auto ok = shell->run_on_main_and_wait([shell, through]() -> platform::Status {
    if (!shell->window(pet_window::kLabel)) return {};
    return shell->set_ignore_cursor_events(pet_window::kLabel, through);
  });
  if (!ok) return std::unexpected(ok.error());
  return Json(nullptr);
}

Result pet_set_dragging(App& app, DraggingArgs args) {
  pet_window::PET_DRAGGING.store(args.dragging);
  pet_window::APPLIED_CLICK_THROUGH.store(255);
  if (!args.dragging)
    on_main(app, [&app](platform::Shell&) { pet_window::save_window_geometry(app); });
  return Json(nullptr);
}

Result pet_nudge(App& app, NudgeArgs args) {
  if (!std::isfinite(args.dx) || !std::isfinite(args.dy) || (args.dx == 0 && args.dy == 0))
    return Json(nullptr);
  auto* shell = app.shell();
  if (!shell || !shell->window(pet_window::kLabel)) return Json(nullptr);
  pet_window::PET_DRAGGING.store(true);
  (void)shell->run_on_main([shell, dx = args.dx, dy = args.dy] {
    auto w = shell->window(pet_window::kLabel);
    if (!w) return;
    (void)shell->set_position(pet_window::kLabel, w->x + dx, w->y + dy);
  });
  return Json(nullptr);
}

Result pet_set_menu_open(App& app, MenuOpenArgs args) {
  pet_window::PET_MENU_OPEN.store(args.open);
  // The capture the menu forces is not the loop's doing: once it closes the loop decides afresh.
  pet_window::APPLIED_CLICK_THROUGH.store(255);
  if (args.open)
    on_main(app, [](platform::Shell& shell) {
      if (shell.window(pet_window::kLabel))
        (void)shell.set_ignore_cursor_events(pet_window::kLabel, false);
    });
  return Json(nullptr);
}

Result pet_webview_ready(App& app) {
  on_main(app, [&app](platform::Shell& shell) {
    if (!shell.window(pet_window::kLabel) || !pet_window::PET_SHOWN.load()) return;
    pet_window::make_window_non_activating(shell);
    (void)shell.show(pet_window::kLabel);
    pet_window::make_window_non_activating(shell);
    pet_window::refocus_main_window(app);
  });
  return Json::parse(pet_window::overlay_policy().dump());
}

Result pet_overlay_policy() {
  return Json::parse(pet_window::overlay_policy().dump());
}

Result pet_push_focus(App& app, FocusArgs args) {
  pet_window::store_focus(args.focus.value);
  app.emitter().emit("pet://focus", Json::parse(args.focus.value.dump()));
  return Json(nullptr);
}

Result pet_get_focus() {
  auto focus = pet_window::stored_focus();
  return focus ? Json::parse(focus->dump()) : Json(nullptr);
}

Result pet_push_tasks(App& app, TasksArgs args) {
  pet_window::store_tasks(args.tasks.value);
  app.emitter().emit("pet://tasks", Json::parse(args.tasks.value.dump()));
  return Json(nullptr);
}

Result pet_get_tasks() {
  return Json::parse(pet_window::stored_tasks().dump());
}

Result pet_set_hit_chrome(ChromeArgs args) {
  (void)pet_window::store_hit_chrome(args.chrome);
  return Json(nullptr);
}

void show_main(App& app) {
  on_main(app, [](platform::Shell& shell) {
    if (!shell.window("main")) return;
    (void)shell.show("main");
    (void)shell.unminimize("main");
    (void)shell.set_focus("main");
  });
}

Result pet_open_settings(App& app) {
  show_main(app);
  app.emitter().emit("tray://open-settings", {{"section", "pet"}});
  return Json(nullptr);
}

Result pet_focus_session(App& app, SessionIdArgs args) {
  show_main(app);
  const std::string id(core::text::trim_unicode(args.session_id));
  if (!id.empty()) app.emitter().emit("tray://open-session", {{"sessionId", id}});
  return Json(nullptr);
}

Result pet_show_main(App& app) {
  show_main(app);
  return Json(nullptr);
}

Result pet_hide_main(App& app) {
  on_main(app, [&app](platform::Shell&) { tray::hide_main_to_tray(app, false); });
  return Json(nullptr);
}

}  // namespace

void register_desktop_commands(CommandTable& t) {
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
