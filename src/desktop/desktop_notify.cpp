/*
 * Sends notifications to the desktop's service and turns its responses back into clicks in the
 * app. show cleans the texts, makes sure the listener is registered, sends the notification and
 * files the session under the id the service gave. Later on_response looks that id up and queues
 * dispatch_notification_click on the main thread. Both sides share one Pending record, whose mutex
 * guards the session map and the App pointer.
 */
#include "desktop/desktop_notify.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/shell.hpp"

namespace vorrel::desktop_notify {

namespace {

constexpr std::string_view kLogTarget = "desktop_notify";
// Counted in decoded characters, not bytes, so a clipped text may take more than 200 bytes.
constexpr std::size_t kMaxChars = 200;

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Folds missing, empty and blank ids into one case, so later code tests only for presence.
std::optional<std::string> trimmed_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string t(core::text::trim_unicode(*id));
  if (t.empty()) return std::nullopt;
  return t;
}

// The session of each shown notification until the service reports what became of it.
struct Pending {
  std::mutex mutex;
  // An empty value means a shown notification without a session. That differs from a missing key,
  // which marks an id this process is not tracking.
  std::map<std::uint32_t, std::optional<std::string>> sessions;
  App* app = nullptr;
};

Pending& pending() {
  // Allocated once and not destroyed, so a response that arrives during static teardown still
  // finds a live mutex and map.
  static Pending* p = new Pending();
  return *p;
}

void on_response(const platform::desktop_bus::NotificationResponse& response) {
  auto& p = pending();
  std::optional<std::string> session;
  App* app = nullptr;
  {
    // The session and app are copied out under the lock, which is released before any window work
    // or event.
    std::lock_guard lock(p.mutex);
    auto it = p.sessions.find(response.id);
    if (it == p.sessions.end()) return;  // another application's notification
    session = it->second;
    // A close or a default click ends the entry. Other actions leave it in place, since a close or
    // click for the same id can still follow.
    if (!response.action || *response.action == "default") p.sessions.erase(it);
    app = p.app;
  }
  if (!response.action) return;  // closed: forgotten
  if (*response.action != "default") {
    logging::debug(kLogTarget, "notification response ignored",
                   {logging::field("action", *response.action)});
    return;
  }
  if (!app || !platform::shell_of(*app)) return;
  if (auto queued = platform::shell_of(*app)->run_on_main(
          [app, session] { dispatch_notification_click(*app, session); });
      !queued) {
    logging::debug(kLogTarget, "run_on_main_thread failed; dispatching inline",
                   {logging::field("error", queued.error())});
    // Only the event is sent on this path: the window calls of dispatch_notification_click belong
    // on the main thread, which could not be reached.
    app->emitter().emit(core::events::kNotifyClicked, clicked_payload(session));
  }
}

void listen_once(App& app) {
  static std::once_flag once;
  {
    // The app is stored before the listener is registered, so the first response already finds it.
    // Later calls renew the pointer but do not register again.
    std::lock_guard lock(pending().mutex);
    pending().app = &app;
  }
  std::call_once(once, [] { platform::desktop_bus::set_response_listener(&on_response); });
}

}  // namespace

bool available() {
  return platform::desktop_bus::notification_service_answers().has_value();
}

std::string clean_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool space = false;
  for (std::size_t i = 0; i < text.size() && chars < kMaxChars;) {
    std::size_t len = 1;
    char32_t c = core::text::decode_utf8_at(text, i, len);
    // At least one byte is consumed per round; a length of 0 would leave i in place and the loop
    // would not end.
    if (len == 0) len = 1;
    if (is_control(c) || core::text::is_unicode_space(c)) {
      // White space is only noted here and written once a visible character follows. Tab, a,
      // newline, space, b, space therefore gives "a b".
      space = !out.empty();
    } else {
      if (space) {
        out += ' ';
        ++chars;
        space = false;
        if (chars == kMaxChars) break;
      }
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The input is read once, so the ampersands of the entities written here are not escaped
    // again.
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

core::records::NotifyClicked clicked_payload(const std::optional<std::string>& session_id) {
  return {trimmed_id(session_id)};
}

std::string clicked_payload_json(const std::optional<std::string>& session_id) {
  return core::records::to_json(clicked_payload(session_id)).dump();
}

std::expected<std::string, std::string> show(App& app, const DesktopNotifyRequest& request) {
  const std::string title = clean_text(request.title);
  // Tested after cleaning, so a title of nothing but spaces or control characters is refused
  // before the bus is used.
  if (title.empty()) return std::unexpected("notification title is empty");
  std::string body = clean_text(request.body.value_or(""));
  listen_once(app);
  auto caps = platform::desktop_bus::notification_capabilities();
  if (!caps) {
    logging::warn(kLogTarget, "desktop notification failed",
                  {logging::field("error", caps.error()), logging::field("title", title)});
    return std::unexpected(caps.error());
  }
  // Escaping comes after clipping, so the limit cannot cut an entity in half. Without body-markup
  // the text stays as it is, or the user would see the entities themselves.
  if (std::find(caps->begin(), caps->end(), "body-markup") != caps->end())
    body = escape_markup(body);
  // Held across the call, so that a click arriving at once finds its session.
  std::unique_lock lock(pending().mutex);
  auto id = platform::desktop_bus::notify(title, body);
  if (!id) {
    lock.unlock();
    logging::warn(kLogTarget, "desktop notification failed",
                  {logging::field("error", id.error()), logging::field("title", title)});
    return std::unexpected(id.error());
  }
  // Assignment rather than insertion: if the service hands out an id again, the new session
  // replaces the old one.
  pending().sessions[*id] = trimmed_id(request.session_id);
  lock.unlock();
  logging::info(kLogTarget, "native notification delivered",
                {logging::field("title", title), logging::field("path", kPathName)});
  return std::string(kPathName);
}

void dispatch_notification_click(App& app, const std::optional<std::string>& session_id) {
  // Without a main window the event below is still sent.
  if (auto* shell = platform::shell_of(app); shell && shell->window("main")) {
    (void)shell->show("main");
    (void)shell->unminimize("main");
    (void)shell->set_focus("main");
  }
  const auto id = trimmed_id(session_id);
  app.emitter().emit(core::events::kNotifyClicked, clicked_payload(id));
  logging::info(kLogTarget, "notification click dispatched",
                {logging::field("session_id", id.value_or(""))});
}

}  // namespace vorrel::desktop_notify
