// The tray, desktop pet and desktop notification commands.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "desktop/desktop_notify.hpp"
#include "desktop/tray.hpp"

namespace vorrel::commands {

namespace {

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

}  // namespace

void register_desktop_commands(CommandTable& t) {
  t.add_blocking("desktop_notify_show", &desktop_notify_show);
  t.add_blocking("tray_refresh", &tray_refresh);
  t.add_blocking("tray_set_busy_count", &tray_set_busy_count);
}

}  // namespace vorrel::commands
