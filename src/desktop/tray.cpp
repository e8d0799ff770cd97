/*
 * Builds the tray menu from the stored sessions, projects, settings and billing cache, and hands
 * it, the busy count and the hide request to the shell. The language is resolved from the settings
 * at each menu build and count change, so a new locale shows with the next one. Missing or
 * unreadable usage data becomes a fixed menu line instead of an error. Calls to the icon run on
 * the main thread while TrayState's lock is held. The theme helpers further down work without the
 * icon.
 */
#include "desktop/tray.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/window_state.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::tray {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::tray";
// Cap on the session rows of the menu; archived sessions do not count towards it.
constexpr std::size_t kRecentSessions = 8;

using Item = platform::MenuItem;
using Json = nlohmann::json;

Item item(std::string id, std::string label, bool enabled = true) {
  Item i;
  i.id = std::move(id);
  i.label = std::move(label);
  i.enabled = enabled;
  return i;
}

Item separator() {
  Item i;
  i.kind = Item::Kind::Separator;
  return i;
}

tray_i18n::UiLanguage current_language() {
  return tray_i18n::resolve_ui_language(store::load_settings().locale);
}

// A title of blanks only counts as untitled; any other title is kept as stored, outer blanks
// included. "Fix build" in a project named "Site" gives "Fix build  ·  Site". Without a project
// id, a matching project or a project name, the title stands alone.
std::string session_label(const store::SessionMeta& row,
                          const std::vector<store::Project>& projects,
                          const tray_i18n::TrayTexts& texts) {
  std::string label = core::text::trim_unicode(row.title).empty() ? texts.untitled : row.title;
  if (row.project_id)
    for (const auto& p : projects)
      if (p.id == *row.project_id) {
        if (!p.name.empty()) label += "  ·  " + p.name;
        break;
      }
  return label;
}

// The first key of the pair that is present decides; a present value that is not a number
// ends the family.
std::optional<double> number_of(const Json& obj, const char* first, const char* second) {
  // With {"remainingPercent": null, "remaining_percent": 40} the null decides, so the result is
  // empty and the 40 is not looked at.
  const Json* v = nullptr;
  if (auto it = obj.find(first); it != obj.end())
    v = &*it;
  else if (auto it2 = obj.find(second); it2 != obj.end())
    v = &*it2;
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Picks its key as number_of does, but expects an RFC 3339 string. Every failure on the way gives
// nullopt, which makes the caller choose the wording without a time.
std::optional<std::string> reset_time_text(const Json& obj, const char* format) {
  const Json* v = nullptr;
  if (auto it = obj.find("resetsAt"); it != obj.end())
    v = &*it;
  else if (auto it2 = obj.find("resets_at"); it2 != obj.end())
    v = &*it2;
  if (!v || !v->is_string()) return std::nullopt;
  const std::string text(core::text::trim_unicode(v->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  auto at = core::time::parse_rfc3339(text);
  if (!at) return std::nullopt;
  const std::time_t t = std::chrono::system_clock::to_time_t(*at);
  // The instant is shown in the machine's own time zone, whatever offset the string carried.
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  char buf[128];
  const auto n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

// Rows keep the order of the sessions index; nothing is sorted here. The item ids are what tells
// the entries apart, with session rows carrying their session id after "session:".
std::expected<std::vector<platform::MenuItem>, std::string> build_tray_menu(App&) {
  const auto& texts = tray_i18n::tray_texts(current_language());
  const auto sessions = store::load_sessions_index();
  const auto projects = store::load_projects();
  std::vector<Item> menu{item("recent_header", texts.recent, false)};
  std::size_t shown = 0;
  for (const auto& row : sessions) {
    // Archived rows are skipped before the cap is tested, so they take no place: of twelve rows
    // with three archived, eight of the remaining nine are shown.
    if (row.archived) continue;
    if (shown == kRecentSessions) break;
    menu.push_back(item("session:" + row.id, session_label(row, projects, texts)));
    ++shown;
  }
  // Reached with an empty index and also when every session is archived.
  if (shown == 0) menu.push_back(item("recent_empty", texts.no_recent, false));
  menu.push_back(separator());
  Item more = item("more", texts.more);
  more.kind = Item::Kind::Submenu;
  more.items = {item("more_settings", texts.settings), item("more_doctor", texts.doctor),
                item("more_account", texts.account)};
  menu.push_back(std::move(more));
  menu.push_back(item("usage", usage_line_text(texts), false));
  menu.push_back(separator());
  menu.push_back(item("new_chat", texts.new_chat));
  menu.push_back(item("open_app", texts.open_app));
  menu.push_back(separator());
  menu.push_back(item("quit", texts.quit));
  return menu;
}

std::expected<void, std::string> refresh_tray_menu(App& app) {
  // The menu is built before the lock is taken, so the stores are not read while a tooltip change
  // waits.
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  auto state = app.states().get<TrayState>();
  auto* shell = platform::shell_of(app);
  if (!state || !shell || !shell->has_tray()) return {};
  std::lock_guard lock(state->lock);
  // The lambda is mutable so that its captured menu can be moved on to the shell instead of
  // copied.
  return shell->run_on_main_and_wait(
      [shell, menu = std::move(*menu)]() mutable { return shell->set_tray_menu(std::move(menu)); });
}

std::string fill_usage_template(std::string_view pattern, const std::optional<std::string>& time,
                                double percent) {
  auto replace_all = [](std::string s, std::string_view what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // placeholder cannot loop for ever.
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
      s.replace(pos, what.size(), with);
    return s;
  };
  // Plain text replacement leaves the literal "%" of the patterns alone. In the default rounding
  // mode 62.5 becomes "62" and 63.5 becomes "64".
  std::string out =
      replace_all(std::string(pattern), "{pct}", fmt::format("{:.0f}", std::nearbyint(percent)));
  if (time) out = replace_all(std::move(out), "{time}", *time);
  return out;
}

std::string usage_line_text(const tray_i18n::TrayTexts& texts) {
  std::ifstream in(store::app_data_root() / "account_billing_cache.json", std::ios::binary);
  if (!in) return texts.usage_unavailable;
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
  // and so falls into the next check.
  const Json obj = Json::parse(buffer.str(), nullptr, false);
  if (!obj.is_object()) return texts.usage_unavailable;
  // A remaining share wins over the two used shares, which are tried in turn and inverted. A used
  // value of 37.5 leaves 62.5, and one of 120 is clamped to 0 instead of going negative. A key
  // with a non-number only ends its own family; the next one is still tried.
  std::optional<double> percent = number_of(obj, "remainingPercent", "remaining_percent");
  if (!percent)
    if (auto used = number_of(obj, "creditUsagePercent", "credit_usage_percent"))
      percent = std::clamp(100.0 - *used, 0.0, 100.0);
  if (!percent)
    if (auto used = number_of(obj, "usedPercent", "used_percent"))
      percent = std::clamp(100.0 - *used, 0.0, 100.0);
  if (!percent) return texts.usage_unavailable;
  if (auto time = reset_time_text(obj, texts.reset_time_format))
    return fill_usage_template(texts.usage_with_time, time, *percent);
  return fill_usage_template(texts.usage_without_time, std::nullopt, *percent);
}

std::string busy_tooltip(const tray_i18n::TrayTexts& texts, std::uint32_t count) {
  if (count == 0) return texts.app_name;
  return fmt::format("{} · {}", texts.app_name, count);
}

void tray_set_busy_count(App& app, std::uint32_t count) {
  const auto& texts = tray_i18n::tray_texts(current_language());
  const std::string tooltip = busy_tooltip(texts, count);
  // An empty title at zero removes the number left beside the icon by an earlier count.
  const std::string title = count == 0 ? std::string() : std::to_string(count);
  auto* shell = platform::shell_of(app);
  if (!shell) return;
  (void)shell->run_on_main_and_wait([shell, count]() -> platform::Status {
    if (!shell->window("main")) {
      logging::debug(kLogTarget, "set_busy_count: main window missing",
                     {logging::field("count", count)});
    } else if (auto ok = shell->set_badge_count(count); !ok) {
      logging::debug(kLogTarget, "set_badge_count failed",
                     {logging::field("error", ok.error()), logging::field("count", count)});
    }
    return {};
  });
  auto state = app.states().get<TrayState>();
  if (!state) {
    logging::debug(kLogTarget, "set_busy_count: tray state missing");
    return;
  }
  std::lock_guard lock(state->lock);
  (void)shell->run_on_main_and_wait([shell, tooltip, title]() -> platform::Status {
    // Tooltip and title are set independently: a failure of the first is logged and the second is
    // still tried.
    if (auto ok = shell->set_tray_tooltip(tooltip); !ok)
      logging::debug(kLogTarget, "tray set_tooltip failed", {logging::field("error", ok.error())});
    if (auto ok = shell->set_tray_title(title); !ok)
      logging::debug(kLogTarget, "tray set_title failed", {logging::field("error", ok.error())});
    return {};
  });
}

void hide_main_to_tray(App& app, bool) {
  auto* shell = platform::shell_of(app);
  if (!shell || !shell->window("main")) return;
  // The state is saved before the window is hidden. A failed save is only logged, so hiding goes
  // ahead regardless.
  if (auto saved = platform::window_state::save(*shell); !saved)
    logging::debug(kLogTarget, "window-state save on hide-to-tray failed",
                   {logging::field("error", saved.error())});
  (void)shell->hide("main");
}

std::string resolved_theme(const std::string& stored) {
  // Case and outer blanks do not matter: " Dark " gives "dark". An empty or unknown value follows
  // the system.
  const std::string theme = core::text::ascii_lower(core::text::trim(stored));
  if (theme == "dark" || theme == "light") return theme;
  return os_theme_current();
}

std::string os_theme_current() {
  return system_dark_mode() ? "dark" : "light";
}

void set_windows_overlay(std::uint32_t) {}

bool system_dark_mode() {
  // A portal answer is final even when it is not dark; GTK_THEME, for example "Adwaita:dark", is
  // consulted only when the portal gives no answer.
  if (auto scheme = platform::desktop_bus::portal_color_scheme()) return *scheme == 1;
  const char* theme = std::getenv("GTK_THEME");
  return theme && std::string(theme).find(":dark") != std::string::npos;
}

}  // namespace vorrel::tray
