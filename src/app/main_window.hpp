#pragma once
// The main window: its restoration at start-up (saved geometry, monitor, minimum size, boot
// script, theme), the minimum-size rule while it moves, and the debounced window-state save.
#include <string>

#include "platform/shell.hpp"

namespace vorrel {
class App;
}

namespace vorrel::lib {

// The few settings the shell handlers read, from a freshly loaded record.
struct ShellSettings {
  std::string theme = "system";
  std::string locale = "system";
  bool close_to_tray = true;
  bool keep_tray_for_schedules = true;
};
ShellSettings load_shell_settings();

// Builds the main window hidden at its saved place and size (or centred) with the boot script
// of the theme and the UI language of `locale`, applies the minimum size, background and theme,
// maximises it when it was, then shows and focuses it.
platform::Status restore_main_window(App& app, const std::string& theme, const std::string& locale);

void show_main_window(App& app);
void save_window_state(App& app);
// Saves the window state 400 ms after the last move or resize.
void schedule_window_state_save(App& app);
// At exit: the save a move or resize scheduled, when its timer has not run yet.
void save_pending_window_state(App& app);
// The declared minimum size, at most half the current monitor; unchanged sizes are skipped.
void enforce_main_min_size(App& app);

}  // namespace vorrel::lib
