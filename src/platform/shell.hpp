#pragma once
// The application shell: windows with their web views, the application menu, the tray icon,
// the main-thread event loop and the transport between pages and the host. Two backends share
// this interface: `gtk` (GTK 3 + WebKitGTK + AppIndicator) and `headless` (an in-memory window
// model, the front end served on loopback HTTP, and a control channel for tests).
//
// Window, menu and tray operations are made on the main thread (`run_on_main` gets there from
// any other); `exit` and `run_on_main` may be called from any thread. Results are values.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/shell_seat.hpp"
#include "platform/app_context.hpp"

namespace vorrel {
class App;
}

namespace vorrel::platform {

using Json = nlohmann::json;
using Status = std::expected<void, std::string>;
using app_context::WindowConfig;

struct Rect {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

struct Monitor {
  std::string name;
  int x = 0, y = 0;                // physical top-left corner
  unsigned width = 0, height = 0;  // physical size
  double scale = 1.0;
  Rect work_area;  // physical: the part panels and docks leave free
};

// How a window sits among the others: an overlay is on top, off the taskbar, never focused,
// fixed in size and without shadow.
struct WindowTraits {
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focusable = true;
  bool resizable = true;
  bool shadow = true;
};

enum class PageLoad { Started, Finished };
enum class Theme { Light, Dark };

struct WindowEvent {
  enum class Kind { Resized, Moved, ScaleFactorChanged, Focused, CloseRequested, Destroyed };
  Kind kind;
  bool focused = false;  // Focused
};

// What the shell knows of one window (logical pixels).
struct WindowState {
  std::string label;
  std::string title;
  std::string url;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  double x = 0, y = 0, width = 0, height = 0;
  double min_width = 0, min_height = 0;
  std::optional<Theme> theme;
  std::string background;  // "#rrggbbaa" of the last set colour
  double zoom = 1.0;       // the web view's zoom level
  bool transparent = false;
  WindowTraits traits;
  bool ignore_cursor = false;  // clicks pass through to what lies below
};

struct MenuItem {
  enum class Kind { Item, Separator, Submenu, Standard };
  Kind kind = Kind::Item;
  std::string id;  // Item: the id its events carry; Standard: the role ("quit", "copy", ...)
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+W"
  bool enabled = true;
  std::vector<MenuItem> items;  // Submenu
};
Json menu_to_json(const std::vector<MenuItem>& items);
Json window_state_to_json(const WindowState& window);

struct TraySpec {
  std::string id;
  std::string icon_png;  // PNG bytes
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::string tooltip;
  std::vector<MenuItem> menu;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string button = "Left";
};

enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

// The application's callbacks; all run on the main thread, but for the Exit run event of a
// loop held past the exit's grace (see `Shell::exit`).
struct Handlers {
  std::function<Status()> setup;
  std::function<void(const std::string& label, const WindowEvent&, bool& prevent_close)>
      window_event;
  std::function<void(const std::string& id)> menu_event;
  std::function<void(const std::string& id)> tray_menu_event;
  std::function<void(const TrayIconEvent&)> tray_icon_event;
  std::function<void(std::vector<std::string> args, std::string cwd)> second_instance;
  std::function<void(RunEvent, int status)> run_event;
};

using PageLoadHandler = std::function<void(const std::string& label, PageLoad)>;

// Where a page request came from: the window's own web view or the headless control channel.
enum class Channel { WebView, Control };
// The answer to one invoke: ok with compact JSON text (raw bytes when `bytes`), or not ok with
// the error as a JSON string.
using Reply = std::function<void(bool ok, std::string body, bool bytes)>;
struct InvokeRequest {
  std::string command;
  Json args;
  std::string window_label;
  Channel channel = Channel::WebView;
  Reply reply;
};
// The application's command dispatch; the shell hands it every invoke that is not one of its
// own `plugin:` operations.
using InvokeHandler = std::function<void(InvokeRequest)>;

// The platform layer's own version, answered to the page's version query of the shell.
inline constexpr std::string_view kShellVersion = "1.0.0";

class Shell : public core::ShellSeat {
 public:
  ~Shell() override = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  virtual std::string_view backend() const = 0;
  const app_context::AppContext& context() const { return context_; }
  App& app() { return app_; }

  // Runs setup, then the event loop until `exit`; returns the exit status after the Exit run
  // event was delivered.
  int run(Handlers handlers);
  // Asks the loop to end. Called off the main thread, it waits `kLoopExitGrace` for the loop to
  // take the request; a loop held longer (a command body stuck on the main thread) is not
  // waited for: the Exit run event is delivered from here, every child is ended, and the
  // process ends with the status.
  void exit(int status);
  static constexpr std::chrono::milliseconds kLoopExitGrace{1000};
  static constexpr std::chrono::milliseconds kChildrenGrace{1000};
  static constexpr std::chrono::milliseconds kStuckExitWork{10000};
  // Ends like `exit(0)`, then starts the same executable again with the same arguments once
  // the process has finished its clean exit.
  void restart();
  bool exiting() const { return exit_requested_.load(); }
  // At once on the main thread, else queued to the loop; an error once the loop is gone.
  Status run_on_main(std::function<void()> job);
  // The same, waiting for the job's answer (at once on the main thread).
  Status run_on_main_and_wait(std::function<Status()> job);
  bool on_main_thread() const;

  // Windows.
  Status build_window(WindowConfig config, std::vector<std::string> init_scripts,
                      PageLoadHandler on_load);
  std::vector<std::string> window_labels() const;  // shell order
  std::optional<WindowState> window(const std::string& label) const;
  Status show(const std::string& label);
  Status hide(const std::string& label);
  Status set_focus(const std::string& label);
  Status unminimize(const std::string& label);
  Status maximize(const std::string& label);
  Status close(const std::string& label);  // programmatic: no close request
  Status set_min_size(const std::string& label, double width, double height);
  Status set_background(const std::string& label, std::uint32_t rgba);
  Status set_theme(const std::string& label, Theme theme);
  Status set_zoom(const std::string& label, double zoom);
  Status set_title(const std::string& label, const std::string& title);
  Status set_traits(const std::string& label, const WindowTraits& traits);
  Status set_ignore_cursor_events(const std::string& label, bool ignore);
  // Logical pixels.
  Status set_position(const std::string& label, double x, double y);
  Status set_size(const std::string& label, double width, double height);
  std::expected<bool, std::string> is_focused(const std::string& label) const;
  std::expected<bool, std::string> is_maximized(const std::string& label) const;
  std::optional<Monitor> current_monitor(const std::string& label) const;
  std::expected<double, std::string> scale_factor(const std::string& label) const;
  Status apply_vibrancy(const std::string& label);
  bool app_is_active() const;

  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  // The pointer's position on the desktop, physical pixels; none when it cannot be read.
  std::optional<std::pair<double, double>> cursor_position() const;

  // Menu and tray.
  Status set_app_menu(std::vector<MenuItem> menu);
  std::vector<MenuItem> app_menu() const;
  Status create_tray(TraySpec spec);
  Status set_tray_menu(std::vector<MenuItem> menu);
  bool has_tray() const;
  // The text shown when the pointer rests on the tray icon.
  Status set_tray_tooltip(const std::string& tooltip);
  // The short text beside the tray icon; empty removes it.
  Status set_tray_title(const std::string& title);
  // The number on the application's launcher icon; none (or 0) clears it.
  Status set_badge_count(std::optional<std::int64_t> count);

  // Deep links the application was opened with.
  std::vector<std::string> launch_urls() const { return launch_urls_; }
  void set_launch_urls(std::vector<std::string> urls) { launch_urls_ = std::move(urls); }

  // A relayed second launch (from the single-instance listener, any thread).
  void deliver_second_instance(std::vector<std::string> args, std::string cwd);

  // Set once by the application before `run`.
  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  // The invoke channel: a request from the page of window `label`, answered through `reply`.
  // The caller has already identified the web view.
  using Reply = platform::Reply;
  void invoke_from_page(const std::string& label, Channel channel, std::string command, Json args,
                        Reply reply);

  // The initialisation script of the application's pages: the internal interface object over
  // the backend's transport.
  std::string internals_script(const std::string& label) const;

 protected:
  Shell(App& app, app_context::AppContext context);

  // Backend hooks: the model is updated by the base class; the hooks make it real.
  virtual Status build_window_impl(const WindowConfig& config,
                                   const std::vector<std::string>& init_scripts) = 0;
  // Window operations; the window exists in the model when they are called.
  virtual Status show_impl(const std::string& label) = 0;
  virtual Status hide_impl(const std::string& label) = 0;
  virtual Status set_focus_impl(const std::string& label) = 0;
  virtual Status unminimize_impl(const std::string& label) = 0;
  virtual Status maximize_impl(const std::string& label) = 0;
  virtual Status close_impl(const std::string& label) = 0;
  virtual Status set_min_size_impl(const std::string& label, double width, double height) = 0;
  virtual Status set_background_impl(const std::string& label, std::uint32_t rgba) = 0;
  virtual Status set_theme_impl(const std::string& label, Theme theme) = 0;
  virtual Status set_zoom_impl(const std::string& label, double zoom) = 0;
  virtual Status set_title_impl(const std::string& label, const std::string& title) = 0;
  virtual Status set_traits_impl(const std::string& label, const WindowTraits& traits) = 0;
  virtual Status set_ignore_cursor_events_impl(const std::string& label, bool ignore) = 0;
  virtual Status set_position_impl(const std::string& label, double x, double y) = 0;
  virtual Status set_size_impl(const std::string& label, double width, double height) = 0;
  virtual std::optional<std::pair<double, double>> cursor_position_impl() const = 0;
  virtual Status set_app_menu_impl(const std::vector<MenuItem>& menu) = 0;
  virtual Status create_tray_impl(const TraySpec& spec) = 0;
  virtual Status set_tray_menu_impl(const std::vector<MenuItem>& menu) = 0;
  virtual Status set_tray_tooltip_impl(const std::string& tooltip) = 0;
  virtual Status set_tray_title_impl(const std::string& title) = 0;
  virtual Status set_badge_count_impl(std::optional<std::int64_t> count) = 0;
  virtual std::vector<Monitor> monitors_impl() const = 0;
  virtual bool app_is_active_impl() const = 0;
  virtual void post_impl(std::function<void()> job) = 0;  // queue to the loop
  virtual void loop_impl() = 0;                           // until quit_impl
  virtual void quit_impl() = 0;                           // from the main thread
  virtual std::string transport_script() const = 0;       // defines `post(msg)` for the page
  // Events from the emitter, to the backend's web views (any thread); the payload comes as the
  // JSON text the emitter wrote once for every sink.
  virtual void deliver_event_impl(const std::optional<std::string>& target, std::string_view name,
                                  std::string_view payload_json) = 0;

  // Backends report what happened to a window (on the main thread).
  void window_event_from_backend(const std::string& label, const WindowEvent& event);
  void page_load_from_backend(const std::string& label, PageLoad load);
  void menu_event_from_backend(const std::string& id);
  void tray_menu_event_from_backend(const std::string& id);
  void tray_icon_event_from_backend(const TrayIconEvent& event);
  // The model of a window, for the backend to keep in step.
  void update_model(const std::string& label, const std::function<void(WindowState&)>& change);
  void remove_from_model(const std::string& label);
  const Handlers& handlers() const { return handlers_; }

 private:
  using PluginOp =
      std::function<void(Shell&, const std::string& label, const Json& args, Reply& reply)>;
  using PluginTable = std::map<std::string, PluginOp, std::less<>>;
  static const PluginTable& plugin_ops();
  void handle_plugin(const std::string& label, const std::string& command, const Json& args,
                     Reply& reply);
  Status window_op(const std::string& label, const std::function<Status()>& op,
                   const std::function<void(WindowState&)>& change);
  [[noreturn]] void end_without_loop(int status);

  App& app_;
  app_context::AppContext context_;
  Handlers handlers_;
  InvokeHandler invoke_handler_;
  mutable std::mutex mutex_;
  std::vector<WindowState> windows_;  // shell order
  std::map<std::string, PageLoadHandler> page_loads_;
  std::vector<MenuItem> app_menu_;
  bool has_tray_ = false;
  std::vector<std::string> launch_urls_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> loop_gone_{false};
  std::atomic<int> exit_status_{0};
  std::uint64_t emitter_token_ = 0;
  unsigned long main_thread_ = 0;
};

// The session bus's desktop services (notifications, the appearance portal, the launcher
// entry), reached over one connection of our own that both backends share. Every call waits at
// most `kCallTimeoutMs`; signals arrive on the connection's own thread.
namespace desktop_bus {

inline constexpr int kCallTimeoutMs = 5000;
inline constexpr const char* kNoNotificationService =
    "no desktop notification service on the session bus";
inline constexpr const char* kNotificationServiceTimeout =
    "desktop notification service did not answer within 5s";

// Whether a notification service answers on the session bus (its server information).
Status notification_service_answers();
// What the notification service can do ("body-markup", "actions", ...).
std::expected<std::vector<std::string>, std::string> notification_capabilities();
// Shows a notification whose click is the "default" action; answers the service's id.
std::expected<std::uint32_t, std::string> notify(const std::string& title, const std::string& body);
// What became of a shown notification: the action the user chose, or none once it closed.
struct NotificationResponse {
  std::uint32_t id = 0;
  std::optional<std::string> action;
};
// The one listener of responses (replaces an earlier one); runs on the bus thread.
void set_response_listener(std::function<void(const NotificationResponse&)> listener);
// The desktop's `color-scheme` (1 dark, 2 light, 0 no preference) when the portal answers.
std::optional<std::uint32_t> portal_color_scheme();
// The number on the launcher icon of the application's desktop entry; none clears it.
Status update_launcher_entry(std::optional<std::int64_t> count);

}  // namespace desktop_bus

enum class Backend { Gtk, Headless };

// The shell a `--shell=` value or `VORREL_SHELL` names, or the text saying which names there are.
std::expected<Backend, std::string> backend_named(std::string_view name);
// `--shell=gtk|headless` wins, then `VORREL_SHELL`, then gtk when a display is available (and
// the gtk backend was built), else headless. A name that names no shell counts as none: the
// command line's is refused before anything starts.
Backend choose_backend(const std::vector<std::string>& args);
std::expected<std::unique_ptr<Shell>, std::string> make_shell(Backend backend, App& app,
                                                              app_context::AppContext context);
// Environment the backend's libraries read at their start; called before any thread starts
// (setenv is not safe against concurrent getenv).
void prepare_backend_environment(Backend backend);

// The shell the application handle holds, or null before one runs.
Shell* shell_of(App& app);

}  // namespace vorrel::platform
