/*
 * Runs the shell without a desktop: a job queue stands in for the main loop, a page server serves
 * the windows, and an optional control channel plays the user. start() sets up the server and
 * binds the control socket, and loop_impl() then opens the channels and runs posted jobs one at a
 * time. Control requests arrive as such jobs, change the in-memory model under mutex_ or raise the
 * events a desktop would, and queries read the state back as JSON. Events go out to the pages and
 * to the control channel alike.
 */
#include "platform/headless/headless_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/results/diagnostics.hpp"
#include "platform/dialogs.hpp"
#include "platform/headless/child_views_model.hpp"
#include "platform/headless/control_fields.hpp"
#include "platform/headless/files_control.hpp"
#include "platform/headless/headless_shell_impl.hpp"
#include "platform/headless/page_transport.hpp"

namespace vorrel::platform {

namespace headless_shell {

// Binds the control socket but does not accept on it: connections wait until the loop runs, when
// there is a thread to answer them. A failure at any step is returned, and the members not yet set
// stay null, which the destructor and the event delivery allow for.
Status HeadlessShell::start() {
  auto transport = page_transport_script(context().assets);
  if (!transport) return std::unexpected("headless shell: " + transport.error());
  transport_ = std::move(*transport);
  auto pages = PageServer::start(
      {.io = app().runtime().io(), .context = context(), .invoke = invoker(Channel::WebView)});
  if (!pages) return std::unexpected(pages.error());
  pages_ = std::move(*pages);

  // An unset or empty variable means no control channel, and control_ stays null.
  if (const char* path = std::getenv("VORREL_CONTROL_SOCKET"); path && *path) {
    auto control = ControlChannel::bind(
        path,
        {.io = app().runtime().io(),
         .invoke = invoker(Channel::Control),
         .run_on_main = [this](std::function<void()> job) { return run_on_main(std::move(job)); },
         .inject = [this](const Json& req) { return inject(req); },
         .query = [this](const Json& req) { return query(req); }});
    if (!control) return std::unexpected(control.error());
    control_ = std::move(*control);
  }
  return {};
}

void HeadlessShell::open_channels() {
  if (control_) control_->accept();
  // The secret appears only here, inside the link; the log gets the address alone.
  std::printf("vorrel-app: serving %s\n", pages_->link().c_str());
  // Standard output is often a pipe and then fully buffered; without the flush a process waiting
  // for the link might not see it.
  std::fflush(stdout);
  logging::info(kLogTarget, "headless shell serving",
                {logging::field("url", fmt::format("http://127.0.0.1:{}/", pages_->port()))});
}

// The callbacks given to the control channel hold a plain `this`, so it is torn down here, while
// the other members still exist. pages_ is null when start() failed before the server was up.
HeadlessShell::~HeadlessShell() {
  if (pages_) pages_->stop();
  control_.reset();  // stops accepting and removes the socket
}

Status HeadlessShell::build_window_impl(const WindowConfig& config,
                                        const std::vector<std::string>& init_scripts) {
  // The window is known to the page server before the load events are posted, so a listener acting
  // on Started finds it there. The job copies the label because `config` may be gone when it runs.
  pages_->add_window(config.label, init_scripts);
  // A page is ready to be served at once; the load events follow through the loop.
  post_impl([this, label = config.label] {
    page_load_from_backend(label, PageLoad::Started);
    page_load_from_backend(label, PageLoad::Finished);
  });
  return {};
}

// The tray is just the stored spec: the "tray" query reads it back, and a second call replaces the
// first.
Status HeadlessShell::create_tray_impl(const TraySpec& spec) {
  if (!tray_available_) return std::unexpected("no status notifier host (VORREL_HEADLESS_TRAY=0)");
  std::lock_guard lock(mutex_);
  tray_ = spec;
  return {};
}

// Callable from any thread. The queue has a mutex of its own, apart from the one for the model,
// and the wake-up comes after its release so that the loop does not wake into a held lock.
void HeadlessShell::post_impl(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(job));
  }
  queue_cv_.notify_one();
}

void HeadlessShell::loop_impl() {
  open_channels();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queue_mutex_);
      // The predicate also covers a job or a quit that came before the wait began, so neither is
      // missed. Quit is tested first: jobs still queued at that point are dropped unrun.
      queue_cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the queue unlocked, so a job may post further jobs without a deadlock. An
    // exception ends that job and not the loop.
    try {
      job();
    } catch (const std::exception& e) {
      logging::error(kLogTarget, "main-thread job failed", {logging::field("error", e.what())});
    }
  }
}

void HeadlessShell::deliver_event_impl(const std::optional<std::string>& target,
                                       std::string_view name, std::string_view body) {
  pages_->deliver_event(target, name, body);
  if (control_) control_->deliver_event(target, name, body);
}

// Success without a value is a JSON null. The file and child-view handlers are asked in turn and
// return nothing for a kind they do not know, so a kind either of them claims never reaches the
// branches below.
std::expected<Json, std::string> HeadlessShell::inject(const Json& req) {
  auto what = detail::string_field(req, "inject", "");
  if (!what) return std::unexpected(what.error());
  if (*what == "window") return inject_window(req);
  if (auto files = headless_files::inject(*this, *what, req)) return *files;
  if (auto views = headless_views::inject(*what, req)) return *views;
  if (*what == "cursor") {
    auto x = detail::number_field(req, "x", 0);
    if (!x) return std::unexpected(x.error());
    auto y = detail::number_field(req, "y", 0);
    if (!y) return std::unexpected(y.error());
    std::lock_guard lock(mutex_);
    // Both numbers are checked before the lock, so a bad one leaves the cursor where it was. A
    // missing one counts as 0 and not as the present position: {"x":5} moves it to (5, 0).
    cursor_ = std::pair{*x, *y};
    return Json(nullptr);
  }
  if (*what == "monitors") return inject_monitors(req);
  if (*what == "tray_menu" || *what == "app_menu") {
    auto item = detail::string_field(req, "item", "");
    if (!item) return std::unexpected(item.error());
    if (*what == "app_menu") {
      menu_event_from_backend(*item);
      return Json(nullptr);
    }
    // A tray menu choice needs a tray icon to come from; an application menu choice has no such
    // condition and was handled above.
    if (!has_tray()) return std::unexpected("no tray icon");
    tray_menu_event_from_backend(*item);
    return Json(nullptr);
  }
  if (*what == "tray_icon") return inject_tray_icon(req);
  if (*what == "save_dialog") {
    // {"inject":"save_dialog","path":"/x"} answers the next save dialog; no path: a cancel.
    auto path = detail::string_field(req, "path", "");
    if (!path) return std::unexpected(path.error());
    queue_save_answer(path->empty() ? std::nullopt : std::optional<std::string>(*path));
    return Json(nullptr);
  }
  if (*what == "deep_link") {
    // Checked here because strings_field would take a missing list as an empty one and emit an
    // event without links.
    if (!req.contains("urls") || !req["urls"].is_array())
      return std::unexpected("deep_link needs a list of urls");
    auto urls = detail::strings_field(req, "urls");
    if (!urls) return std::unexpected(urls.error());
    app().emitter().emit(core::events::kDeepLinkNewUrl, *urls);
    return Json(nullptr);
  }
  if (*what == "second_instance") {
    auto args = detail::strings_field(req, "args");
    if (!args) return std::unexpected(args.error());
    auto cwd = detail::string_field(req, "cwd", "");
    if (!cwd) return std::unexpected(cwd.error());
    // Without a registered handler the injection still succeeds and does nothing.
    if (handlers().second_instance) handlers().second_instance(*args, *cwd);
    return Json(nullptr);
  }
  return std::unexpected("unknown injection: " + core::limits::quoted(*what));
}

std::expected<Json, std::string> HeadlessShell::inject_window(const Json& req) {
  auto label = detail::string_field(req, "label", "main");
  if (!label) return std::unexpected(label.error());
  auto kind = detail::string_field(req, "kind", "");
  if (!kind) return std::unexpected(kind.error());
  if (!window(*label)) return std::unexpected("window not found: " + core::limits::quoted(*label));
  // A copy of the state before the event; its values fill in for fields the request leaves out.
  auto w = *window(*label);
  // The kind is a placeholder: each branch below sets its own or returns.
  WindowEvent ev{WindowEvent::Kind::Resized};
  if (*kind == "close_requested") {
    ev.kind = WindowEvent::Kind::CloseRequested;
  } else if (*kind == "focused") {
    auto focused = detail::bool_field(req, "focused", true);
    if (!focused) return std::unexpected(focused.error());
    ev = {WindowEvent::Kind::Focused, *focused};
  } else if (*kind == "resized" || *kind == "moved") {
    const bool resized = *kind == "resized";
    // One dimension may be given alone: for a window of 800 by 600,
    // {"kind":"resized","width":1024} gives 1024 by 600.
    auto a = detail::number_field(req, resized ? "width" : "x", resized ? w.width : w.x);
    if (!a) return std::unexpected(a.error());
    auto b = detail::number_field(req, resized ? "height" : "y", resized ? w.height : w.y);
    if (!b) return std::unexpected(b.error());
    ev.kind = resized ? WindowEvent::Kind::Resized : WindowEvent::Kind::Moved;
    // The model changes before the event goes out, so a listener that asks for the window's size
    // or position gets the new one.
    update_model(*label, [&](WindowState& s) {
      (resized ? s.width : s.x) = *a;
      (resized ? s.height : s.y) = *b;
    });
  } else if (*kind == "scale_factor_changed") {
    ev.kind = WindowEvent::Kind::ScaleFactorChanged;
  } else if (*kind == "destroyed") {
    // Gone from the model first, as the window is gone when a real one reports this.
    remove_from_model(*label);
    // The page server drops the window too before the event is raised. This branch returns by
    // itself because the shared ending would raise a second event.
    pages_->forget_window(*label);
    window_event_from_backend(*label, WindowEvent{WindowEvent::Kind::Destroyed});
    return Json(nullptr);
  } else {
    return std::unexpected("unknown window event kind: " + core::limits::quoted(*kind));
  }
  window_event_from_backend(*label, ev);
  return Json(nullptr);
}

// Replaces the whole monitor list or none of it: the new list is built aside, and one bad entry
// returns an error with the old list still in place. An empty list is accepted. Position and size
// are required, since at() throws on a missing key; name and scale have defaults.
std::expected<Json, std::string> HeadlessShell::inject_monitors(const Json& req) {
  if (!req.contains("monitors") || !req["monitors"].is_array())
    return std::unexpected("\"monitors\" must be a list");
  std::vector<Monitor> list;
  try {
    for (const auto& m : req["monitors"]) {
      Monitor mon{m.value("name", "headless"),
                  m.at("x").get<int>(),
                  m.at("y").get<int>(),
                  m.at("width").get<unsigned>(),
                  m.at("height").get<unsigned>(),
                  m.value("scale", 1.0),
                  {}};
      // Without "workArea" the whole monitor is usable. When it is given, all four of its fields
      // are needed: a partial one throws and refuses the request.
      mon.work_area = {mon.x, mon.y, mon.width, mon.height};
      if (auto wa = m.find("workArea"); wa != m.end())
        mon.work_area = {wa->at("x").get<int>(), wa->at("y").get<int>(),
                         wa->at("width").get<unsigned>(), wa->at("height").get<unsigned>()};
      list.push_back(std::move(mon));
    }
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("bad monitor: ") + e.what());
  }
  std::lock_guard lock(mutex_);
  monitors_ = std::move(list);
  return Json(nullptr);
}

// With no fields beyond the injection's name this is a left click. The button is passed on as
// given, for the kinds that involve no button as well.
std::expected<Json, std::string> HeadlessShell::inject_tray_icon(const Json& req) {
  if (!has_tray()) return std::unexpected("no tray icon");
  auto kind = detail::string_field(req, "kind", "click");
  if (!kind) return std::unexpected(kind.error());
  auto button = detail::string_field(req, "button", "Left");
  if (!button) return std::unexpected(button.error());
  static const std::map<std::string, TrayIconEvent::Kind, std::less<>> kinds = {
      {"click", TrayIconEvent::Kind::Click},
      {"double_click", TrayIconEvent::Kind::DoubleClick},
      {"enter", TrayIconEvent::Kind::Enter},
      {"move", TrayIconEvent::Kind::Move},
      {"leave", TrayIconEvent::Kind::Leave}};
  auto k = kinds.find(*kind);
  if (k == kinds.end())
    return std::unexpected("unknown tray icon event kind: " + core::limits::quoted(*kind));
  tray_icon_event_from_backend(TrayIconEvent{k->second, *button});
  return Json(nullptr);
}

// Answers from the present state and changes nothing in the shell itself. Child-view queries are
// tried first, as in inject().
std::expected<Json, std::string> HeadlessShell::query(const Json& req) {
  auto name = detail::string_field(req, "query", "");
  if (!name) return std::unexpected(name.error());
  const std::string& what = *name;
  if (auto views = headless_views::query(what, req)) return *views;
  if (what == "dialogs") {
    Json out = Json::array();
    for (const auto& r : dialog_records()) out.push_back(Json{{"kind", r.kind}, {"text", r.text}});
    return out;
  }
  if (what == "windows") {
    Json out = Json::array();
    for (const auto& l : window_labels())
      if (auto w = window(l)) {
        auto row = window_state_to_json(*w);
        // Replaces the URL from the model with the link under which the page server serves that
        // window, so a client can open it directly.
        row["url"] = pages_->window_link(w->label, w->url);
        out.push_back(std::move(row));
      }
    return out;
  }
  if (what == "tray") {
    // Held until the answer is built, so id, title and menu belong to the same tray.
    std::lock_guard lock(mutex_);
    if (!tray_) return Json{{"exists", false}};
    return Json{{"exists", true},
                {"id", tray_->id},
                {"tooltip", tray_->tooltip},
                {"title", tray_title_},
                {"menu", menu_to_json(tray_->menu)}};
  }
  if (what == "badge") {
    std::lock_guard lock(mutex_);
    // Null means that no badge is set, which keeps it apart from a count of 0.
    return Json{{"count", badge_ ? Json(*badge_) : Json(nullptr)}};
  }
  if (what == "menu") return menu_to_json(app_menu());
  if (what == "monitors") {
    Json out = Json::array();
    for (const auto& m : monitors())
      out.push_back({{"name", m.name},
                     {"x", m.x},
                     {"y", m.y},
                     {"width", m.width},
                     {"height", m.height},
                     {"scale", m.scale},
                     {"workArea",
                      {{"x", m.work_area.x},
                       {"y", m.work_area.y},
                       {"width", m.work_area.width},
                       {"height", m.work_area.height}}}});
    return out;
  }
  // The same full link that open_channels() prints, not the bare address of the log.
  if (what == "server") return Json{{"url", pages_->link()}};
  return std::unexpected("unknown query: " + core::limits::quoted(what));
}

}  // namespace headless_shell

using headless_shell::HeadlessShell;

// The child-view backend is installed once start() has succeeded, so a failed start leaves none
// behind that refers to a destroyed shell. The backend is given a reference to the shell, which
// stays valid on return: the pointer moves, the object does not.
std::expected<std::unique_ptr<Shell>, std::string> make_headless_shell(
    App& app, app_context::AppContext context) {
  auto shell = std::make_unique<HeadlessShell>(app, std::move(context));
  auto ok = shell->start();
  if (!ok) return std::unexpected(ok.error());
  child_views::install(headless_views::make(*shell, shell->driven()));
  return shell;
}

}  // namespace vorrel::platform
