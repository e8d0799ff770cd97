/*
 * Rebuilds the main window from its saved state, then keeps that state and the minimum size up to
 * date. At start the saved geometry yields a monitor and a scale, these settle the minimum size
 * and the placement, and the window is built hidden before it is maximised and shown. Saving runs
 * on two counters in the shared host state: scheduling raises one, saving copies it to the other,
 * and a difference means a save is still owed. Monitor and saved sizes are divided by the scale
 * before they enter the window config.
 */
#include "app/main_window.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "app/host_state.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "desktop/session_windows.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_i18n.hpp"
#include "platform/window_state.hpp"
#include "settings/file.hpp"

namespace vorrel::lib {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib";

// A scale under 0.1, zero included, counts as 0.1, which keeps the division finite: 2880 at scale
// 2 gives 1440, at scale 0 it gives 28800.
double logical(unsigned physical, double scale) {
  return physical / (scale < 0.1 ? 0.1 : scale);
}

// Half of the monitor's logical size caps the minimum, so a small screen still fits the window.
void cap_by_half_monitor(const std::optional<platform::Monitor>& m, double& w, double& h) {
  if (!m) return;
  // The cap only lowers a minimum. A 2880 by 1800 monitor at scale 2 has halves of 720 and 450, so
  // 900 by 600 becomes 720 by 450; on 3840 by 2160 at scale 1 it stays 900 by 600.
  const double half_w = std::floor(logical(m->width, m->scale) * 0.5);
  const double half_h = std::floor(logical(m->height, m->scale) * 0.5);
  // A side reported as 0 is ignored, as it would otherwise pull the minimum down to 0.
  if (std::isfinite(half_w) && half_w > 0) w = std::min(w, half_w);
  if (std::isfinite(half_h) && half_h > 0) h = std::min(h, half_h);
}

// The monitor that holds a corner of the saved window.
std::optional<platform::Monitor> saved_monitor(
    platform::Shell& shell, const platform::window_state::SavedWindowState& saved) {
  const double sx = saved.x, sy = saved.y, sw = saved.width, sh = saved.height;
  const std::pair<double, double> corners[] = {
      {sx, sy}, {sx + sw, sy}, {sx, sy + sh}, {sx + sw, sy + sh}};
  // With corners on several monitors, the first in the shell's order wins. Right and bottom edges
  // are exclusive: on a monitor at x 0 and 1920 wide, x 1919 is inside and 1920 belongs to a
  // neighbour.
  for (const auto& m : shell.monitors())
    for (auto [px, py] : corners)
      if (m.x <= px && px < m.x + static_cast<double>(m.width) && m.y <= py &&
          py < m.y + static_cast<double>(m.height))
        return m;
  return std::nullopt;
}

// The config's minimum width and height must be set before this call when there is a saved state,
// because both are dereferenced unchecked.
void place_from_saved(platform::WindowConfig& config,
                      const std::optional<platform::window_state::SavedWindowState>& saved,
                      const std::optional<platform::Monitor>& monitor, double scale) {
  if (!saved) {
    config.center = true;
    return;
  }
  const double s = scale < 0.1 ? 0.1 : scale;
  // A saved width of 1600 at scale 2 is 800 logical, which a minimum of 900 raises to 900.
  config.width = std::max(saved->width / s, *config.min_width);
  config.height = std::max(saved->height / s, *config.min_height);
  // The window is built unmaximised and maximised later by restore_main_window, so a window saved
  // as maximised takes its position from prev_x and prev_y below.
  config.maximized = false;
  config.fullscreen = saved->fullscreen;
  if (monitor) {
    config.x = (saved->maximized ? saved->prev_x : saved->x) / s;
    config.y = (saved->maximized ? saved->prev_y : saved->y) / s;
    config.center = false;
  } else {
    // No monitor holds the saved corners, so a declared position is dropped too; the saved size is
    // still used.
    config.x.reset();
    config.y.reset();
    config.center = true;
  }
}

void on_main_page_load(App& app, const std::string& label, platform::PageLoad load) {
  // The order of the two tests matters: the flag is set only by a finished load, so an earlier
  // load stage does not use it up, and later reloads do not take the focus again.
  if (load != platform::PageLoad::Finished || host_state().first_page_load.exchange(true)) return;
  auto* shell = platform::shell_of(app);
  logging::info(kLogTarget, "main page loaded — reasserting launch focus/activation",
                {logging::field("focused_at_load", shell->is_focused(label).value_or(false)),
                 logging::field("app_active_at_load", shell->app_is_active())});
  (void)shell->set_focus(label);
}

}  // namespace

ShellSettings load_shell_settings() {
  const auto stored = store::load_settings();
  return ShellSettings{.theme = stored.theme,
                       .locale = stored.locale,
                       .close_to_tray = stored.close_to_tray,
                       .keep_tray_for_schedules = stored.keep_tray_for_schedules};
}

platform::Status restore_main_window(App& app, const std::string& theme,
                                     const std::string& locale) {
  auto& shell = *platform::shell_of(app);
  const auto& context = shell.context();
  auto saved = platform::window_state::read_main(context.identifier);
  std::optional<platform::Monitor> monitor;
  // Stays 1.0 without a saved state, or when neither the saved monitor nor a primary one is found.
  double scale = 1.0;
  if (saved) {
    monitor = saved_monitor(shell, *saved);
    if (monitor)
      scale = monitor->scale;
    else if (auto p = shell.primary_monitor())
      scale = p->scale;
  }
  const auto* declared = context.window("main");
  if (!declared) return std::unexpected("main window config missing");
  auto config = *declared;
  config.focus = false;
  config.visible = false;
  double min_w = config.min_width.value_or(900), min_h = config.min_height.value_or(600);
  // The negated form also catches NaN, along with zero and negative values.
  if (!(std::isfinite(min_w) && min_w > 0)) min_w = 1;
  if (!(std::isfinite(min_h) && min_h > 0)) min_h = 1;
  cap_by_half_monitor(saved && monitor ? monitor : shell.primary_monitor(), min_w, min_h);
  // Must precede place_from_saved, which raises the saved size to these limits.
  config.min_width = min_w;
  config.min_height = min_h;
  place_from_saved(config, saved, monitor, scale);

  const auto& language = tray_i18n::kLanguages[tray_i18n::resolve_ui_language(locale)];
  auto script = session_windows::boot_script(
      {theme, language.locale, tray_i18n::detect_system_locale(), language.document}, false);
  auto built = shell.build_window(config, {script},
                                  [&app](const std::string& label, platform::PageLoad load) {
                                    on_main_page_load(app, label, load);
                                  });
  if (!built) return built;
  // Has to follow the build, since it returns early without a window; it measures the monitor the
  // window is now on.
  enforce_main_min_size(app);
  (void)shell.set_background("main", 0);
  if (auto v = shell.apply_vibrancy("main"); !v)
    logging::warn(kLogTarget, "window vibrancy: " + v.error());
  (void)shell.set_theme("main", theme != "light" ? platform::Theme::Dark : platform::Theme::Light);
  if (saved && saved->maximized) (void)shell.maximize("main");
  (void)shell.show("main");
  (void)shell.set_focus("main");
  return {};
}

void show_main_window(App& app) {
  auto* shell = platform::shell_of(app);
  if (!shell || !shell->window("main")) return;
  (void)shell->show("main");
  (void)shell->unminimize("main");
  (void)shell->set_focus("main");
}

void save_window_state(App& app) {
  if (!platform::shell_of(app)) return;
  // Copied before the write, so a move that comes in during the save raises the other counter and
  // still counts as pending.
  host_state().saved_generation = host_state().save_generation.load();
  if (auto saved = platform::window_state::save(*platform::shell_of(app)); !saved)
    logging::debug(kLogTarget, "window-state save failed",
                   {logging::field("error", saved.error())});
}

void save_pending_window_state(App& app) {
  auto* shell = platform::shell_of(app);
  // Equal counters mean nothing was scheduled since the last save.
  if (host_state().saved_generation.load() == host_state().save_generation.load()) return;
  // The window is read on the main thread only; an exit off it (the loop held) leaves the last
  // saved state.
  if (!shell || !shell->on_main_thread() || !shell->window("main")) return;
  save_window_state(app);
}

void schedule_window_state_save(App& app) {
  // Each call takes a new number and starts its own timer. If calls 5, 6 and 7 come within 400 ms,
  // timers 5 and 6 wake to find 7 and stop; only the last one saves.
  const auto gen = ++host_state().save_generation;
  app.runtime().spawn("window-state-save", [&app, gen]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(app.runtime().io());
    timer.expires_after(std::chrono::milliseconds(400));
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (host_state().save_generation.load() != gen || !platform::shell_of(app)) co_return;
    (void)platform::shell_of(app)->run_on_main([&app] { save_window_state(app); });
  });
}

void enforce_main_min_size(App& app) {
  auto* shell = platform::shell_of(app);
  if (!shell || !shell->window("main")) return;
  const bool maximized = shell->is_maximized("main").value_or(false);
  const auto* config = shell->context().window("main");
  double min_w = config && config->min_width ? *config->min_width : 900;
  double min_h = config && config->min_height ? *config->min_height : 600;
  cap_by_half_monitor(shell->current_monitor("main"), min_w, min_h);
  // The scale is kept in hundredths, so 1.5 is compared as the integer 150; the clamp keeps the
  // cast within 32 bits.
  std::uint32_t scale = 100;
  if (auto s = shell->scale_factor("main"))
    scale = static_cast<std::uint32_t>(
        std::clamp(std::round(std::max(*s, 0.1) * 100), 0.0, 4294967295.0));
  auto& cache = host_state().min_size;
  {
    std::lock_guard lock(cache.mutex);
    const auto w = static_cast<std::int32_t>(min_w), h = static_cast<std::int32_t>(min_h);
    // A maximised window returns without touching the cache, so the first call after it is
    // restored still compares with the last size applied. A new scale alone is enough to apply the
    // same size again.
    if (maximized ||
        (cache.applied && cache.width == w && cache.height == h && cache.scale == scale))
      return;
    cache.applied = true;
    cache.width = w;
    cache.height = h;
    cache.scale = scale;
  }
  (void)shell->set_min_size("main", min_w, min_h);
}

}  // namespace vorrel::lib
