/*
 * Runs the application's windows on top of a backend: public methods check and record state here,
 * and the `_impl` methods do the backend's part. `run` takes the shell through setup, loop and
 * exit; its thread becomes the main thread, to which other threads hand work through
 * `run_on_main`. `mutex_` guards `windows_`, the model of the windows, and is released before
 * backend calls and application handlers. Page commands enter at `invoke_from_page` and go either
 * to the built-in plugin table or to the application's handler.
 */
#include "platform/shell.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <boost/beast/core/detail/base64.hpp>

#include "core/app.hpp"
#include "core/field_limits.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/shell_page_ops.hpp"

namespace vorrel::platform {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::platform";

Json menu_item_json(const MenuItem& item) {
  // Indexed by the numeric value of `Kind`, so the names must stay in the order of that enum.
  static constexpr const char* kinds[] = {"item", "separator", "submenu", "standard"};
  Json j = {{"kind", kinds[static_cast<int>(item.kind)]}};
  // Empty texts are left out, so a separator without texts is just {"kind":"separator"}.
  if (!item.id.empty()) j["id"] = item.id;
  if (!item.label.empty()) j["label"] = item.label;
  if (!item.accelerator.empty()) j["accelerator"] = item.accelerator;
  if (item.kind == MenuItem::Kind::Item) j["enabled"] = item.enabled;
  // Submenus recurse through `menu_to_json`, to whatever depth the items nest.
  if (item.kind == MenuItem::Kind::Submenu) j["items"] = menu_to_json(item.items);
  return j;
}

}  // namespace

Json window_state_to_json(const WindowState& w) {
  return {{"label", w.label},
          {"title", w.title},
          {"visible", w.visible},
          {"focused", w.focused},
          {"maximized", w.maximized},
          {"minimized", w.minimized},
          {"fullscreen", w.fullscreen},
          {"x", w.x},
          {"y", w.y},
          {"width", w.width},
          {"height", w.height},
          {"url", w.url},
          {"transparent", w.transparent},
          {"alwaysOnTop", w.traits.always_on_top},
          {"skipTaskbar", w.traits.skip_taskbar},
          {"focusable", w.traits.focusable},
          {"resizable", w.traits.resizable},
          {"shadow", w.traits.shadow},
          {"ignoreCursor", w.ignore_cursor},
          {"minWidth", w.min_width},
          {"minHeight", w.min_height},
          {"zoom", w.zoom}};
}

Json menu_to_json(const std::vector<MenuItem>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(menu_item_json(i));
  return out;
}

Shell::Shell(App& app, app_context::AppContext context) : app_(app), context_(std::move(context)) {}

bool Shell::on_main_thread() const {
  // Zero means `run` has not started. Until then no thread counts as the main one, and
  // `run_on_main` posts the job even when called from the thread that will later run the loop.
  return main_thread_ != 0 && pthread_equal(pthread_self(), main_thread_);
}

int Shell::run(Handlers handlers) {
  handlers_ = std::move(handlers);
  main_thread_ = pthread_self();
  // Subscribed before setup, so that events emitted during setup reach the backend too.
  emitter_token_ = app_.emitter().subscribe(
      [this](const core::Event& e) {
        // An event that already carries its serialized text is delivered with it; otherwise the
        // payload is turned into text here.
        if (e.text) return deliver_event_impl(e.target, e.name, *e.text);
        deliver_event_impl(e.target, e.name, e.payload_text());
      },
      [this](std::string_view name, std::string_view text, bool) {
        deliver_event_impl(std::nullopt, name, text);
      });
  if (handlers_.setup) {
    auto ok = handlers_.setup();
    if (!ok) {
      std::fprintf(stderr, "error while building Vorrel App: %s\n", ok.error().c_str());
      logging::error(kLogTarget, "error while building Vorrel App: " + ok.error());
      app_.emitter().unsubscribe(emitter_token_);
      // The loop never started, so later `run_on_main` calls from other threads get an error
      // instead of posting a job that nobody would take.
      loop_gone_ = true;
      return 101;
    }
  }
  if (handlers_.run_event) handlers_.run_event(RunEvent::Ready, 0);
  loop_impl();
  // Set before the Exit handler runs: work that other threads try to post during shutdown is
  // refused. The emitter stays subscribed until that handler has returned.
  loop_gone_ = true;
  const int status = exit_status_.load();
  if (handlers_.run_event) handlers_.run_event(RunEvent::Exit, status);
  app_.emitter().unsubscribe(emitter_token_);
  return status;
}

void Shell::exit(int status) {
  if (exit_requested_.exchange(true)) return;  // the first request decides the status
  exit_status_ = status;
  // Who ends the process: the loop, once it takes the request, or the caller, when the loop is
  // held past the grace. The first to claim it does.
  enum Claim : int { Pending, Loop, Caller };
  // Shared, because the queued job may still be waiting, or be run, after this call has given up
  // on it.
  auto claim = std::make_shared<std::atomic<int>>(Pending);
  auto queued = run_on_main([this, status, claim] {
    int pending = Pending;
    // When the caller has claimed the exit first, the late job does nothing, so the exit work is
    // not begun twice.
    if (!claim->compare_exchange_strong(pending, Loop)) return;
    // The handler hears of the request while the loop still runs; only then is the loop told to
    // quit.
    if (handlers_.run_event) handlers_.run_event(RunEvent::ExitRequested, status);
    quit_impl();
  });
  if (!queued) {
    // The loop cannot take it: end at once with the same status.
    logging::flush();
    std::_Exit(status);
  }
  // On the main thread the job above has already run inline, and waiting here would hold up the
  // very loop that has to quit.
  if (on_main_thread()) return;
  // A command body that never returns (a read of a pipe nobody writes) holds the main thread,
  // and with it the loop: the quit may not wait for it.
  const auto until = std::chrono::steady_clock::now() + kLoopExitGrace;
  while (claim->load() == Pending && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int pending = Pending;
  // Losing this exchange means the loop took the request between the last look and now; `run` then
  // finishes the exit.
  if (!claim->compare_exchange_strong(pending, Caller)) return;
  end_without_loop(status);
}

void Shell::end_without_loop(int status) {
  logging::warn(kLogTarget, "command still running at exit; ending without it");
  // From here on the exit work cannot post to the loop that is stuck: `run_on_main` answers it
  // with an error.
  loop_gone_ = true;
  // The exit's own work (the shutdown mark, the journals, the servers and connections it
  // started), then every child: on a thread of their own, as what the stuck body holds may hold
  // them too; the process ends after the grace either way.
  auto done = std::make_shared<std::promise<void>>();
  // The detached thread holds the promise through a shared pointer, so it stays valid if that
  // thread is still busy when the wait below ends.
  auto finished = done->get_future();
  const bool started = core::start_detached_thread("exit-without-loop", [this, status, done] {
    if (handlers_.run_event) handlers_.run_event(RunEvent::Exit, status);
    core::process::end_all(kChildrenGrace);
    done->set_value();
  });
  // Either the thread could not start or its work took too long. The children are then ended with
  // no grace, so that they do not hold up the end of the process.
  if (!started || finished.wait_for(kStuckExitWork) != std::future_status::ready) {
    logging::warn(kLogTarget, "exit work still running; ending without it");
    core::process::end_all(std::chrono::milliseconds(0));
  }
  logging::flush();
  // `_Exit` runs no static destructors and no atexit functions, which might block on something the
  // stuck thread holds.
  std::_Exit(status);
}

// Runs the job at once on the main thread and posts it from any other. Success therefore means
// "done" in the first case but only "queued" in the second; a caller that needs the result uses
// `run_on_main_and_wait`.
Status Shell::run_on_main(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return {};
  }
  if (loop_gone_) return std::unexpected("the event loop is no longer running");
  post_impl(std::move(job));
  return {};
}

// Gives up after ten seconds, but the job stays queued and can still run later. Whatever it
// captures must stay valid past this call, so capture by value or through shared ownership.
Status Shell::run_on_main_and_wait(std::function<Status()> job) {
  if (on_main_thread()) return job();
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  auto queued = run_on_main([done, job = std::move(job)] { done->set_value(job()); });
  if (!queued) return queued;
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected("the event loop did not run the request");
  return result.get();
}

Status Shell::build_window(WindowConfig config, std::vector<std::string> init_scripts,
                           PageLoadHandler on_load) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_)
      if (w.label == config.label)
        return std::unexpected(
            fmt::format("a window with the label `{}` already exists", config.label));
  }
  // The page interface goes first, so that the scripts after it can already use it.
  init_scripts.insert(init_scripts.begin(), internals_script(config.label));
  WindowState state;
  state.label = config.label;
  state.title = config.title;
  state.url = config.url;
  state.width = config.width;
  state.height = config.height;
  state.min_width = config.min_width.value_or(0);
  state.min_height = config.min_height.value_or(0);
  auto mons = monitors();
  // A position counts only when both coordinates are given; otherwise the window is centred on the
  // first monitor.
  if (config.x && config.y) {
    state.x = *config.x;
    state.y = *config.y;
  } else if (!mons.empty()) {
    const auto& m = mons.front();
    // Monitors are measured in physical pixels and windows in logical ones, so the monitor is
    // divided by its scale, with 0.1 as the floor to keep the divisor above zero. A monitor at x=0
    // with width 3840 and scale 2 is 1920 wide; a window 800 wide goes to (1920 - 800) / 2 = 560.
    const double s = m.scale < 0.1 ? 0.1 : m.scale;
    state.x = m.x / s + (m.width / s - config.width) / 2;
    state.y = m.y / s + (m.height / s - config.height) / 2;
  }
  state.visible = config.visible;
  state.transparent = config.transparent;
  state.maximized = config.maximized;
  state.fullscreen = config.fullscreen;
  {
    std::lock_guard lock(mutex_);
    // The window enters the model before the backend builds it, so that events raised while it is
    // built find its state and its page-load handler.
    windows_.push_back(state);
    if (on_load) page_loads_[config.label] = std::move(on_load);
  }
  auto built = build_window_impl(config, init_scripts);
  if (!built) {
    // Takes the entry back out, which frees the label for another attempt.
    remove_from_model(config.label);
    return built;
  }
  return {};
}

std::vector<std::string> Shell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.label);
  return out;
}

// Hands out a copy taken under the lock; later changes to the window do not show in it.
std::optional<WindowState> Shell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w.label == label) return w;
  return std::nullopt;
}

// `change` runs while `mutex_` is held, so keep it to writing fields of the state it is given. An
// unknown label changes nothing, which covers a window that closed in the meantime.
void Shell::update_model(const std::string& label,
                         const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w.label == label) change(w);
}

void Shell::remove_from_model(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const WindowState& w) { return w.label == label; });
  page_loads_.erase(label);
}

// The common path of the window methods: the label must exist, then the backend acts without the
// lock, and the model changes only if that succeeded. A failed call thus leaves the recorded state
// as it was. `change` may be empty for methods that update the model themselves.
Status Shell::window_op(const std::string& label, const std::function<Status()>& op,
                        const std::function<void(WindowState&)>& change) {
  if (!window(label))
    return std::unexpected(fmt::format("window not found: {}", core::limits::quoted(label)));
  auto ok = op();
  if (!ok) return ok;
  if (change) update_model(label, change);
  return {};
}

Status Shell::show(const std::string& label) {
  return window_op(
      label, [&] { return show_impl(label); }, [](WindowState& w) { w.visible = true; });
}
Status Shell::hide(const std::string& label) {
  return window_op(
      label, [&] { return hide_impl(label); },
      [](WindowState& w) {
        w.visible = false;
        // A hidden window cannot keep the focus, so both flags change together.
        w.focused = false;
      });
}
Status Shell::set_focus(const std::string& label) {
  auto ok = window_op(
      label, [&] { return set_focus_impl(label); }, nullptr);
  if (!ok) return ok;
  std::lock_guard lock(mutex_);
  // Focus concerns every window and not just the named one: setting it here clears the flag on the
  // others, so at most one entry is marked.
  for (auto& w : windows_) w.focused = w.label == label;
  return {};
}
Status Shell::unminimize(const std::string& label) {
  return window_op(
      label, [&] { return unminimize_impl(label); }, [](WindowState& w) { w.minimized = false; });
}
Status Shell::maximize(const std::string& label) {
  return window_op(
      label, [&] { return maximize_impl(label); }, [](WindowState& w) { w.maximized = true; });
}
Status Shell::close(const std::string& label) {
  auto ok = window_op(
      label, [&] { return close_impl(label); }, nullptr);
  if (!ok) return ok;
  // Removed before the Destroyed event, so a handler that asks for the remaining windows no longer
  // sees this one. `prevent` is only there for the signature; its value is not read, as the window
  // is already gone.
  remove_from_model(label);
  if (handlers_.window_event) {
    bool prevent = false;
    handlers_.window_event(label, {WindowEvent::Kind::Destroyed}, prevent);
  }
  return {};
}
Status Shell::set_min_size(const std::string& label, double width, double height) {
  return window_op(
      label, [&] { return set_min_size_impl(label, width, height); },
      [&](WindowState& w) {
        w.min_width = width;
        w.min_height = height;
      });
}
Status Shell::set_traits(const std::string& label, const WindowTraits& traits) {
  return window_op(
      label, [&] { return set_traits_impl(label, traits); },
      [&](WindowState& w) { w.traits = traits; });
}
Status Shell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return window_op(
      label, [&] { return set_ignore_cursor_events_impl(label, ignore); },
      [&](WindowState& w) { w.ignore_cursor = ignore; });
}
Status Shell::set_position(const std::string& label, double x, double y) {
  return window_op(
      label, [&] { return set_position_impl(label, x, y); },
      [&](WindowState& w) {
        w.x = x;
        w.y = y;
      });
}
Status Shell::set_size(const std::string& label, double width, double height) {
  return window_op(
      label, [&] { return set_size_impl(label, width, height); },
      [&](WindowState& w) {
        w.width = width;
        w.height = height;
      });
}
std::optional<std::pair<double, double>> Shell::cursor_position() const {
  return cursor_position_impl();
}
Status Shell::set_background(const std::string& label, std::uint32_t rgba) {
  // Eight hex digits with leading zeros: 0x000000ff is recorded as "#000000ff".
  return window_op(
      label, [&] { return set_background_impl(label, rgba); },
      [&](WindowState& w) { w.background = fmt::format("#{:08x}", rgba); });
}
Status Shell::set_theme(const std::string& label, Theme theme) {
  return window_op(
      label, [&] { return set_theme_impl(label, theme); },
      [&](WindowState& w) { w.theme = theme; });
}
Status Shell::set_zoom(const std::string& label, double zoom) {
  // Written as a negated range check so that NaN is refused too, since every comparison with it is
  // false.
  if (!(zoom >= 0.1 && zoom <= 10)) return std::unexpected("zoom level out of range (0.1 to 10)");
  return window_op(
      label, [&] { return set_zoom_impl(label, zoom); }, [&](WindowState& w) { w.zoom = zoom; });
}
Status Shell::set_title(const std::string& label, const std::string& title) {
  return window_op(
      label, [&] { return set_title_impl(label, title); },
      [&](WindowState& w) { w.title = title; });
}
// Answers from the model, without asking the backend; it is as current as the last event or call
// that updated the flag.
std::expected<bool, std::string> Shell::is_focused(const std::string& label) const {
  auto w = window(label);
  if (!w) return std::unexpected(fmt::format("window not found: {}", core::limits::quoted(label)));
  return w->focused;
}
std::expected<bool, std::string> Shell::is_maximized(const std::string& label) const {
  auto w = window(label);
  if (!w) return std::unexpected(fmt::format("window not found: {}", core::limits::quoted(label)));
  return w->maximized;
}
std::vector<Monitor> Shell::monitors() const {
  return monitors_impl();
}
std::optional<Monitor> Shell::primary_monitor() const {
  auto m = monitors();
  if (m.empty()) return std::nullopt;
  // The backend's first monitor is taken as the primary one, so `monitors_impl` has to list it
  // first.
  return m.front();
}
// Picks the monitor that contains the window's centre; an unknown window gives nothing, and a
// centre outside all monitors gives the primary one.
std::optional<Monitor> Shell::current_monitor(const std::string& label) const {
  auto w = window(label);
  if (!w) return std::nullopt;
  for (const auto& m : monitors()) {
    const double s = m.scale < 0.1 ? 0.1 : m.scale;
    // The logical centre is scaled by the monitor under test. A window at x=1000 with width 800
    // has its centre at 1400; at scale 2 that is pixel 2800, inside a monitor spanning 0 to 3840.
    // The right and bottom edges are excluded, so a point on a shared border belongs to one
    // neighbour.
    const double px = (w->x + w->width / 2) * s, py = (w->y + w->height / 2) * s;
    if (px >= m.x && px < m.x + static_cast<double>(m.width) && py >= m.y &&
        py < m.y + static_cast<double>(m.height))
      return m;
  }
  return primary_monitor();
}
std::expected<double, std::string> Shell::scale_factor(const std::string& label) const {
  auto m = current_monitor(label);
  // An unknown window and a system without monitors end in the same error.
  if (!m) return std::unexpected("no monitor");
  return m->scale;
}
Status Shell::apply_vibrancy(const std::string&) {
  return std::unexpected("\"apply_vibrancy()\" is only supported on macOS.");
}
bool Shell::app_is_active() const {
  return app_is_active_impl();
}

Status Shell::set_app_menu(std::vector<MenuItem> menu) {
  // The backend sees the menu before it is moved into `app_menu_`, and a menu it refuses does not
  // replace the recorded one.
  auto ok = set_app_menu_impl(menu);
  if (!ok) return ok;
  std::lock_guard lock(mutex_);
  app_menu_ = std::move(menu);
  return {};
}
std::vector<MenuItem> Shell::app_menu() const {
  std::lock_guard lock(mutex_);
  return app_menu_;
}
Status Shell::create_tray(TraySpec spec) {
  // There is room for one tray icon; the tray setters below need it to exist and fail otherwise.
  if (has_tray()) return std::unexpected(fmt::format("tray icon `{}` already exists", spec.id));
  auto ok = create_tray_impl(spec);
  if (!ok) return ok;
  std::lock_guard lock(mutex_);
  has_tray_ = true;
  return {};
}
Status Shell::set_tray_menu(std::vector<MenuItem> menu) {
  if (!has_tray()) return std::unexpected("no tray icon");
  return set_tray_menu_impl(menu);
}
Status Shell::set_tray_tooltip(const std::string& tooltip) {
  if (!has_tray()) return std::unexpected("no tray icon");
  return set_tray_tooltip_impl(tooltip);
}
Status Shell::set_tray_title(const std::string& title) {
  if (!has_tray()) return std::unexpected("no tray icon");
  return set_tray_title_impl(title);
}
Status Shell::set_badge_count(std::optional<std::int64_t> count) {
  // A count of zero is passed on as no count, so the backend has one case for "no badge".
  if (count && *count == 0) count.reset();
  return set_badge_count_impl(count);
}
bool Shell::has_tray() const {
  std::lock_guard lock(mutex_);
  return has_tray_;
}

void Shell::deliver_second_instance(std::vector<std::string> args, std::string cwd) {
  (void)run_on_main([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
    // The texts are moved through the posted job into the handler, which is why the lambda is
    // mutable; it may run only once. When the loop is gone, the notice is dropped.
    if (handlers_.second_instance) handlers_.second_instance(std::move(args), std::move(cwd));
  });
}

// Brings the model up to date first and then tells the application, so that its handler reads the
// new focus.
void Shell::window_event_from_backend(const std::string& label, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::Focused) {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) {
      // Gaining focus clears the flag on the other windows, while losing it touches only the named
      // one. If B's gain arrives before A's loss, B stays marked.
      if (w.label == label)
        w.focused = event.focused;
      else if (event.focused)
        w.focused = false;
    }
  }
  bool prevent = false;
  if (handlers_.window_event) handlers_.window_event(label, event, prevent);
  // A close request the handler did not prevent closes the window here. The label is looked up
  // again because the handler may have closed the window itself.
  if (event.kind == WindowEvent::Kind::CloseRequested && !prevent && window(label)) {
    (void)close(label);
  }
}

void Shell::page_load_from_backend(const std::string& label, PageLoad load) {
  PageLoadHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the handler runs without the lock and stays alive even if it closes the
    // window, which erases its entry.
    if (auto it = page_loads_.find(label); it != page_loads_.end()) handler = it->second;
  }
  if (handler) handler(label, load);
}

void Shell::menu_event_from_backend(const std::string& id) {
  if (handlers_.menu_event) handlers_.menu_event(id);
}
void Shell::tray_menu_event_from_backend(const std::string& id) {
  if (handlers_.tray_menu_event) handlers_.tray_menu_event(id);
}
void Shell::tray_icon_event_from_backend(const TrayIconEvent& event) {
  if (handlers_.tray_icon_event) handlers_.tray_icon_event(event);
}

// Names starting with "plugin:" are answered inside the shell and need no application handler.
// Others move on with their arguments and `reply`, whose receiver has to answer the page. Here
// `reply` takes success first and then a JSON text.
void Shell::invoke_from_page(const std::string& label, Channel channel, std::string command,
                             Json args, Reply reply) {
  if (command.starts_with("plugin:")) {
    handle_plugin(label, command, args, reply);
    return;
  }
  if (!invoke_handler_) {
    reply(false, Json("the application takes no commands yet").dump(), false);
    return;
  }
  invoke_handler_(
      InvokeRequest{std::move(command), std::move(args), label, channel, std::move(reply)});
}

namespace {

// A missing key, a value that is not a string and arguments that are not an object all give an
// empty text, so callers cannot tell these apart from an empty one.
std::string text_arg(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string())
    return args[key].get<std::string>();
  return {};
}
Json payload_arg(const Json& args) {
  return args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
}

// The arguments this process was started with, for a restart.
std::vector<std::string> own_arguments() {
  // Each argument in this file ends with a NUL byte, so splitting there keeps spaces and empty
  // arguments intact: "app", NUL, "--x", NUL gives two entries.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
  return out;
}

// An atexit function takes no parameters, so the arguments reach `exec_again` through this guarded
// global.
std::mutex g_restart_mutex;
std::vector<std::string> g_restart_args;

// Runs at the very end of the process, after the clean exit released what it held.
void exec_again() {
  std::vector<std::string> args;
  {
    std::lock_guard lock(g_restart_mutex);
    args = g_restart_args;
  }
  // Nothing could be read from the command line, and a program cannot be started again without its
  // argument list.
  if (args.empty()) return;
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which must neither change nor go away before the
  // exec. The list ends with a null pointer, as exec expects.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A successful exec replaces the process image and would lose whatever still sits in the output
  // buffers.
  std::fflush(nullptr);
  // Starts the running binary itself, with no search on PATH and no dependence on the current
  // folder. The lines after it matter only when the exec failed.
  const int error = core::process::exec_in_place("/proc/self/exe", argv.data());
  std::fprintf(stderr, "vorrel-app: restart failed: %s\n", std::strerror(error));
}

}  // namespace

void Shell::restart() {
  static std::once_flag registered;
  {
    std::lock_guard lock(g_restart_mutex);
    g_restart_args = own_arguments();
  }
  // Repeated restart requests refresh the arguments but register the function once, so it does not
  // run twice at exit.
  std::call_once(registered, [] { std::atexit(exec_again); });
  logging::info(kLogTarget, "restart requested");
  // This is the shell's own `exit`, not the C function: the loop ends in order, and the new start
  // happens when the process runs its atexit functions. If an exit was already requested, the
  // earlier status stands.
  exit(0);
}

// The table is built on the first call and shared by all shells, so its entries get the shell as a
// parameter and capture no `this`. The helpers are captured by copy, as these locals end with that
// first call.
const Shell::PluginTable& Shell::plugin_ops() {
  using Args = const Json&;
  auto value = [](Reply& r, const Json& v) { r(true, v.dump(), false); };
  // Window operations act on the calling window (or `label`) on the main thread.
  auto on_window = [](auto op) {
    return [op](Shell& s, const std::string& caller, Args args, Reply& reply) {
      auto target = text_arg(args, "label").empty() ? caller : text_arg(args, "label");
      // The reply is needed in the posted job and again below if posting fails, and the job must
      // be copyable; the shared pointer serves both. `args` is copied into the job because the
      // caller's reference may end before the job runs.
      auto shared = std::make_shared<Reply>(std::move(reply));
      auto posted = s.run_on_main([&s, op, target, args, shared] {
        auto& r = *shared;
        // Looked up on the main thread just before the operation, so a window that closed while
        // the job was queued is answered with an error.
        auto w = s.window(target);
        if (!w)
          return r(false, Json("window not found: " + core::limits::quoted(target)).dump(), false);
        std::expected<Json, std::string> result = op(s, *w, args);
        if (result)
          r(true, result->dump(), false);
        else
          r(false, Json(result.error()).dump(), false);
      });
      // A refused job has not run and has not used the reply, so the page gets exactly one answer.
      if (!posted) (*shared)(false, Json(posted.error()).dump(), false);
    };
  };
  auto status = [](Status st) -> std::expected<Json, std::string> {
    if (!st) return std::unexpected(st.error());
    return Json(nullptr);
  };
  // Keys are the command names without "plugin:". The two listen entries only acknowledge, since
  // the page script keeps its listeners itself and `dispatch` calls them.
  static const PluginTable table = {
      {"event|listen", [=](Shell&, auto&, Args, Reply& r) { value(r, nullptr); }},
      {"event|unlisten", [=](Shell&, auto&, Args, Reply& r) { value(r, nullptr); }},
      {"event|emit",
       [=](Shell& s, auto&, Args a, Reply& r) {
         s.app_.emitter().emit(page_event(text_arg(a, "event"), payload_arg(a)));
         value(r, nullptr);
       }},
      {"event|emit_to",
       [=](Shell& s, auto&, Args a, Reply& r) {
         s.app_.emitter().emit_to(text_arg(a, "target"),
                                  page_event(text_arg(a, "event"), payload_arg(a)));
         value(r, nullptr);
       }},
      {"app|version", [=](Shell& s, auto&, Args, Reply& r) { value(r, s.context_.version); }},
      {"app|name", [=](Shell& s, auto&, Args, Reply& r) { value(r, s.context_.product_name); }},
      {"app|identifier", [=](Shell& s, auto&, Args, Reply& r) { value(r, s.context_.identifier); }},
      {"app|shell_version", [=](Shell&, auto&, Args, Reply& r) { value(r, kShellVersion); }},
      {"deep-link|get_current",
       [=](Shell& s, auto&, Args, Reply& r) {
         auto urls = s.launch_urls();
         // No launch address is answered as null, not as an empty array.
         value(r, urls.empty() ? Json(nullptr) : Json(urls));
       }},
      {"notification|notify", &notification_notify},
      {"process|restart",
       [=](Shell& s, auto&, Args, Reply& r) {
         // Answered first: once the restart begins, the process may end before a reply could be
         // sent.
         value(r, nullptr);
         s.restart();
       }},
      {"webview|set_webview_zoom",
       on_window([=](Shell& s, const WindowState& w, Args a) -> std::expected<Json, std::string> {
         // Checks only that a number is there; `set_zoom` enforces the range from 0.1 to 10.
         if (!a.is_object() || !a.contains("value") || !a["value"].is_number())
           return std::unexpected(
               "invalid args `value` for command `set_webview_zoom`: expected a number");
         return status(s.set_zoom(w.label, a["value"].get<double>()));
       })},
      {"window|show",
       on_window([=](Shell& s, const WindowState& w, Args) { return status(s.show(w.label)); })},
      {"window|set_focus", on_window([=](Shell& s, const WindowState& w, Args) {
         return status(s.set_focus(w.label));
       })},
      {"window|unminimize", on_window([=](Shell& s, const WindowState& w, Args) {
         return status(s.unminimize(w.label));
       })},
      {"window|maximize", on_window([=](Shell& s, const WindowState& w, Args) {
         return status(s.maximize(w.label));
       })},
      // As the window's own close button: the application's handler may keep the window (hide it
      // to the tray, ask first); a close it does not prevent destroys it.
      {"window|close",
       on_window([](Shell& s, const WindowState& w, Args) -> std::expected<Json, std::string> {
         // The page gets null whether or not the handler prevented the close, so this reply does
         // not say that the window is gone.
         s.window_event_from_backend(w.label, {WindowEvent::Kind::CloseRequested});
         return Json(nullptr);
       })},
      {"window|is_focused",
       on_window([](Shell&, const WindowState& w, Args) -> std::expected<Json, std::string> {
         return Json(w.focused);
       })},
      {"window|is_maximized",
       on_window([](Shell&, const WindowState& w, Args) -> std::expected<Json, std::string> {
         return Json(w.maximized);
       })},
      {"window|is_visible",
       on_window([](Shell&, const WindowState& w, Args) -> std::expected<Json, std::string> {
         return Json(w.visible);
       })},
      {"window|set_always_on_top", &window_set_always_on_top},
      {"window|title",
       on_window([](Shell&, const WindowState& w, Args) -> std::expected<Json, std::string> {
         return Json(w.title);
       })},
  };
  return table;
}

void Shell::handle_plugin(const std::string& label, const std::string& command, const Json& args,
                          Reply& reply) {
  // The full name with its prefix is checked for the calling window, and before the table is
  // searched, so a command that is not allowed gets the same answer whether it exists or not.
  if (!app_context::command_allowed(command, label)) {
    reply(false,
          Json(fmt::format("Command {} not allowed by ACL", core::limits::quoted(command))).dump(),
          false);
    return;
  }
  const auto& ops = plugin_ops();
  // "plugin:window|show" is looked up as "window|show", the text after the first 7 characters. The
  // caller has made sure of the prefix; a shorter text would make `substr` throw.
  auto op = ops.find(std::string_view(command).substr(std::string_view("plugin:").size()));
  if (op == ops.end()) {
    reply(false,
          Json(fmt::format("{}: not available on this platform", core::limits::quoted(command)))
              .dump(),
          false);
    return;
  }
  op->second(*this, label, args, reply);
}

// Builds the script that gives a page `window.__VORREL_INTERNALS__`. Its `invoke`, `emit` and
// `emitTo` all call `post`, which `transport_script` has to define, while `bytes` turns base64
// into a buffer. `dispatch` catches what a listener throws, so one failing listener does not stop
// the others.
std::string Shell::internals_script(const std::string& label) const {
  // The first test makes a second run in the same page do nothing. The label goes in as a quoted
  // literal so that its characters cannot break the script, and the object is frozen and its
  // property locked, so page code cannot swap the functions.
  return "(function(){try{if(window.__VORREL_INTERNALS__)return;var label=" +
         core::json_quoted(label) +
         ";var handlers={},nextId=1;"
         "function dispatch(n,p){var hs=handlers[n];if(!hs)return;Object.keys(hs).forEach("
         "function(k){try{hs[k](p);}catch(e){console.error(e);}});}"
         "function bytes(b){var s=atob(b),a=new Uint8Array(s.length);for(var i=0;i<s.length;i++)"
         "a[i]=s.charCodeAt(i);return a.buffer;}" +
         transport_script() +
         "function listen(n,h){var id=nextId++;(handlers[n]=handlers[n]||{})[id]=h;"
         "return function(){if(handlers[n])delete handlers[n][id];};}"
         "var api=Object.freeze({invoke:function(c,a){return post(c,a===undefined?{}:a);},"
         "listen:listen,"
         "emit:function(n,p){return post('plugin:event|emit',{event:n,payload:p===undefined?"
         "null:p});},"
         "emitTo:function(l,n,p){return post('plugin:event|emit_to',{target:l,event:n,"
         "payload:p===undefined?null:p});},"
         "convertFileSrc:function(p){var e=encodeURIComponent(p);return /^https?:$/.test("
         "location.protocol)?'/__vorrel/asset/'+e:'asset://localhost/'+e;},"
         "label:label,dispatch:dispatch});"
         "Object.defineProperty(window,'__VORREL_INTERNALS__',{value:api,writable:false,"
         "configurable:false});}catch(e){}})();";
}

std::expected<Backend, std::string> backend_named(std::string_view name) {
  if (name == "headless") return Backend::Headless;
  if (name == "gtk") return Backend::Gtk;
  // Arguments and environment values can hold any bytes, so the name is made valid UTF-8 before it
  // enters the message.
  return std::unexpected(fmt::format("no shell is named '{}': the shells are gtk and headless",
                                     core::text::lossy_utf8(name)));
}

// The command line wins over VORREL_SHELL, and that over the display variables. Unknown names are
// skipped: "--shell=gtk --shell=foo" still asks for gtk, and of several valid ones the last
// counts.
Backend choose_backend(const std::vector<std::string>& args) {
  std::optional<Backend> asked;
  for (const auto& a : args)
    if (a.starts_with("--shell="))
      if (auto named = backend_named(std::string_view(a).substr(8))) asked = *named;
  if (asked) return *asked;
  if (const char* env = std::getenv("VORREL_SHELL"))
    if (auto named = backend_named(env)) return *named;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
#ifdef VORREL_HAVE_GTK
  // A variable that is set but empty does not count as a display.
  if ((display && *display) || (wayland && *wayland)) return Backend::Gtk;
#else
  (void)display;
  (void)wayland;
#endif
  return Backend::Headless;
}

Shell* shell_of(App& app) {
  // Null when the seat is empty or holds something other than a `Shell`, so callers must check.
  return dynamic_cast<Shell*>(app.shell_seat());
}

}  // namespace vorrel::platform

#ifndef VORREL_HAVE_GTK
// Without GLib's bus client there is no way to the desktop services.
namespace vorrel::platform::desktop_bus {
Status notification_service_answers() {
  return std::unexpected(kNoNotificationService);
}
std::expected<std::vector<std::string>, std::string> notification_capabilities() {
  return std::unexpected(kNoNotificationService);
}
std::expected<std::uint32_t, std::string> notify(const std::string&, const std::string&) {
  return std::unexpected(kNoNotificationService);
}
// Does nothing with the listener: `notify` always fails in this build, so no notification can be
// answered.
void set_response_listener(std::function<void(const NotificationResponse&)>) {}
// Nothing here means that the desktop's preference is unknown, not that it is light or dark.
std::optional<std::uint32_t> portal_color_scheme() {
  return std::nullopt;
}
Status update_launcher_entry(std::optional<std::int64_t>) {
  return std::unexpected("no session bus");
}
}  // namespace vorrel::platform::desktop_bus
#endif
