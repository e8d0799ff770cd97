#include "app/lib.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <fstream>
#include <sstream>
#include <variant>

#include <boost/asio/steady_timer.hpp>

#include "core/app.hpp"
#include "platform/app_context.hpp"
#include <nlohmann/json.hpp>
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "app/host_runtime.hpp"
#include "core/logging.hpp"
#include "mirror/host.hpp"
#include "remote_im/state.hpp"
#include "agent_cli/serve.hpp"
#include "session_api/cli_client.hpp"
#include "session_manager/manager.hpp"
#include "skins/skin_deeplink.hpp"
#include "settings/path_scope.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "session_manager/turn_interrupt.hpp"
#include "voice/voice_host.hpp"
#include "automations/automation_runner.hpp"
#include "app/local_servers.hpp"
#include "app/pending_quit.hpp"
#include "desktop/pet_window.hpp"
#include "commands/table.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_state.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_i18n.hpp"

namespace vorrel::lib {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::lib";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

std::atomic<int> g_exit_status{0};

std::vector<std::string> collect_args(int argc, char** argv) {
  // Arguments are kept byte for byte; text checks happen where an argument is used.
  return std::vector<std::string>(argv, argv + argc);
}

// The signals that end the application are taken synchronously by the main thread. They are
// blocked before any other thread starts, so every thread inherits the mask.
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);  // an exit the application requested itself
  return set;
}

// Quit signals are turned into bytes on a pipe by an async-signal-safe handler, whichever thread
// the kernel picks (libraries may start threads of their own before `run` can mask anything).
int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int sig) {
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

void install_quit_signals(const sigset_t& set) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&set, sig) == 1) ::sigaction(sig, &sa, nullptr);
}

void prepare_host() {
  (void)store::ensure_data_dirs();
  logging::init();
  host_runtime::record_startup();
  for (const auto& id : host_runtime::dirty_lease_session_ids())
    (void)turn_interrupt::heal_after_unclean_exit(id);
}

app_context::AppContext build_context_on_big_stack() {
  std::optional<app_context::AppContext> context;
  bool panicked = false;
  auto thread = core::NamedThread::start("app-context", kContextStackBytes, [&] {
    try {
      context = app_context::build();
    } catch (...) {
      panicked = true;
    }
  });
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  thread->join();
  if (panicked || !context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::exit(101);
  }
  return *context;
}

// The 30-second maintenance tick: keeps the host runtime record's heartbeat fresh.
boost::asio::awaitable<void> maintenance_loop(core::Runtime& runtime) {
  boost::asio::steady_timer timer(runtime.io());
  for (;;) {
    timer.expires_after(std::chrono::seconds(30));
    co_await timer.async_wait(boost::asio::use_awaitable);
    host_runtime::touch_heartbeat();
  }
}

// What the event loop does at exit: the record says the host shut down cleanly.
void on_exit(App& app) {
  if (auto* shell = app.shell(); shell && shell->window("pet")) (void)shell->hide("pet");
  host_runtime::mark_shutdown();
  serve::shutdown();  // the agent server this application started must not outlive it
  if (auto mirror = app.states().get<MirrorHost>()) mirror->stop();
  logging::info(kLogTarget, "host exiting", {logging::field("status", g_exit_status.load())});
  logging::flush();
}

// --- the shell's callbacks -------------------------------------------------------------------

constexpr std::size_t kTrayIconSize = 176;
constexpr const char kTrayIconPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x24\x00\x00\x00\x24"
    "\x08\x06\x00\x00\x00\xe1\x00\x98\x98\x00\x00\x00\x77\x49\x44\x41\x54\x78\xda\xed\xd8\xdb\x0d\x00"
    "\x20\x08\x03\x40\x47\x67\x73\x9d\xc0\x20\x52\xb5\xc4\x92\xf0\x7f\x31\x3e\x8a\xad\xa9\x3e\x2a\x73"
    "\xfa\x3a\xa2\x3b\x7d\x1c\xb7\x0a\x99\xc1\x9e\x43\x8e\xc0\x50\x18\x08\x0a\x8d\x49\xa3\xa2\x1b\x37"
    "\xba\xe1\xe1\x98\x0c\x28\x84\xb2\x8b\x20\x43\xae\x4e\x16\xd4\x4b\x82\x6c\xf3\xc4\xec\x82\x5c\x94"
    "\x40\x02\x09\xf4\x1d\x48\x37\x75\xc9\xc7\x95\x2e\x7e\x50\x06\x34\xca\x08\x4b\x17\xf2\x29\xc7\x20"
    "\xca\x41\x91\x76\x94\xa6\xfc\x6c\x50\x3d\xaf\x01\x3a\x6d\x62\x23\xf8\x20\x93\x35\x00\x00\x00\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82";

struct LibSettings {
  std::string theme = "system";
  std::string locale = "system";
  bool close_to_tray = true;
  bool keep_tray_for_schedules = true;
};

// The few settings the shell handlers read, from a freshly loaded record.
LibSettings load_lib_settings() {
  const auto stored = store::load_settings();
  return LibSettings{.theme = stored.theme,
                     .locale = stored.locale,
                     .close_to_tray = stored.close_to_tray,
                     .keep_tray_for_schedules = stored.keep_tray_for_schedules};
}

std::atomic<bool> g_first_page_load{false};
std::atomic<std::uint64_t> g_save_generation{0};
App* g_app_handle_slot = nullptr;

struct MinSizeCache {
  std::mutex mutex;
  bool applied = false;
  std::int32_t width = 0, height = 0;
  std::uint32_t scale = 0;
};
MinSizeCache g_min_size;

double logical(unsigned physical, double scale) { return physical / (scale < 0.1 ? 0.1 : scale); }

void show_main_window(App& app) {
  auto* shell = app.shell();
  if (!shell || !shell->window("main")) return;
  (void)shell->show("main");
  (void)shell->unminimize("main");
  (void)shell->set_focus("main");
}

void emit_close_requested(App& app) { app.emitter().emit("app://close-requested", nullptr); }

void save_window_state(App& app) {
  if (!app.shell()) return;
  if (auto saved = platform::window_state::save(*app.shell()); !saved)
    logging::debug("vorrel_app_lib", "window-state save failed",
                   {logging::field("error", saved.error())});
}

void schedule_window_state_save(App& app) {
  const auto gen = ++g_save_generation;
  app.runtime().spawn("window-state-save", [&app, gen]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(app.runtime().io());
    timer.expires_after(std::chrono::milliseconds(400));
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (g_save_generation.load() != gen || !app.shell()) co_return;
    (void)app.shell()->run_on_main([&app] { save_window_state(app); });
  });
}

void enforce_main_min_size(App& app) {
  auto* shell = app.shell();
  if (!shell || !shell->window("main")) return;
  const bool maximized = shell->is_maximized("main").value_or(false);
  const auto* config = shell->context().window("main");
  double min_w = config && config->min_width ? *config->min_width : 900;
  double min_h = config && config->min_height ? *config->min_height : 600;
  if (auto m = shell->current_monitor("main")) {
    const double half_w = std::floor(logical(m->width, m->scale) * 0.5);
    const double half_h = std::floor(logical(m->height, m->scale) * 0.5);
    if (std::isfinite(half_w) && half_w > 0) min_w = std::min(min_w, half_w);
    if (std::isfinite(half_h) && half_h > 0) min_h = std::min(min_h, half_h);
  }
  std::uint32_t scale = 100;
  if (auto s = shell->scale_factor("main"))
    scale = static_cast<std::uint32_t>(std::clamp(std::round(std::max(*s, 0.1) * 100), 0.0, 4294967295.0));
  {
    std::lock_guard lock(g_min_size.mutex);
    const auto w = static_cast<std::int32_t>(min_w), h = static_cast<std::int32_t>(min_h);
    if (maximized || (g_min_size.applied && g_min_size.width == w && g_min_size.height == h &&
                      g_min_size.scale == scale))
      return;
    g_min_size.applied = true;
    g_min_size.width = w;
    g_min_size.height = h;
    g_min_size.scale = scale;
  }
  (void)shell->set_min_size("main", min_w, min_h);
}

void on_tray_icon_event(App& app, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::DoubleClick && event.button == "Left")
    show_main_window(app);
}

void on_tray_menu_event(App& app, const std::string& id) {
  static const char* handled[] = {"quit", "open_app", "new_chat", "more_doctor", "more_account",
                                  "more_settings"};
  const bool session = id.starts_with("session:");
  if (!session && std::find(std::begin(handled), std::end(handled), id) == std::end(handled))
    return;
  show_main_window(app);
  auto& e = app.emitter();
  if (id == "quit") {
    emit_close_requested(app);
    pending_quit::begin(app);
  } else if (id == "new_chat") {
    e.emit("tray://new-chat", nullptr);
  } else if (id == "more_doctor") {
    e.emit("tray://open-doctor", nullptr);
  } else if (id == "more_account") {
    e.emit("tray://open-settings", {{"section", "account"}});
  } else if (id == "more_settings") {
    e.emit("tray://open-settings", nlohmann::json::object());
  } else if (session) {
    e.emit("tray://open-session", {{"sessionId", id.substr(8)}});
  }
}

// Application menu events: the close item, and the Quit item (Ctrl+Q), which goes through the
// pending quit like the tray's quit item.
void on_app_menu_event(App& app, const std::string& id) {
  auto* shell = app.shell();
  if (!shell) return;
  if (id == "app-quit") {
    emit_close_requested(app);
    pending_quit::begin(app);
    return;
  }
  if (id != "close-tab-or-window" && !id.starts_with("close-tab-or-window-")) return;
  std::string target;
  for (const auto& label : shell->window_labels())
    if (shell->is_focused(label).value_or(false)) {
      target = label;
      break;
    }
  if (target.empty()) {
    if (!shell->window("main")) return;
    target = "main";
  }
  if (target == "main") app.emitter().emit("app://close-tab-or-window", nullptr);
  else if (target == "pet") (void)pet_window::hide_pet_window(app);
  else (void)shell->close(target);
}

void on_window_event(App& app, const std::string& label, const platform::WindowEvent& event,
                     bool& prevent_close) {
  using Kind = platform::WindowEvent::Kind;
  if (label == "pet" && event.kind == Kind::CloseRequested) {
    prevent_close = true;
    (void)pet_window::hide_pet_window(app);
    return;
  }
  if (label != "main") return;
  switch (event.kind) {
    case Kind::Resized: schedule_window_state_save(app); break;
    case Kind::Moved:
    case Kind::ScaleFactorChanged:
      enforce_main_min_size(app);
      schedule_window_state_save(app);
      break;
    case Kind::Focused:
      logging::info("vorrel_app_lib", "main window focused transition",
                    {logging::field("focused", event.focused),
                     logging::field("app_active", app.shell()->app_is_active())});
      break;
    case Kind::CloseRequested: {
      const auto settings = load_lib_settings();
      const bool keep = settings.close_to_tray ||
                        (settings.keep_tray_for_schedules && automation_runner::any_enabled());
      prevent_close = true;
      // Hiding needs a tray icon to come back from; without one the close becomes a quit.
      if (keep && app.states().get<TrayState>()) {
        tray::hide_main_to_tray(app, false);
      } else {
        save_window_state(app);
        emit_close_requested(app);
        pending_quit::begin(app);
      }
      break;
    }
    case Kind::Destroyed: break;
  }
}

void on_main_page_load(App& app, const std::string& label, platform::PageLoad load) {
  if (load != platform::PageLoad::Finished || g_first_page_load.exchange(true)) return;
  auto* shell = app.shell();
  logging::info("vorrel_app_lib", "main page loaded — reasserting launch focus/activation",
                {logging::field("focused_at_load", shell->is_focused(label).value_or(false)),
                 logging::field("app_active_at_load", shell->app_is_active())});
  (void)shell->set_focus(label);
}

bool one_shot(const std::vector<std::string>& args) {
  return automation_runner::fire_due_schedules_mode(args);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Placeholder for the skin module's link parser: "vorrel:" or "vorrel-app:" links carrying
// `url=<href>` or `id=<official id>`.
std::optional<skin_deeplink::PendingSkinImport> parse_skin_link(const std::string& link) {
  const auto l = lower(link);
  if (!l.starts_with("vorrel:") && !l.starts_with("vorrel-app:")) return std::nullopt;
  auto param = [&](std::string_view key) -> std::optional<std::string> {
    auto q = link.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string_view rest(link);
    rest.remove_prefix(q + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      auto part = rest.substr(0, amp);
      if (part.starts_with(key) && part.size() > key.size() && part[key.size()] == '=')
        return std::string(part.substr(key.size() + 1));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
  };
  if (auto href = param("url")) return skin_deeplink::UrlImport{*href};
  if (auto id = param("id")) return skin_deeplink::OfficialImport{*id};
  return std::nullopt;
}

bool is_skin_pack_path(const std::string& arg) {
  return arg.starts_with('/') && lower(arg).ends_with(".vorrelskin");
}

void emit_import_pending(App& app, skin_deeplink::PendingSkinImport import) {
  nlohmann::json payload;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, skin_deeplink::UrlImport>)
          payload = {{"kind", "url"}, {"href", v.href}};
        else if constexpr (std::is_same_v<T, skin_deeplink::FileImport>)
          payload = {{"kind", "file"}, {"path", v.path}};
        else
          payload = {{"kind", "official"}, {"id", v.id}};
      },
      import);
  if (auto slot = app.states().get<PendingSlot>()) slot->put(std::move(import));
  app.emitter().emit_to("main", "skin://import-pending", payload);
}

void handle_skin_link(App& app, const std::string& url) {
  if (auto import = parse_skin_link(url)) emit_import_pending(app, std::move(*import));
}

enum class TakeOutcome { Taken, None, Skipped };

TakeOutcome take_skin_import_from_args(App& app, const std::vector<std::string>& args) {
  if (args.empty()) return TakeOutcome::None;
  if (std::find(args.begin(), args.end(), "--fire-due-schedules") != args.end())
    return TakeOutcome::Skipped;
  std::optional<skin_deeplink::PendingSkinImport> candidate;
  for (const auto& a : args) {
    const bool deep = a.starts_with("vorrel:") || a.starts_with("VORREL:") ||
                      lower(a).starts_with("vorrel-app:");
    if (deep) {
      if (auto import = parse_skin_link(a)) candidate = std::move(*import);
    } else if (is_skin_pack_path(a)) {
      candidate = skin_deeplink::FileImport{a};
    }
  }
  if (!candidate) return TakeOutcome::None;
  emit_import_pending(app, std::move(*candidate));
  return TakeOutcome::Taken;
}

void on_second_instance(App& app, std::vector<std::string> args, std::string) {
  auto request = session_api::parse_cli_args(args);
  if (session_api::is_client_request(request)) return;
  if (std::find(args.begin(), args.end(), "--fire-due-schedules") != args.end()) {
    if (!app.states().get<SessionManager>()) return;
    app.runtime().spawn("oneshot-relay", [&app]() -> boost::asio::awaitable<void> {
      auto kind = automation_runner::fire_due_schedules_once(app);
      logging::info("automation_runner", "secondary-instance oneshot relayed to primary",
                    {logging::field("kind", kind)});
      co_return;
    });
    return;
  }
  if (take_skin_import_from_args(app, args) != TakeOutcome::Skipped) show_main_window(app);
}

std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string boot_script(const std::string& theme, const std::string& locale,
                        const std::string& os_lang, const std::string& lang) {
  const auto t = quoted(theme), l = quoted(locale), o = quoted(os_lang), g = quoted(lang);
  return "(function(){try{Object.defineProperty(window,\"__VORREL_BOOT_THEME__\",{value:" + t +
         ",writable:false,configurable:false});Object.defineProperty(window,"
         "\"__VORREL_BOOT_LOCALE__\",{value:" + l +
         ",writable:false,configurable:false});Object.defineProperty(window,"
         "\"__VORREL_BOOT_OS_LANG__\",{value:" + o +
         ",writable:false,configurable:false});var d=document.documentElement;if(d){d."
         "setAttribute(\"data-theme\"," + t + ");d.setAttribute(\"lang\"," + g +
         ");}}catch(e){}})();";
}

boost::asio::awaitable<void> local_servers_task(App& app) {
  constexpr std::string_view t = "vorrel_app_lib";
  auto media = local_servers::start_media_server(app);
  if (!media) {
    logging::error(t, "media server failed to start — local media previews may break",
                   {logging::field("error", media.error())});
  } else {
    logging::info(t, "media server ready", {logging::field("base_url", (*media)->base_url)});
    app.states().manage(*media);
  }
  auto api = local_servers::start_session_api(app);
  if (!api) {
    logging::error(t, "session api failed to start — external list/send is unavailable",
                   {logging::field("error", api.error())});
  } else {
    logging::info(t, "session api ready", {logging::field("url", (*api)->url)});
    app.states().manage(*api);
  }
  if (auto relay = local_servers::serve_relay_stream_proxy(app); !relay)
    logging::warn(t, "relay stream proxy failed to start", {logging::field("error", relay.error())});
  try {
    auto repaired = co_await app.runtime().run_blocking([] { return local_servers::repair_provider_base_urls(); });
    if (!repaired)
      logging::warn(t, "relay stream proxy base_url repair failed",
                    {logging::field("error", repaired.error())});
  } catch (const std::exception& e) {
    logging::warn(t, "relay stream proxy base_url repair join failed",
                  {logging::field("error", e.what())});
  }
}

platform::Status setup(App& app, const std::vector<std::string>& args) {
  auto& shell = *app.shell();
  const auto& context = shell.context();
  path_scope::refresh_allowed_roots();  // step 1
  // Step 2: the saved geometry and its monitor.
  auto saved = platform::window_state::read_main(context.identifier);
  std::optional<platform::Monitor> monitor;
  double scale = 1.0;
  if (saved) {
    const double sx = saved->x, sy = saved->y, sw = saved->width, sh = saved->height;
    const std::pair<double, double> corners[] = {{sx, sy}, {sx + sw, sy}, {sx, sy + sh}, {sx + sw, sy + sh}};
    for (const auto& m : shell.monitors()) {
      for (auto [px, py] : corners)
        if (m.x <= px && px < m.x + static_cast<double>(m.width) && m.y <= py &&
            py < m.y + static_cast<double>(m.height)) {
          monitor = m;
          break;
        }
      if (monitor) break;
    }
    if (monitor) scale = monitor->scale;
    else if (auto p = shell.primary_monitor()) scale = p->scale;
  }
  // Steps 3 and 4: the main window.
  const auto* declared = context.window("main");
  if (!declared) return std::unexpected("main window config missing");
  auto config = *declared;
  config.focus = false;
  config.visible = false;
  double min_w = config.min_width.value_or(900), min_h = config.min_height.value_or(600);
  if (!(std::isfinite(min_w) && min_w > 0)) min_w = 1;
  if (!(std::isfinite(min_h) && min_h > 0)) min_h = 1;
  auto reference = saved && monitor ? monitor : shell.primary_monitor();
  if (reference) {
    const double hw = std::floor(logical(reference->width, reference->scale) * 0.5);
    const double hh = std::floor(logical(reference->height, reference->scale) * 0.5);
    if (std::isfinite(hw) && hw > 0) min_w = std::min(min_w, hw);
    if (std::isfinite(hh) && hh > 0) min_h = std::min(min_h, hh);
  }
  config.min_width = min_w;
  config.min_height = min_h;
  const double s = scale < 0.1 ? 0.1 : scale;
  if (saved) {
    config.width = std::max(saved->width / s, min_w);
    config.height = std::max(saved->height / s, min_h);
    config.maximized = false;
    config.fullscreen = saved->fullscreen;
    if (monitor) {
      config.x = (saved->maximized ? saved->prev_x : saved->x) / s;
      config.y = (saved->maximized ? saved->prev_y : saved->y) / s;
      config.center = false;
    } else {
      config.x.reset();
      config.y.reset();
      config.center = true;
    }
  } else {
    config.center = true;
  }
  const auto settings = load_lib_settings();
  std::string theme = lower(settings.theme);
  theme.erase(0, theme.find_first_not_of(" \t\r\n"));
  theme.erase(theme.find_last_not_of(" \t\r\n") + 1);
  if (theme != "dark" && theme != "light") theme = tray::system_dark_mode() ? "dark" : "light";
  const auto& language = tray_i18n::kLanguages[tray_i18n::resolve_ui_language(settings.locale)];
  auto script = boot_script(theme, language.locale, tray_i18n::detect_system_locale(), language.document);
  auto built = shell.build_window(config, {script}, [&app](const std::string& label, platform::PageLoad load) {
    on_main_page_load(app, label, load);
  });
  if (!built) return built;
  enforce_main_min_size(app);                                         // step 5
  (void)shell.set_background("main", 0);                              // step 6
  if (auto v = shell.apply_vibrancy("main"); !v)
    logging::warn("vorrel_app_lib", "window vibrancy: " + v.error());
  (void)shell.set_theme("main", theme != "light" ? platform::Theme::Dark : platform::Theme::Light);
  if (saved && saved->maximized) (void)shell.maximize("main");        // step 8
  (void)shell.show("main");
  (void)shell.set_focus("main");

  app.runtime().spawn("local-servers", [&app] { return local_servers_task(app); });  // step 10
  if (auto menu = shell.set_app_menu(app_menu(context, language.close)); !menu)      // step 11
    logging::warn("vorrel_app_lib", "app menu setup: " + menu.error());
  {                                                                                    // step 12
    auto menu = tray::build_tray_menu(app);
    std::string failure;
    const std::string png(kTrayIconPng, kTrayIconSize);
    if (!menu) failure = menu.error();
    else if (!png.starts_with("\x89PNG\r\n\x1a\n")) failure = "tray icon decode: not a PNG image";
    else {
      platform::TraySpec spec{"vorrel-main-tray", png, true, true, tray_i18n::kTooltip, *menu};
      if (auto made = shell.create_tray(std::move(spec)); !made) failure = made.error();
      else if (!app.states().get<TrayState>()) app.states().manage(std::make_shared<TrayState>(TrayState{"vorrel-main-tray"}));
    }
    if (!failure.empty()) logging::warn("vorrel_app_lib", "tray setup: " + failure);
  }
  if (!one_shot(args)) {                                                               // 13, 14
    (void)take_skin_import_from_args(app, args);
    for (const auto& url : shell.launch_urls()) handle_skin_link(app, url);
    app.emitter().subscribe([&app](const core::Event& e) {
      if (e.name != "deep-link://new-url" || !e.payload.is_array()) return;
      if (one_shot({})) return;
      auto urls = e.payload;
      (void)app.shell()->run_on_main([&app, urls] {
        for (const auto& u : urls)
          if (u.is_string()) handle_skin_link(app, u.get<std::string>());
      });
    });
  }
  logging::debug("desktop_notify",                                                     // step 15
                 "dev bare binary: notifications use osascript (Script Editor); UN/NS skipped");
  if (one_shot(args)) automation_runner::start_oneshot(app);                           // step 17
  else automation_runner::start(app);
  const char* in_tray = std::getenv("VORREL_START_IN_TRAY");                           // step 18
  const std::string in_tray_value = in_tray ? in_tray : "";
  if (std::find(args.begin(), args.end(), "--start-in-tray") != args.end() || in_tray_value == "1" ||
      in_tray_value == "true" || in_tray_value == "TRUE" || in_tray_value == "yes" || one_shot(args))
    tray::hide_main_to_tray(app, true);
  if (!g_app_handle_slot) g_app_handle_slot = &app;                                   // step 19
  if (auto mirror = app.states().get<MirrorHost>(); mirror && mirror->settings_snapshot().headless) {
    mirror->attach(app, app.states().get<SessionManager>());                           // step 21
    logging::info("vorrel_app_lib::mirror", "VORREL_MIRROR_HEADLESS=1 — auto-starting mirror host");
  }
  if (auto pet = pet_window::load_pet_prefs(); pet.enabled && pet.visible)            // step 23
    if (auto ok = pet_window::ensure_pet_window(app); !ok)
      logging::warn("vorrel_app_lib", "pet restore: " + ok.error());
  return {};
}

platform::Handlers shell_handlers(App& app, const std::vector<std::string>& args) {
  platform::Handlers h;
  h.setup = [&app, args] { return setup(app, args); };
  h.window_event = [&app](const std::string& label, const platform::WindowEvent& e, bool& prevent) {
    on_window_event(app, label, e, prevent);
  };
  h.menu_event = [&app](const std::string& id) { on_app_menu_event(app, id); };
  h.tray_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  h.tray_icon_event = [&app](const platform::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  h.second_instance = [&app](std::vector<std::string> a, std::string cwd) {
    on_second_instance(app, std::move(a), std::move(cwd));
  };
  h.run_event = [&app](platform::RunEvent event, int) {
    if (event == platform::RunEvent::Exit) on_exit(app);
    if (event == platform::RunEvent::Reopen) show_main_window(app);
  };
  return h;
}

}  // namespace

std::vector<platform::MenuItem> app_menu(const app_context::AppContext& context,
                                         const std::string& close_label) {
  using Item = platform::MenuItem;
  auto standard = [](std::string role) {
    Item i;
    i.kind = Item::Kind::Standard;
    i.id = std::move(role);
    return i;
  };
  auto item = [](std::string id, std::string label, std::string accel) {
    Item i;
    i.id = std::move(id);
    i.label = std::move(label);
    i.accelerator = std::move(accel);
    return i;
  };
  auto submenu = [](std::string label, std::vector<Item> items) {
    Item i;
    i.kind = Item::Kind::Submenu;
    i.label = std::move(label);
    i.items = std::move(items);
    return i;
  };
  Item sep;
  sep.kind = Item::Kind::Separator;
  return {submenu(context.product_name,
                  {standard("about"), sep, item("app-quit", "Quit", "CmdOrCtrl+Q")}),
          submenu("File", {item("close-tab-or-window", close_label, "CmdOrCtrl+W")}),
          submenu("Edit", {standard("undo"), standard("redo"), sep, standard("cut"),
                           standard("copy"), standard("paste"), standard("select_all")}),
          submenu("View", {standard("fullscreen")}),
          submenu("Window", {standard("minimize"), standard("zoom"), sep,
                             item("close-tab-or-window-window", close_label, "")}),
          submenu("Help", {})};
}


int run(int argc, char** argv) {
  core::mark_main_thread();
  auto args = collect_args(argc, argv);

  auto request = session_api::parse_cli_args(args);
  if (session_api::is_client_request(request)) return session_api::run_cli_client(request);

  // A second launch hands its request to the running instance here, before it touches any
  // record, lease or journal (single-instance relay).
  std::unique_ptr<platform::SingleInstance> instance;
  {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec).string();
    auto acquired = platform::SingleInstance::acquire(store::app_data_root().string(), args, cwd);
    if (!acquired) {
      std::fprintf(stderr, "vorrel-app: single instance: %s\n", acquired.error().c_str());
      return 1;
    }
    if (std::holds_alternative<platform::SingleInstance::Relayed>(*acquired)) return 0;
    instance = std::move(std::get<0>(*acquired));
  }

  platform::prepare_backend_environment(platform::choose_backend(args));
  auto signals = quit_signals();
  install_quit_signals(signals);

  prepare_host();
  auto context = build_context_on_big_stack();

  core::StateRegistry states;
  auto sessions = SessionManager::create();
  states.manage(sessions);
  states.manage(MirrorHost::from_env());
  states.manage(VoiceHost::create());
  states.manage(RemoteImState::create());
  states.manage(std::make_shared<PendingSlot>());

  core::Runtime runtime;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  app.set_exit_hook([](int status) {
    g_exit_status = status;
    ::kill(::getpid(), SIGUSR1);
  });
  runtime.spawn("maintenance", [&runtime] { return maintenance_loop(runtime); });

  const auto backend = platform::choose_backend(args);
  const std::string version = context.version;
  auto shell = platform::make_shell(backend, app, std::move(context));
  if (!shell) {
    std::fprintf(stderr, "error while building Vorrel App: %s\n", shell.error().c_str());
    on_exit(app);
    runtime.stop();
    return 1;
  }
  platform::Shell& sh = **shell;
  sh.set_invoke_handler([&app](platform::InvokeRequest r) {
    const auto via = r.channel == platform::Channel::Control ? commands::Caller::Via::Control
                                                             : commands::Caller::Via::WebView;
    commands::command_table().invoke(
        commands::Request{std::move(r.command), commands::Payload(std::move(r.args)),
                          commands::Caller{.window_label = std::move(r.window_label), .via = via},
                          commands::Resolver(std::move(r.reply))},
        app);
  });
  app.attach_shell(&sh);
  app.set_exit_hook([&sh](int status) { sh.exit(status); });
  instance->serve(runtime.io(), [&sh](std::vector<std::string> a, std::string cwd) {
    sh.deliver_second_instance(std::move(a), std::move(cwd));
  });

  // The quit signals end the event loop like any exit request (status 0).
  auto signal_thread = core::NamedThread::start("quit-signals", 256 * 1024, [&sh] {
    for (;;) {
      unsigned char sig = 0;
      auto n = ::read(g_signal_pipe[0], &sig, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sh.exit(sig == SIGUSR1 ? g_exit_status.load() : 0);
    }
  });
  if (signal_thread) signal_thread->detach();

  logging::info(kLogTarget, "host ready",
                {logging::field("version", version), logging::field("pid", ::getpid()),
                 logging::field("shell", sh.backend())});

  int status = sh.run(shell_handlers(app, args));
  app.set_exit_hook([](int) {});
  runtime.stop();
  instance.reset();
  return status;
}

}  // namespace vorrel::lib
