#include "platform/gtk/self_test.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"

namespace vorrel::platform::gtk_self_test {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::platform::gtk";

struct Probe {
  std::string folder;
  WebKitWebView* webview;
  GtkWidget* window;
  // The script step that runs (1: script.js, then 2: script-2.js, …).
  int step = 1;
};

// The files of a script step: `script.js` answers into `script.json` for the first step,
// `script-2.js` into `script-2.json` for the second, and so on.
std::string step_file(const Probe& p, int step, const char* base, const char* ext) {
  return p.folder + "/" + base + (step == 1 ? "" : "-" + std::to_string(step)) + ext;
}

bool run_step(Probe* p);

// An async function: the bridge answers through a promise, which a plain evaluation would hand
// back unresolved.
constexpr const char* kProbe =
    "var out={theme:String(window.__VORREL_BOOT_THEME__),"
    "locale:String(window.__VORREL_BOOT_LOCALE__),"
    "internals:typeof window.__VORREL_INTERNALS__,"
    "lang:document.documentElement.lang,"
    "title:(document.querySelector('.boot-title')||{}).textContent||null,"
    "stylesheets:Array.prototype.filter.call(document.styleSheets,function(s){"
    "return !!s.href;}).length,"
    "styledRules:Array.prototype.reduce.call(document.styleSheets,function(n,s){"
    "try{return s.href?n+s.cssRules.length:n;}catch(e){return n;}},0),"
    "rootChildren:(document.getElementById('root')||{childElementCount:-1}).childElementCount};"
    "try{out.invoke=await window.__VORREL_INTERNALS__.invoke('is_updater_plugin_enabled',{});}"
    "catch(e){out.invokeError=String(e);}"
    "return JSON.stringify(out);";

// What the display server shows of the window (not what WebKit would paint).
void write_window_capture(const Probe& p, const std::string& file) {
  auto* window = gtk_widget_get_window(p.window);
  if (!window) return;
  const int w = gdk_window_get_width(window), h = gdk_window_get_height(window);
  if (auto* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, w, h)) {
    gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
}

void on_snapshot(GObject* obj, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Probe*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, &error);
  if (surface) {
    cairo_surface_write_to_png(surface, (p->folder + "/snapshot.png").c_str());
    cairo_surface_destroy(surface);
  } else {
    logging::warn(kLogTarget, "gtk self-test snapshot failed",
                  {logging::field("error", error ? error->message : "")});
  }
  g_clear_error(&error);
  std::ofstream(p->folder + "/done") << "1";
  delete p;
}

// The text a page function answered, or a JSON object naming what went wrong.
std::string answered_text(GObject* obj, GAsyncResult* res, const char* none) {
  GError* error = nullptr;
  JSCValue* v =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &error);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  } else {
    out = nlohmann::json{{"error", error ? error->message : none}}.dump();
  }
  g_clear_error(&error);
  if (v) g_object_unref(v);
  return out;
}

void on_probe(GObject* obj, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Probe*>(data);
  const std::string out = answered_text(obj, res, "the probe answered no text");
  std::ofstream(p->folder + "/probe.json") << out;
  logging::info(kLogTarget, "gtk self-test probe", {logging::field("result", out)});
  write_window_capture(*p, p->folder + "/window.png");
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(obj), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &on_snapshot, p);
}

void run_probe(Probe* p) {
  webkit_web_view_call_async_javascript_function(p->webview, kProbe, -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_probe, p);
}

// Where GTK placed the child web views that lie over the page (in the page's own coordinates),
// and what they show: the page's idea of where they should be is only half of the story.
void write_child_views(const Probe& p, const std::string& file) {
  nlohmann::json out = nlohmann::json::array();
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(p.window));
  if (content && GTK_IS_OVERLAY(content)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(content));
    for (GList* l = children; l; l = l->next) {
      auto* child = GTK_WIDGET(l->data);
      if (!WEBKIT_IS_WEB_VIEW(child) || child == GTK_WIDGET(p.webview)) continue;
      GtkAllocation a;
      gtk_widget_get_allocation(child, &a);
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(child, GTK_WIDGET(p.webview), 0, 0, &x, &y);
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
      const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(child));
      const auto* label =
          static_cast<const char*>(g_object_get_data(G_OBJECT(child), "vorrel-child-label"));
      out.push_back({{"label", label ? label : ""},
                     {"uri", uri ? uri : ""},
                     {"title", title ? title : ""},
                     {"mapped", static_cast<bool>(gtk_widget_get_mapped(child))},
                     {"x", x},
                     {"y", y},
                     {"width", a.width},
                     {"height", a.height}});
    }
    g_list_free(children);
  }
  std::ofstream(file) << out.dump();
}

// After the layout the script's last moves asked for (GTK lays out before it goes idle).
// After each step the views are written (and, after the first, the window is captured as
// `window-<step>.png`), then the next step runs, or the probe after the last.
gboolean after_script(gpointer data) {
  auto* p = static_cast<Probe*>(data);
  write_child_views(*p, step_file(*p, p->step, "child-views", ".json"));
  if (std::ifstream(step_file(*p, p->step + 1, "script", ".js"))) {
    write_window_capture(*p, p->folder + "/window-" + std::to_string(p->step) + ".png");
    ++p->step;
    if (run_step(p)) return G_SOURCE_REMOVE;
  }
  run_probe(p);
  return G_SOURCE_REMOVE;
}

// The answer of the test's own script (its text, or the error), then the next step.
void on_script(GObject* obj, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Probe*>(data);
  std::ofstream(step_file(*p, p->step, "script", ".json"))
      << answered_text(obj, res, "the script answered no text");
  g_idle_add_full(G_PRIORITY_LOW, &after_script, p, nullptr);
}

// Runs the script of the probe's step, when the folder holds one.
bool run_step(Probe* p) {
  std::ifstream in(step_file(*p, p->step, "script", ".js"), std::ios::binary);
  if (!in) return false;
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  webkit_web_view_call_async_javascript_function(p->webview, script.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, &on_script, p);
  return true;
}

// A test may leave `script.js` in the folder: the body of an async function run in the page
// before the probe (to drive the page into the state the captures should show); it answers text.
// `script-2.js` and later ones run after it, each once the views of the one before are written.
gboolean run(gpointer data) {
  auto* p = static_cast<Probe*>(data);
  if (!run_step(p)) run_probe(p);
  return G_SOURCE_REMOVE;
}

struct OverlayProbe {
  std::string folder;
  WebKitWebView* webview;
  GtkWidget* window;
  std::function<std::pair<bool, bool>()> applied;
};

void on_overlay_snapshot(GObject* obj, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<OverlayProbe*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, &error);
  if (surface) {
    cairo_surface_write_to_png(surface, (p->folder + "/overlay.png").c_str());
    cairo_surface_destroy(surface);
  }
  g_clear_error(&error);
  std::ofstream(p->folder + "/overlay-done") << "1";
  delete p;
}

gboolean run_overlay(gpointer data) {
  auto* p = static_cast<OverlayProbe*>(data);
  auto* w = GTK_WINDOW(p->window);
  auto* screen = gtk_widget_get_screen(p->window);
  const auto [keep_above, pass_through] = p->applied();
  const nlohmann::json out = {
      {"rgba", gtk_widget_get_visual(p->window) == gdk_screen_get_rgba_visual(screen)},
      {"acceptFocus", static_cast<bool>(gtk_window_get_accept_focus(w))},
      {"skipTaskbar", static_cast<bool>(gtk_window_get_skip_taskbar_hint(w))},
      {"decorated", static_cast<bool>(gtk_window_get_decorated(w))},
      {"resizable", static_cast<bool>(gtk_window_get_resizable(w))},
      {"visible", static_cast<bool>(gtk_widget_get_visible(p->window))},
      {"keepAbove", keep_above},
      {"passThrough", pass_through}};
  std::ofstream(p->folder + "/overlay.json") << out.dump();
  // Transparent parts stay transparent in the snapshot.
  webkit_web_view_get_snapshot(p->webview, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
                               &on_overlay_snapshot, p);
  return G_SOURCE_REMOVE;
}

}  // namespace

void probe_overlay(const std::string& folder, WebKitWebView* webview, GtkWidget* window,
                   std::function<std::pair<bool, bool>()> applied) {
  g_timeout_add(1500, &run_overlay, new OverlayProbe{folder, webview, window, std::move(applied)});
}

void start(const std::string& folder, WebKitWebView* webview, GtkWidget* window) {
  g_timeout_add(1500, &run, new Probe{folder, webview, window});
}

}  // namespace vorrel::platform::gtk_self_test
