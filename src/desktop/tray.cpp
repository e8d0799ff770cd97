#include "desktop/tray.hpp"

#include <cstdlib>
#include <string>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/window_state.hpp"

namespace vorrel::tray {

std::expected<std::vector<platform::MenuItem>, std::string> build_tray_menu(App&) {
  using Item = platform::MenuItem;
  auto item = [](std::string id, std::string label, bool enabled = true) {
    Item i;
    i.id = std::move(id);
    i.label = std::move(label);
    i.enabled = enabled;
    return i;
  };
  Item more;
  more.kind = Item::Kind::Submenu;
  more.label = "More";
  more.items = {item("more_settings", "Settings"), item("more_doctor", "Doctor"),
                item("more_account", "Account")};
  Item sep;
  sep.kind = Item::Kind::Separator;
  return std::vector<Item>{item("recent_header", "Recent sessions", false),
                           item("recent_empty", "No sessions yet", false),
                           sep,
                           more,
                           sep,
                           item("new_chat", "New chat"),
                           item("open_app", "Open Vorrel"),
                           item("quit", "Quit")};
}

std::expected<void, std::string> refresh_tray_menu(App& app) {
  auto* shell = app.shell();
  if (!shell || !shell->has_tray()) return {};
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  return shell->run_on_main(
      [shell, menu = std::move(*menu)]() mutable { (void)shell->set_tray_menu(std::move(menu)); });
}

void hide_main_to_tray(App& app, bool) {
  auto* shell = app.shell();
  if (!shell || !shell->window("main")) return;
  if (auto saved = platform::window_state::save(*shell); !saved)
    logging::debug("vorrel_app_lib::tray", "window-state save on hide-to-tray failed",
                   {logging::field("error", saved.error())});
  (void)shell->hide("main");
}

std::string resolved_theme(const std::string& stored) {
  const std::string theme = core::text::ascii_lower(core::text::trim(stored));
  if (theme == "dark" || theme == "light") return theme;
  return system_dark_mode() ? "dark" : "light";
}

bool system_dark_mode() {
  if (const char* theme = std::getenv("GTK_THEME");
      theme && std::string(theme).find(":dark") != std::string::npos)
    return true;
  return false;
}

}  // namespace vorrel::tray
