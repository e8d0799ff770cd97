// The gtk backend: GTK 3 windows with WebKitGTK web views, the embedded front end on the
// "app" scheme, the invoke channel as a script message handler with reply, and an
// AppIndicator tray icon.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/net/server.hpp"
#include "platform/drops.hpp"
#include "platform/gtk/drop_target.hpp"
#include "platform/gtk/gtk_child_views.hpp"
#include "platform/gtk/media_scheme.hpp"
#include "platform/gtk/navigation.hpp"
#include "platform/gtk/self_test.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"

namespace vorrel::platform {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::platform::gtk";
using gtk::kAppOrigin;
using gtk::navigation_allowed;

std::string dump(const Json& j) {
  return core::json::compact(j);
}

// Hands a job to GLib's default main context. On a thread that already owns the context, such as
// inside a signal handler, the job runs before this call returns; from another thread it is queued
// while the loop runs. The job lives on the heap, and the destroy callback deletes it after its
// single run.
void invoke_on_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One application window with its page. ignore_cursor and keep_above remember what was last asked
// for: apply_input_shape reads the first again after a show, and the overlay probe reads both.
struct View {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool ignore_cursor = false;
  bool keep_above = false;
};

// Implements the shell's hooks on GTK. The hooks for one window look up its View by label and act
// on it, and static handlers turn GTK and WebKit signals into shell events. views_ is the table
// both sides share: a window, web view or content manager that is not in it gets its events
// dropped or its requests refused. start has to succeed before a window is built, because
// build_window_impl uses the web context and the accelerator group made there.
class GtkShell final : public Shell {
 public:
  GtkShell(App& app, app_context::AppContext context) : Shell(app, std::move(context)) {}

  // GTK has to be initialised before the WebKit and accelerator objects are made. Both steps that
  // can fail come first, so a failure leaves web_context_ and accel_ null.
  Status start() {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    auto key = core::net::random_secret(32);
    if (!key) return std::unexpected(key.error());
    invoke_key_ = std::move(*key);
    web_context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context_, "app", &GtkShell::on_app_scheme, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    // A secure scheme gives its pages the features that WebKit keeps for secure contexts,
    // microphone capture among them. Being CORS-enabled lets requests to the scheme follow the
    // CORS rules instead of being turned down outright.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    gtk_media::register_media_scheme(web_context_);
    accel_ = gtk_accel_group_new();
    return {};
  }

  std::string_view backend() const override { return "gtk"; }

 protected:
  // Wires scripts, message handler and signals to the web view before the load starts, so that
  // they are in place for the first document. The hints that matter when a window is mapped are
  // likewise set before it is shown.
  Status build_window_impl(const WindowConfig& config,
                           const std::vector<std::string>& init_scripts) override {
    auto view = std::make_unique<View>();
    view->label = config.label;
    view->content = webkit_user_content_manager_new();
    // The scripts run only in the top frame of pages whose address matches this pattern; a page at
    // another address gets none of them.
    const char* allow[] = {"app://vorrel/*", nullptr};
    for (const auto& script : init_scripts) {
      auto* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(view->content, s);
      webkit_user_script_unref(s);
    }
    // The handler name is the one that transport_script posts to as
    // window.webkit.messageHandlers.vorrel. The signal detail below has to carry the same name, or
    // no message arrives.
    webkit_user_content_manager_register_script_message_handler_with_reply(view->content, "vorrel",
                                                                           nullptr);
    g_signal_connect(view->content, "script-message-with-reply-received::vorrel",
                     G_CALLBACK(&GtkShell::on_script_message), this);
    // The context and the content manager can be given only at construction, hence g_object_new
    // with properties.
    view->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                 "user-content-manager", view->content, nullptr));
    // Dictation and live voice record through the page's own request for the microphone.
    g_object_set(webkit_web_view_get_settings(view->webview), "enable-media-stream", TRUE, nullptr);
    g_signal_connect(view->webview, "permission-request",
                     G_CALLBACK(&GtkShell::on_permission_request), nullptr);
    if (const char* t = std::getenv("VORREL_GTK_SELFTEST"); t && *t) {
      // The page's console (CSP reports, failed loads) goes to standard output for the test, and
      // a machine without a microphone records from WebKit's stand-in device.
      g_object_set(webkit_web_view_get_settings(view->webview),
                   "enable-write-console-messages-to-stdout", TRUE, "enable-mock-capture-devices",
                   TRUE, nullptr);
    }
    // Files dropped from another program reach the page as the desktop's list of paths.
    gtk::accept_file_drops(view->webview, [this](std::vector<std::string> paths) {
      drops::tell_dropped(app().emitter(), paths);
    });
    g_signal_connect(view->webview, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view->webview, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), nullptr);
    g_signal_connect(view->webview, "web-process-terminated",
                     G_CALLBACK(&GtkShell::on_web_process_terminated), nullptr);
    g_signal_connect(view->webview, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy),
                     nullptr);
    // Returning TRUE suppresses WebKit's own context menu.
    g_signal_connect(
        view->webview, "context-menu",
        G_CALLBACK(+[](GtkWidget*, gpointer, gpointer, gpointer) -> gboolean { return TRUE; }),
        nullptr);
    view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(view->window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(view->window), static_cast<int>(config.width),
                                static_cast<int>(config.height));
    // A position needs both coordinates; with only one of them given, config.center decides.
    if (config.x && config.y)
      gtk_window_move(GTK_WINDOW(view->window), static_cast<int>(*config.x),
                      static_cast<int>(*config.y));
    else if (config.center)
      gtk_window_set_position(GTK_WINDOW(view->window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(view->window), config.decorations);
    // A window's visual has to be chosen before it is realized, so this block stays ahead of the
    // first show.
    if (config.transparent) {
      // An RGBA visual and a clear web view: the page's own pixels are all that shows.
      if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(view->window)))
        gtk_widget_set_visual(view->window, visual);
      gtk_widget_set_app_paintable(view->window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view->webview, &clear);
    }
    // The window neither takes the focus when it appears nor accepts it later, until
    // set_traits_impl allows it again.
    if (!config.focus) {
      gtk_window_set_accept_focus(GTK_WINDOW(view->window), FALSE);
      gtk_window_set_focus_on_map(GTK_WINDOW(view->window), FALSE);
    }
    if (config.min_width && config.min_height)
      apply_min_size(*view, *config.min_width, *config.min_height);
    gtk_window_add_accel_group(GTK_WINDOW(view->window), accel_);
    gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->webview));
    // overlay_of in the child views recognises the application's windows by this mark.
    g_object_set_data(G_OBJECT(view->window), "vorrel-shell", this);
    g_signal_connect(view->window, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
    g_signal_connect(view->window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), this);
    g_signal_connect(view->window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), this);
    g_signal_connect(view->window, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);
    gtk_widget_show(GTK_WIDGET(view->webview));
    // Asked for before the show, so that the window appears maximized instead of changing size in
    // front of the user.
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(view->window));
    if (config.visible) gtk_widget_show(view->window);
    const std::string url = std::string(kAppOrigin) + config.url;
    webkit_web_view_load_uri(view->webview, url.c_str());
    // The view has to be in the table before control returns to the main loop: on_app_scheme
    // refuses a web view it cannot find there, and on_load_changed skips it. Window signals that
    // fire during the show above find no view and are dropped.
    views_[config.label] = std::move(view);
    return {};
  }

  // The pointer stays valid until close_impl erases the entry.
  View* find_view(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
  }
  // Runs `op` on the window's view, or answers that there is none.
  template <class Op>
  Status with_view(const std::string& label, Op op) {
    auto* v = find_view(label);
    if (!v) return std::unexpected("window not found: " + label);
    // op runs before with_view returns, which is why callers may capture their arguments by
    // reference.
    op(*v);
    return {};
  }

  Status show_impl(const std::string& label) override {
    return with_view(label, [](View& v) {
      gtk_widget_show(v.window);
      // A cursor setting made before the window had a GdkWindow could not be applied then; it
      // takes effect here.
      apply_input_shape(v);
    });
  }
  Status hide_impl(const std::string& label) override {
    return with_view(label, [](View& v) { gtk_widget_hide(v.window); });
  }
  Status set_focus_impl(const std::string& label) override {
    return with_view(label, [](View& v) {
      // Presenting raises the window and asks for the focus; the grab then directs the keyboard to
      // the page inside it.
      gtk_window_present(GTK_WINDOW(v.window));
      gtk_widget_grab_focus(GTK_WIDGET(v.webview));
    });
  }
  Status unminimize_impl(const std::string& label) override {
    return with_view(label, [](View& v) { gtk_window_deiconify(GTK_WINDOW(v.window)); });
  }
  Status maximize_impl(const std::string& label) override {
    return with_view(label, [](View& v) { gtk_window_maximize(GTK_WINDOW(v.window)); });
  }
  Status close_impl(const std::string& label) override {
    // The window is destroyed while its entry still exists, because the widget pointer comes from
    // that entry. Erasing first would leave the window with nothing here that can reach it.
    auto ok = with_view(label, [](View& v) { gtk_widget_destroy(v.window); });
    if (ok) views_.erase(label);
    return ok;
  }
  Status set_min_size_impl(const std::string& label, double width, double height) override {
    return with_view(label, [&](View& v) { apply_min_size(v, width, height); });
  }
  Status set_background_impl(const std::string& label, std::uint32_t rgba) override {
    return with_view(label, [rgba](View& v) {
      // The colour is packed as red, green, blue, alpha from the highest byte down: 0x336699ff
      // gives 51/255, 102/255, 153/255 and 255/255, that is 0.2, 0.4, 0.6 and fully opaque.
      GdkRGBA c{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0,
                ((rgba >> 8) & 0xff) / 255.0, (rgba & 0xff) / 255.0};
      webkit_web_view_set_background_color(v.webview, &c);
    });
  }
  Status set_theme_impl(const std::string& label, Theme theme) override {
    // GTK 3 has no theme per window: the preference applies to the application.
    return with_view(label, [theme](View&) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   theme == Theme::Dark, nullptr);
    });
  }
  Status set_zoom_impl(const std::string& label, double zoom) override {
    return with_view(label, [zoom](View& v) { webkit_web_view_set_zoom_level(v.webview, zoom); });
  }
  Status set_title_impl(const std::string& label, const std::string& title) override {
    return with_view(
        label, [&title](View& v) { gtk_window_set_title(GTK_WINDOW(v.window), title.c_str()); });
  }

  Status set_app_menu_impl(const std::vector<MenuItem>& menu) override {
    // GTK has no global menu bar: the items with accelerators become window shortcuts.
    for (auto& closure : accel_closures_) gtk_accel_group_disconnect(accel_, closure);
    // Disconnecting made the group drop its closures, and their AccelData with them, so the stored
    // pointers are dead and have to go.
    accel_closures_.clear();
    // A named std::function, because a lambda cannot call itself; submenus are walked to whatever
    // depth they have.
    std::function<void(const std::vector<MenuItem>&)> walk =
        [&](const std::vector<MenuItem>& items) {
          for (const auto& item : items) {
            if (item.kind == MenuItem::Kind::Submenu) walk(item.items);
            if (item.kind != MenuItem::Kind::Item || item.accelerator.empty()) continue;
            // "CmdOrCtrl+K" becomes "<Control>K", the form that gtk_accelerator_parse reads. Text
            // that it cannot parse leaves key at 0, and the item then gets no shortcut.
            std::string accel = item.accelerator;
            if (auto p = accel.find("CmdOrCtrl+"); p != std::string::npos)
              accel.replace(p, 10, "<Control>");
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(accel.c_str(), &key, &mods);
            if (!key) continue;
            // A swapped closure passes its data as the first argument, so on_accel needs just that
            // one parameter. The group takes over the floating reference, and the finalizer
            // deletes the AccelData when the closure goes; accel_closures_ therefore holds
            // borrowed pointers.
            GClosure* real = g_cclosure_new_swap(
                G_CALLBACK(&GtkShell::on_accel), new AccelData{this, item.id},
                [](gpointer data, GClosure*) { delete static_cast<AccelData*>(data); });
            gtk_accel_group_connect(accel_, key, mods, GTK_ACCEL_VISIBLE, real);
            accel_closures_.push_back(real);
          }
        };
    walk(menu);
    return {};
  }

  // Without a host on the session bus the icon would show nowhere, so that case is reported as an
  // error. The indicator takes its icon by path, so the PNG is first written to the runtime folder
  // under the tray's id.
  Status create_tray_impl(const TraySpec& spec) override {
    if (!status_notifier_host())
      return std::unexpected("no status notifier host on the session bus");
    auto dir = SingleInstance::runtime_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto icon = *dir / (spec.id + ".png");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the indicator is told of it.
    std::ofstream(icon, std::ios::binary) << spec.icon_png;
    indicator_ =
        app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    // An indicator needs a menu to be shown, so setting one is part of creating it.
    return set_tray_menu_impl(spec.menu);
  }

  // Builds a whole new menu on each call; the indicator takes the new one over and lets go of the
  // one before.
  Status set_tray_menu_impl(const std::vector<MenuItem>& menu) override {
    if (!indicator_) return std::unexpected("no tray icon");
    app_indicator_set_menu(indicator_, GTK_MENU(build_menu(menu)));
    return {};
  }

  // keep_above is stored beside the GTK call for the overlay probe. The utility hint is set only
  // while the window is unmapped, because GTK wants the type hint before a window is shown; on a
  // mapped window traits.shadow changes nothing.
  Status set_traits_impl(const std::string& label, const WindowTraits& traits) override {
    return with_view(label, [&](View& v) {
      auto* w = GTK_WINDOW(v.window);
      gtk_window_set_keep_above(w, traits.always_on_top);
      v.keep_above = traits.always_on_top;
      gtk_window_set_skip_taskbar_hint(w, traits.skip_taskbar);
      gtk_window_set_skip_pager_hint(w, traits.skip_taskbar);
      gtk_window_set_accept_focus(w, traits.focusable);
      gtk_window_set_focus_on_map(w, traits.focusable);
      gtk_window_set_resizable(w, traits.resizable);
      // Undecorated GTK windows draw no shadow of their own; the type hint keeps the window
      // manager from adding one to an overlay.
      if (!traits.shadow && !gtk_widget_get_mapped(v.window))
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    });
  }
  // An empty input shape lets every click through to what lies below; none restores it.
  Status set_ignore_cursor_events_impl(const std::string& label, bool ignore) override {
    return with_view(label, [ignore](View& v) {
      v.ignore_cursor = ignore;
      apply_input_shape(v);
    });
  }
  static void apply_input_shape(View& v) {
    auto* gdk = gtk_widget_get_window(v.window);
    // There is no GdkWindow until the window is realized. The wish stays in ignore_cursor, and
    // show_impl calls this again.
    if (!gdk) return;
    if (v.ignore_cursor) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  }
  Status set_position_impl(const std::string& label, double x, double y) override {
    return with_view(label, [&](View& v) {
      // Rounded to the nearest pixel, not cut off: 10.6 becomes 11.
      gtk_window_move(GTK_WINDOW(v.window), static_cast<int>(std::lround(x)),
                      static_cast<int>(std::lround(y)));
    });
  }
  Status set_size_impl(const std::string& label, double width, double height) override {
    return with_view(label, [&](View& v) {
      gtk_window_resize(GTK_WINDOW(v.window), static_cast<int>(std::lround(width)),
                        static_cast<int>(std::lround(height)));
    });
  }
  // Answers in device pixels, or not at all when there is no display, seat or pointer.
  std::optional<std::pair<double, double>> cursor_position_impl() const override {
    auto* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    auto* seat = gdk_display_get_default_seat(display);
    auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK reports logical pixels of the monitor under the pointer.
    auto* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // A pointer at (800, 450) on a monitor with scale 2 is reported as (1600, 900). Outside all
    // monitors the scale counts as 1.
    const int s = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return std::pair{static_cast<double>(x * s), static_cast<double>(y * s)};
  }

  Status set_tray_tooltip_impl(const std::string& tooltip) override {
    if (!indicator_) return std::unexpected("no tray icon");
    // The text goes in as the indicator's title, the same slot that create_tray_impl fills from
    // spec.tooltip.
    app_indicator_set_title(indicator_, tooltip.c_str());
    return {};
  }
  Status set_tray_title_impl(const std::string& title) override {
    if (!indicator_) return std::unexpected("no tray icon");
    // The second argument is the guide text from which a panel reserves width. Passing the title
    // itself reserves just what the current text needs.
    app_indicator_set_label(indicator_, title.c_str(), title.c_str());
    return {};
  }
  Status set_badge_count_impl(std::optional<std::int64_t> count) override {
    return desktop_bus::update_launcher_entry(count);
  }

  // GDK gives logical sizes, and each is multiplied by the monitor's whole-number scale: 1920x1080
  // at x = 1920 with scale 2 is reported as 3840x2160 at x = 3840. The work area is the part left
  // free by panels and is scaled the same way. A monitor without a model is named by its index,
  // such as monitor-0.
  std::vector<Monitor> monitors_impl() const override {
    std::vector<Monitor> out;
    auto* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      auto* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int s = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      GdkRectangle wa;
      gdk_monitor_get_workarea(m, &wa);
      out.push_back({model ? model : fmt::format("monitor-{}", i), r.x * s, r.y * s,
                     static_cast<unsigned>(r.width * s), static_cast<unsigned>(r.height * s),
                     static_cast<double>(s),
                     Rect{wa.x * s, wa.y * s, static_cast<unsigned>(wa.width * s),
                          static_cast<unsigned>(wa.height * s)}});
    }
    return out;
  }

  bool app_is_active_impl() const override {
    for (const auto& [label, v] : views_)
      if (gtk_window_is_active(GTK_WINDOW(v->window))) return true;
    return false;
  }

  // A job posted from the main thread can run inside this very call, so do not hold a lock here
  // that the job needs.
  void post_impl(std::function<void()> job) override { invoke_on_main(std::move(job)); }
  void loop_impl() override { gtk_main(); }
  void quit_impl() override { gtk_main_quit(); }

  // Returns page code whose post(c,a) sends one JSON string and unpacks the JSON string that
  // on_script_message answers with. {"ok":true,"value":3} resolves to 3, and
  // {"ok":false,"error":"no"} throws "no". The key passes through dump, so it lands in the script
  // as a quoted string.
  std::string transport_script() const override {
    return "function post(c,a){return window.webkit.messageHandlers.vorrel.postMessage("
           "JSON.stringify({cmd:c,args:a,key:" +
           dump(invoke_key_) +
           "})).then(function(r){var m=JSON.parse(r);if(m.ok)"
           "return m.bytes!==undefined?bytes(m.bytes):m.value;throw m.error;});}";
  }

  // Without a target the event goes to every window. The script text is put together before the
  // job is posted, because name and payload_json are views that may be gone when the job runs. A
  // page that has not defined __VORREL_INTERNALS__ yet skips the event. payload_json has to be
  // JSON text already, since it is pasted in unquoted.
  void deliver_event_impl(const std::optional<std::string>& target, std::string_view name,
                          std::string_view payload_json) override {
    // JSON is a JavaScript expression: name and payload go in as literals, never as code.
    std::string script = "window.__VORREL_INTERNALS__&&window.__VORREL_INTERNALS__.dispatch(" +
                         dump(name) + "," + std::string(payload_json) + ")";
    invoke_on_main([this, target, script = std::move(script)] {
      for (auto& [label, v] : views_) {
        if (target && *target != label) continue;
        webkit_web_view_evaluate_javascript(v->webview, script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    });
  }

 private:
  // What a menu item needs to report itself. Window shortcuts and tray items both use it, and the
  // closure or signal connection that carries it deletes it. self is borrowed.
  struct AccelData {
    GtkShell* self;
    std::string id;
  };

  // Reports the item behind a window shortcut. TRUE marks the key press as handled.
  static gboolean on_accel(gpointer data) {
    auto* a = static_cast<AccelData*>(data);
    a->self->menu_event_from_backend(a->id);
    return TRUE;
  }

  // Asks the session bus whether the tray watcher's name has an owner. The call blocks the thread
  // for at most 1000 ms while it waits for the reply; no bus, an error and a timeout all count as
  // no host.
  static bool status_notifier_host() {
    GError* error = nullptr;
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
    auto* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    bool owned = false;
    if (reply) {
      gboolean b = FALSE;
      g_variant_get(reply, "(b)", &b);
      owned = b;
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned;
  }

  // Calls itself for submenus. The returned menu has a floating reference, which the parent item
  // or the indicator takes over.
  GtkWidget* build_menu(const std::vector<MenuItem>& items) {
    auto* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* w = nullptr;
      if (item.kind == MenuItem::Kind::Separator)
        w = gtk_separator_menu_item_new();
      else {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_widget_set_sensitive(w, item.enabled);
        if (item.kind == MenuItem::Kind::Submenu)
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(item.items));
        else
          g_signal_connect_data(
              w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                // Tray items report through tray_menu_event_from_backend, window shortcuts through
                // menu_event_from_backend, though both carry the same data.
                auto* a = static_cast<AccelData*>(data);
                a->self->tray_menu_event_from_backend(a->id);
              }),
              new AccelData{this, item.id},
              [](gpointer data, GClosure*) { delete static_cast<AccelData*>(data); },
              GConnectFlags{});
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
  }

  void apply_min_size(View& v, double w, double h) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(w);
    g.min_height = static_cast<int>(h);
    // The mask tells GTK that only the minimum fields of the geometry are meant, so the zeroed
    // rest is not read as limits.
    gtk_window_set_geometry_hints(GTK_WINDOW(v.window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  // Null means that the window is not in the table, which is the case while build_window_impl is
  // still at work; the signal handlers then drop the event.
  View* view_of_window(GtkWidget* window) {
    for (auto& [label, v] : views_)
      if (v->window == window) return v.get();
    return nullptr;
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (auto* v = self->view_of_window(widget))
      self->window_event_from_backend(v->label, {WindowEvent::Kind::CloseRequested});
    return TRUE;  // the shell closes the window itself when nobody prevented it
  }
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (auto* v = self->view_of_window(widget))
      self->window_event_from_backend(v->label, {WindowEvent::Kind::Focused, true});
    // FALSE lets GTK's own focus handling run as well.
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (auto* v = self->view_of_window(widget))
      self->window_event_from_backend(v->label, {WindowEvent::Kind::Focused, false});
    return FALSE;
  }
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    auto* v = self->view_of_window(widget);
    if (!v) return FALSE;
    // The comparisons below need the values from before the update, so this read has to come
    // first. A window dragged from x = 100 to x = 140 with its size unchanged reports Moved and
    // not Resized.
    auto old = self->window(v->label);
    self->update_model(v->label, [&](WindowState& w) {
      w.x = e->x;
      w.y = e->y;
      w.width = e->width;
      w.height = e->height;
    });
    if (old && (old->width != e->width || old->height != e->height))
      self->window_event_from_backend(v->label, {WindowEvent::Kind::Resized});
    if (old && (old->x != e->x || old->y != e->y))
      self->window_event_from_backend(v->label, {WindowEvent::Kind::Moved});
    return FALSE;
  }

  // The views show the application's own page only: a navigation elsewhere and a new window
  // are refused (links leave the page through the host's opener, never in a view).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    // Has to come first: a response decision is not a navigation decision, and the cast below
    // would not fit it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The type is tested together with the address, so a request for a new window is refused even
    // when its address is allowed.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && navigation_allowed(uri))
      return FALSE;
    logging::warn(
        kLogTarget, "navigation refused",
        {logging::field("uri", uri ? std::string(uri).substr(0, 200) : std::string()),
         logging::field("newWindow", type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)});
    // Settles the decision. Returning FALSE without it would leave the choice to WebKit's default,
    // which goes ahead with the navigation.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The microphone, for the application's own page only; every other request (a camera, the
  // screen, the location, notifications) is refused.
  static gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                                        gpointer) {
    const char* uri = webkit_web_view_get_uri(webview);
    const bool own_page = uri && std::string_view(uri).starts_with(gtk::kAppOrigin);
    if (own_page && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      // A request for microphone and camera together is also a video request, so it is refused as
      // a whole.
      if (webkit_user_media_permission_is_for_audio_device(media) &&
          !webkit_user_media_permission_is_for_video_device(media)) {
        webkit_permission_request_allow(request);
        return TRUE;
      }
    }
    logging::info(kLogTarget, "page permission refused",
                  {logging::field("kind", G_OBJECT_TYPE_NAME(request))});
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // A page that never finishes loading leaves a blank window: the log says why.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer) {
    logging::warn(kLogTarget, "page load failed",
                  {logging::field("uri", uri ? std::string(uri).substr(0, 200) : std::string()),
                   logging::field("error", error ? error->message : "")});
    // FALSE lets WebKit go on to show its own error page.
    return FALSE;
  }
  static void on_web_process_terminated(WebKitWebView* webview,
                                        WebKitWebProcessTerminationReason reason, gpointer) {
    const char* uri = webkit_web_view_get_uri(webview);
    logging::warn(kLogTarget, "web process ended",
                  {logging::field("reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                ? "exceeded its memory limit"
                                                : "terminated by the application"),
                   logging::field("uri", uri ? std::string(uri).substr(0, 200) : std::string())});
  }

  // Forwards the start and the end of a load; the stages between are not reported. A finished load
  // also sets off the test hooks: the window labelled "pet" gets the overlay probe, the others the
  // self-test.
  static void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    for (auto& [label, v] : self->views_) {
      if (v->webview != webview) continue;
      const std::string l = label;
      if (event == WEBKIT_LOAD_STARTED) self->page_load_from_backend(l, PageLoad::Started);
      if (event == WEBKIT_LOAD_FINISHED) {
        self->page_load_from_backend(l, PageLoad::Finished);
        if (l == "pet")
          self->maybe_probe_overlay(*v);
        else
          self->maybe_self_test(webview);
      }
      return;
    }
  }

  // The invoke channel. The calling web view is the one whose content manager delivered the
  // message; a view that is not one of the application's windows, or whose page is not the
  // application's own, is refused.
  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    View* view = nullptr;
    for (auto& [label, v] : self->views_)
      if (v->content == content) view = v.get();
    const char* uri = view ? webkit_web_view_get_uri(view->webview) : nullptr;
    // Each refusal is logged and also answered, so that the page's promise is rejected instead of
    // staying open.
    auto refuse = [&](const char* why) {
      logging::warn(kLogTarget, "invoke refused", {logging::field("reason", why)});
      webkit_script_message_reply_return_error_message(reply, why);
      return TRUE;
    };
    if (!view || !uri || !std::string_view(uri).starts_with(kAppOrigin))
      return refuse("invoke from a page that is not the application's");
    if (!jsc_value_is_string(value)) return refuse("malformed invoke message");
    char* text = jsc_value_to_string(value);
    // Parsed with exceptions off: bad JSON gives a discarded value, which is_object turns down
    // next. That test has to come before the lookups of "cmd", which need an object.
    Json message = Json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
      return refuse("malformed invoke message");
    // The page's per-launch key, compared in constant time, on every request.
    const auto key = message.contains("key") && message["key"].is_string()
                         ? message["key"].get<std::string>()
                         : std::string();
    if (!core::net::equal_secret(key, self->invoke_key_)) return refuse("wrong invoke key");
    // The answer may come after this handler has returned, so the reply and the context each get a
    // reference here. The callback below releases both, so it has to be called exactly once for
    // the counts to balance.
    webkit_script_message_reply_ref(reply);
    // The answer is made in the context the message came from: a context of its own per answer
    // would start and tear down a JavaScript machine in this process for every invoke.
    auto* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // args is optional; a message without it is passed on with an empty object.
    Json args = message.contains("args") ? message["args"] : Json::object();
    self->invoke_from_page(view->label, Channel::WebView, message["cmd"].get<std::string>(),
                           std::move(args), [reply, ctx](bool ok, std::string body, bool bytes) {
                             // For an error or a value, body has to be JSON text already, because
                             // it is pasted in as it stands. Bytes can hold anything and travel as
                             // base64: the three bytes abc become {"ok":true,"bytes":"YWJj"}.
                             std::string answer;
                             if (!ok)
                               answer = R"({"ok":false,"error":)" + body + "}";
                             else if (bytes) {
                               gchar* b64 = g_base64_encode(
                                   reinterpret_cast<const guchar*>(body.data()), body.size());
                               answer = std::string(R"({"ok":true,"bytes":")") + b64 + "\"}";
                               g_free(b64);
                             } else
                               answer = R"({"ok":true,"value":)" + body + "}";
                             // The WebKit and JavaScript objects belong to the main thread, while
                             // the answer may be given on another. The text is therefore built
                             // first, and only the hand-over runs on the main thread.
                             invoke_on_main([reply, ctx, answer = std::move(answer)] {
                               auto* v = jsc_value_new_string(ctx, answer.c_str());
                               webkit_script_message_reply_return_value(reply, v);
                               g_object_unref(v);
                               webkit_script_message_reply_unref(reply);
                               g_object_unref(ctx);
                             });
                           });
    return TRUE;
  }

  // Serves the embedded assets to web views that are in views_. Each way out finishes the request
  // once, with an error or a response; a request left unfinished would keep the page waiting.
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    bool ours = false;
    for (auto& [label, v] : self->views_) ours = ours || v->webview == view;
    if (!ours) {
      GError* e =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an application view");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    std::string error;
    auto asset = app_context::resolve_asset(self->context().assets,
                                            webkit_uri_scheme_request_get_path(request), &error);
    if (!asset) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error.c_str());
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    // The stream reads straight from this string without copying it, so the string is tied to the
    // stream object and deleted along with it. The stream's own destroy callback is empty because
    // it must not free the string a second time.
    auto* body = new std::string(std::move(asset->body));
    auto* stream = g_memory_input_stream_new_from_data(
        body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "vorrel-body", body,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Explicit headers replace what set_content_type recorded as far as the stylesheet check is
    // concerned: without the header a crossorigin stylesheet fails WebKit's strict MIME check
    // ("non CSS MIME types are not allowed in strict mode") and the page stays unstyled.
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    if (asset->content_type == "text/html")
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  self->context().csp_for_page(asset->path).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps what it still needs of the response and the stream, so these calls only
    // give up the references made here.
    g_object_unref(response);
    g_object_unref(stream);
  }

  // The window check of the GTK test, once, when VORREL_GTK_SELFTEST names its folder.
  void maybe_self_test(WebKitWebView* webview) {
    const char* dir = std::getenv("VORREL_GTK_SELFTEST");
    if (!dir || !*dir || self_tested_ || views_.empty()) return;
    // Set before the start, so that a later finished load, from a reload or another window, does
    // not start the test again. The window handed over is "main" if there is one, else the first
    // in label order.
    self_tested_ = true;
    gtk_self_test::start(
        dir, webview,
        find_view("main") ? find_view("main")->window : views_.begin()->second->window);
  }
  // The overlay window's traits as GTK holds them, once, for the same test.
  void maybe_probe_overlay(View& v) {
    const char* dir = std::getenv("VORREL_GTK_SELFTEST");
    if (!dir || !*dir || overlay_probed_) return;
    overlay_probed_ = true;
    // The callback reads the two flags when it is called, not now, and refers to the View
    // directly, so the window must still be open at that time.
    gtk_self_test::probe_overlay(dir, v.webview, v.window, [&v] {
      return std::pair{v.keep_above, v.ignore_cursor};
    });
  }

  bool overlay_probed_ = false;
  WebKitWebContext* web_context_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  // Borrowed from accel_, which owns the closures; kept so that the next menu can disconnect them.
  std::vector<GClosure*> accel_closures_;
  // Null until create_tray_impl makes it; the other tray methods test it and report an error
  // without it.
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, std::unique_ptr<View>> views_;
  // Made by start at each launch, built into transport_script and demanded by on_script_message
  // with each invoke.
  std::string invoke_key_;
  bool self_tested_ = false;
};

}  // namespace

// Hands out a shell only when start has succeeded; otherwise the error goes to the caller and the
// shell is discarded.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(App& app,
                                                                  app_context::AppContext context) {
  auto shell = std::make_unique<GtkShell>(app, std::move(context));
  auto ok = shell->start();
  if (!ok) return std::unexpected(ok.error());
  // The child-view backend keeps a plain reference to the shell, so the shell has to outlive it.
  // Returning the unique_ptr moves only the pointer, and the reference stays valid.
  child_views::install(gtk_child_views::make(*shell));
  return shell;
}

}  // namespace vorrel::platform
