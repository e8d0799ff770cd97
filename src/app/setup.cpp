/*
 * Brings the application up step by step, from sweeping old temporary folders to restoring the pet
 * window. An error from restoring the main window is returned at once and ends the set-up, while a
 * temporary folder, menu, tray or pet that fails is logged and passed over. Steps leave results
 * for later code in the application's states, such as the TrayState, and in host_state. A
 * due-schedules run takes the same path, but skips the launch imports and the desktop entry and
 * hides its window.
 */
#include "app/setup.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/desktop_entry.hpp"
#include "app/host_state.hpp"
#include "app/lib.hpp"
#include "app/local_servers.hpp"
#include "app/main_window.hpp"
#include "app/session_upkeep.hpp"
#include "app/skin_links.hpp"
#include "automations/automation_runner.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/temp_area.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_i18n.hpp"
#include "mirror/host.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::lib {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib";

// The length is stated because the bytes hold zeros: a string built from the pointer alone would
// end at the first one. It must follow any change of the icon bytes.
constexpr std::size_t kTrayIconSize = 176;
constexpr const char kTrayIconPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x24\x00\x00\x00"
    "\x24"
    "\x08\x06\x00\x00\x00\xe1\x00\x98\x98\x00\x00\x00\x77\x49\x44\x41\x54\x78\xda\xed\xd8\xdb\x0d"
    "\x00"
    "\x20\x08\x03\x40\x47\x67\x73\x9d\xc0\x20\x52\xb5\xc4\x92\xf0\x7f\x31\x3e\x8a\xad\xa9\x3e\x2a"
    "\x73"
    "\xfa\x3a\xa2\x3b\x7d\x1c\xb7\x0a\x99\xc1\x9e\x43\x8e\xc0\x50\x18\x08\x0a\x8d\x49\xa3\xa2\x1b"
    "\x37"
    "\xba\xe1\xe1\x98\x0c\x28\x84\xb2\x8b\x20\x43\xae\x4e\x16\xd4\x4b\x82\x6c\xf3\xc4\xec\x82\x5c"
    "\x94"
    "\x40\x02\x09\xf4\x1d\x48\x37\x75\xc9\xc7\x95\x2e\x7e\x50\x06\x34\xca\x08\x4b\x17\xf2\x29\xc7"
    "\x20"
    "\xca\x41\x91\x76\x94\xa6\xfc\x6c\x50\x3d\xaf\x01\x3a\x6d\x62\x23\xf8\x20\x93\x35\x00\x00\x00"
    "\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82";

void install_app_menu(App& app, const std::string& close_label) {
  auto& shell = *platform::shell_of(app);
  if (auto menu = shell.set_app_menu(app_menu(shell.context(), close_label)); !menu)
    logging::warn(kLogTarget, "app menu setup: " + menu.error());
}

// A tray that cannot be made is logged; the window then closes into a quit, not into the tray.
void install_tray(App& app) {
  auto menu = tray::build_tray_menu(app);
  std::string failure;
  const std::string png(kTrayIconPng, kTrayIconSize);
  // Whichever check fails first leaves its message for the single warning at the end. The menu is
  // dereferenced in the last branch alone, where it is known to exist.
  if (!menu) {
    failure = menu.error();
  } else if (!png.starts_with("\x89PNG\r\n\x1a\n")) {
    failure = "tray icon decode: not a PNG image";
  } else {
    const auto language = tray_i18n::resolve_ui_language(load_shell_settings().locale);
    platform::TraySpec spec{
        "vorrel-main-tray", png, true, true, tray_i18n::tray_texts(language).app_name, *menu};
    // TrayState is managed only once the tray exists, because the main window's close handler
    // takes its presence as the sign that a hidden window can be brought back. A state already
    // managed is kept.
    if (auto made = platform::shell_of(app)->create_tray(std::move(spec)); !made)
      failure = made.error();
    else if (!app.states().get<TrayState>())
      app.states().manage(std::make_shared<TrayState>("vorrel-main-tray"));
  }
  if (!failure.empty()) logging::warn(kLogTarget, "tray setup: " + failure);
}

void start_automations(App& app, bool one_shot) {
  if (one_shot)
    automation_runner::start_oneshot(app);
  else
    automation_runner::start(app);
}

// Either the argument or the variable is enough. The variable's words are matched exactly: "true"
// and "TRUE" count, "True" does not, and an unset variable reads as empty.
bool start_in_tray_asked(const std::vector<std::string>& args) {
  const char* in_tray = std::getenv("VORREL_START_IN_TRAY");
  const std::string value = in_tray ? in_tray : "";
  return std::find(args.begin(), args.end(), "--start-in-tray") != args.end() || value == "1" ||
         value == "true" || value == "TRUE" || value == "yes";
}

void attach_headless_mirror(App& app) {
  auto mirror = app.states().get<MirrorHost>();
  if (!mirror || !mirror->settings_snapshot().headless) return;
  // Attached before the start below, so that the background work finds the application and the
  // session manager in place.
  mirror->attach(app, app.states().get<SessionManager>());
  // The mirror reaches the commands through the table, which is otherwise built at a window's
  // first call: a phone may call before any window does.
  (void)commands::command_table();
  logging::info("vorrel_app_lib::mirror", "VORREL_MIRROR_HEADLESS=1 — auto-starting mirror host");
  mirror->start_in_background(app);
}

void restore_pet_window(App& app) {
  if (auto pet = pet_window::load_pet_prefs(); pet.enabled && pet.visible)
    if (auto ok = pet_window::ensure_pet_window(app); !ok)
      logging::warn(kLogTarget, "pet restore: " + ok.error());
}

}  // namespace

platform::Status setup(App& app, const std::vector<std::string>& args) {
  const bool one_shot = automation_runner::fire_due_schedules_mode(args);
  // What an instance killed before its exit left in the temporary folder goes; this one's folder
  // is made now, so that a kill of this one is told by its name as well.
  core::temp_area::sweep_gone();
  if (auto area = core::temp_area::area(); !area)
    logging::warn("vorrel_app_lib::lib", area.error());
  path_scope::refresh_allowed_roots();
  const auto settings = load_shell_settings();
  const auto& language = tray_i18n::kLanguages[tray_i18n::resolve_ui_language(settings.locale)];
  if (auto restored =
          restore_main_window(app, tray::resolved_theme(settings.theme), settings.locale);
      !restored)
    return restored;
  local_servers::start_local_servers(app);
  session_upkeep::start(app);
  install_app_menu(app, language.close);
  install_tray(app);
  if (!one_shot) take_launch_imports(app, args);
  if (!one_shot) desktop_entry::register_in_background(app);
  start_automations(app, one_shot);
  if (one_shot || start_in_tray_asked(args)) tray::hide_main_to_tray(app, true);
  // The exchange stores this application only while the slot is still null; a pointer already
  // there stays, and the failed exchange just writes it into the local variable.
  App* none = nullptr;
  host_state().app.compare_exchange_strong(none, &app);
  attach_headless_mirror(app);
  restore_pet_window(app);
  return {};
}

}  // namespace vorrel::lib
