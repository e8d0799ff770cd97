/*
 * Keeps a labelled set of WebKit views that float over the page of an application window, and
 * reports their loads, titles and downloads to the handlers in each view's spec. Work on the
 * widgets is sent to the main thread through the shell, while children_ is guarded by a mutex so
 * that lookups can come from other threads. Adding a view wraps the window's content in a
 * GtkOverlay on first use, and the overlay then asks on_child_position where to put the view.
 * WebKit signals come back to static handlers, which read the label from the widget and look up
 * the handlers in the map.
 */
#include "platform/gtk/gtk_child_views.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

namespace vorrel::platform::gtk_child_views {

namespace {

using child_views::DownloadEvent;

// The view pointer is borrowed: the overlay holds the widget, and close drops the map entry before
// it destroys it. url starts as the requested address and then follows the view's own address at
// the start and end of a load.
struct Child {
  child_views::Spec spec;
  std::string url;
  WebKitWebView* view = nullptr;
};

class GtkChildViews final : public child_views::Backend,
                            public std::enable_shared_from_this<GtkChildViews> {
 public:
  explicit GtkChildViews(Shell& shell) : shell_(shell) {}

  // Builds the view on the main thread and blocks the caller until that is done. The checks for a
  // duplicate label and an unknown window come before anything is created, so a refusal leaves no
  // half-built view behind.
  Status add(child_views::Spec spec) override {
    return shell_.run_on_main_and_wait([this, spec = std::move(spec)]() mutable -> Status {
      if (find(spec.label))
        return std::unexpected("a webview with label `" + spec.label + "` already exists");
      GtkWidget* overlay = overlay_of(spec.window_label);
      if (!overlay) return std::unexpected("window not found: " + spec.window_label);
      // One ephemeral context, made with the first view and shared by the later ones, keeps
      // cookies and storage in memory. The download handler is connected here, once, so a download
      // is reported once however many views exist.
      if (!context_) {
        context_ = webkit_web_context_new_ephemeral();
        g_signal_connect(context_, "download-started",
                         G_CALLBACK(&GtkChildViews::on_download_started), this);
      }
      auto* content = webkit_user_content_manager_new();
      for (const auto& script : spec.init_scripts) {
        auto* user =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user);
        webkit_user_script_unref(user);
      }
      auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", content, nullptr));
      // The view holds its own reference to the manager, so the one from its creation is given up.
      g_object_unref(content);
      // The signal handlers get only the widget, so the label travels on it; the copy is freed
      // with the view.
      g_object_set_data_full(G_OBJECT(view), "vorrel-child-label", g_strdup(spec.label.c_str()),
                             g_free);
      g_signal_connect(view, "load-changed", G_CALLBACK(&GtkChildViews::on_load_changed), this);
      g_signal_connect(view, "notify::title", G_CALLBACK(&GtkChildViews::on_title), this);
      // The rectangle has to be on the widget before the overlay first asks for it.
      // show_where_asked comes last because it needs the rectangle and a parent, and because the
      // plain show would undo its hiding.
      place(GTK_WIDGET(view), spec.x, spec.y, spec.width, spec.height);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(view));
      gtk_widget_show(GTK_WIDGET(view));
      show_where_asked(GTK_WIDGET(view));
      // The label is read before the view description moves into the map (the value is made first).
      const std::string label = spec.label, url = spec.url;
      {
        // The entry goes in before the load starts, because on_load_changed finds the url slot and
        // the handlers by label. The lock ends before the load, so that a handler can take it.
        std::lock_guard lock(mutex_);
        children_[label] = Child{std::move(spec), url, view};
      }
      webkit_web_view_load_uri(view, url.c_str());
      return {};
    });
  }

  bool exists(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    return children_.contains(label);
  }

  // Answers from the stored spec: the bounds are those last asked for, in page pixels, not the
  // clamped and scaled rectangle on the screen.
  std::optional<child_views::ViewInfo> info(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    auto it = children_.find(label);
    if (it == children_.end()) return std::nullopt;
    const auto& s = it->second.spec;
    return child_views::ViewInfo{label, s.window_label, it->second.url, s.x,
                                 s.y,   s.width,        s.height};
  }

  std::vector<std::string> labels() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, c] : children_) out.push_back(label);
    return out;
  }

  // Stores the values as given in the spec and clamped ones on the widget, then decides anew on
  // visibility, so a view moved back inside the window shows again.
  Status set_bounds(const std::string& label, double x, double y, double w, double h) override {
    return on_view(label, [=, this](Child& c) {
      c.spec.x = x, c.spec.y = y, c.spec.width = w, c.spec.height = h;
      place(GTK_WIDGET(c.view), x, y, w, h);
      show_where_asked(GTK_WIDGET(c.view));
    });
  }
  Status navigate(const std::string& label, const std::string& url) override {
    return on_view(label, [url](Child& c) { webkit_web_view_load_uri(c.view, url.c_str()); });
  }
  Status reload(const std::string& label) override {
    return on_view(label, [](Child& c) { webkit_web_view_reload(c.view); });
  }
  Status close(const std::string& label) override {
    return shell_.run_on_main_and_wait([this, label]() -> Status {
      WebKitWebView* view = nullptr;
      {
        std::lock_guard lock(mutex_);
        auto it = children_.find(label);
        if (it == children_.end()) return std::unexpected("webview not found: " + label);
        view = it->second.view;
        children_.erase(it);
      }
      // Destroyed with the lock released: a signal that fires during destruction may look up its
      // handlers, which locks mutex_, and a std::mutex cannot be locked twice by one thread.
      gtk_widget_destroy(GTK_WIDGET(view));
      return {};
    });
  }

  // Success means the script was queued, not that it ran. If the view is closed before the queued
  // job runs, the script is dropped and done is not called.
  Status eval(const std::string& label, const std::string& script,
              child_views::EvalDone done) override {
    if (!exists(label)) return std::unexpected("webview not found: " + label);
    // The job may outlive the caller's use of this object, so it holds a shared reference to it.
    auto self = shared_from_this();
    return shell_.run_on_main([self, label, script, done] {
      auto* view = self->find(label);
      if (!view) return;
      // The pending call owns this heap copy, and on_eval_done takes it over and deletes it.
      // Without a callback no result is asked for.
      auto* call = done ? new child_views::EvalDone(done) : nullptr;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr,
                                          call ? &GtkChildViews::on_eval_done : nullptr, call);
    });
  }

  // Blocks the calling thread for up to five seconds once the request is queued. A failure to
  // queue and a timeout give an empty list, just like a page without cookies. The cookies come
  // from the shared context, so the label only has to exist; it does not narrow the result.
  std::vector<child_views::Cookie> cookies(const std::string& label,
                                           const std::string& url) const override {
    // The store answers on the main thread; a caller there goes without cookies.
    if (shell_.on_main_thread() || !exists(label) || !context_) return {};
    // Shared with the callback, so that an answer that comes after the timeout still finds a live
    // promise to set.
    auto answer = std::make_shared<std::promise<std::vector<child_views::Cookie>>>();
    auto got = answer->get_future();
    struct Ask {
      std::shared_ptr<std::promise<std::vector<child_views::Cookie>>> answer;
    };
    auto* manager = webkit_web_context_get_cookie_manager(context_);
    std::string target = url;
    auto queued = shell_.run_on_main([manager, target, answer] {
      webkit_cookie_manager_get_cookies(
          manager, target.c_str(), nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
            std::vector<child_views::Cookie> out;
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                   result, nullptr);
            for (GList* l = list; l; l = l->next) {
              auto* c = static_cast<SoupCookie*>(l->data);
              out.push_back(
                  {soup_cookie_get_name(c), soup_cookie_get_value(c), soup_cookie_get_domain(c)});
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            ask->answer->set_value(std::move(out));
          },
          new Ask{answer});
    });
    if (!queued || got.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
    return got.get();
  }

 private:
  // The rectangle is kept on the widget and handed out by the overlay as it is: aligned by
  // margins and a size request, a web view would take its natural size, taller than asked.
  static void place(GtkWidget* w, double x, double y, double width, double height) {
    // Negative corners move to 0 and sizes below 1 grow to 1; fractions are cut off. (-20, 10,
    // 300.7, 0) is kept as (0, 10, 300, 1).
    auto* rect = g_new(GdkRectangle, 1);
    *rect = {static_cast<int>(std::max(0.0, x)), static_cast<int>(std::max(0.0, y)),
             static_cast<int>(std::max(1.0, width)), static_cast<int>(std::max(1.0, height))};
    g_object_set_data_full(G_OBJECT(w), kRectKey, rect, g_free);
    // A new rectangle takes effect when the overlay lays out again. A view that is not yet in an
    // overlay has no parent to ask.
    if (auto* parent = gtk_widget_get_parent(w)) gtk_widget_queue_resize(parent);
  }
  // A view asked to lie past the window's right edge is hidden, not only drawn off the window:
  // the page sends it there while one of its own overlays (a menu, a dialog) covers the view's
  // box, which the native view would otherwise hide.
  static void show_where_asked(GtkWidget* w) {
    auto* rect = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(w), kRectKey));
    GtkWidget* parent = gtk_widget_get_parent(w);
    if (!rect || !parent) return;
    const int width = gtk_widget_get_allocated_width(parent);
    const double zoom = page_zoom(parent);
    // GTK reports a width of 1 before the first layout, which says nothing about the window, so
    // the view stays visible then. At zoom 1.5 in a window 1200 wide, x = 800 gives 1200 and hides
    // the view; x = 799 gives 1198.5 and shows it.
    const bool beyond = width > 1 && rect->x * zoom >= width;
    gtk_widget_set_visible(w, !beyond);
  }
  // The overlay's main child is the page; other content, or none, counts as unzoomed.
  static double page_zoom(GtkWidget* overlay) {
    GtkWidget* page = gtk_bin_get_child(GTK_BIN(overlay));
    return page && WEBKIT_IS_WEB_VIEW(page) ? webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(page))
                                            : 1;
  }
  // The page measures in its own pixels: a zoomed page's pixel is larger than the window's.
  static gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer) {
    auto* rect = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), kRectKey));
    // FALSE leaves the placement to GtkOverlay's default rule.
    if (!rect) return FALSE;
    // At zoom 1.25 a rectangle of (100, 40, 301, 200) becomes (125, 50, 376, 250), as 376.25
    // rounds to 376.
    const double zoom = page_zoom(GTK_WIDGET(overlay));
    auto scaled = [zoom](int v) { return static_cast<int>(std::lround(v * zoom)); };
    *allocation = {scaled(rect->x), scaled(rect->y), std::max(1, scaled(rect->width)),
                   std::max(1, scaled(rect->height))};
    return TRUE;
  }
  static constexpr const char* kRectKey = "vorrel-child-rect";

  // The window's content in an overlay, made on first use: the page stays the main child and the
  // side browsers lie over it.
  GtkWidget* overlay_of(const std::string& window_label) {
    auto state = shell_.window(window_label);
    if (!state) return nullptr;
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = tops; l && !found; l = l->next) {
      auto* win = GTK_WINDOW(l->data);
      // Only toplevels that the shell has marked count, so a dialog with the same title is passed
      // over. The first match wins.
      if (!g_object_get_data(G_OBJECT(win), "vorrel-shell")) continue;
      const char* title = gtk_window_get_title(win);
      if (title && state->title == title) found = GTK_WIDGET(win);
    }
    g_list_free(tops);
    if (!found) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(found));
    // A window that an earlier view has already wrapped is used as it is.
    if (child && GTK_IS_OVERLAY(child)) return child;
    GtkWidget* overlay = gtk_overlay_new();
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(&GtkChildViews::on_child_position),
                     nullptr);
    if (child) {
      // Removing the page from the window drops the window's reference. This extra one keeps the
      // page alive until the overlay holds it.
      g_object_ref(child);
      gtk_container_remove(GTK_CONTAINER(found), child);
      gtk_container_add(GTK_CONTAINER(overlay), child);
      g_object_unref(child);
      // A zoom change alters the scaled rectangles without any call to this class, so it has to
      // ask the overlay for a new layout. The connection ends with the overlay.
      if (WEBKIT_IS_WEB_VIEW(child))
        g_signal_connect_object(child, "notify::zoom-level", G_CALLBACK(gtk_widget_queue_resize),
                                overlay, G_CONNECT_SWAPPED);
    }
    gtk_container_add(GTK_CONTAINER(found), overlay);
    gtk_widget_show(overlay);
    return overlay;
  }

  // The lock is gone when the pointer is returned, so use it on the main thread only, where close
  // destroys the views.
  WebKitWebView* find(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = children_.find(label);
    return it == children_.end() ? nullptr : it->second.view;
  }

  // Runs op on the main thread with mutex_ held. op may change the Child, but must not call find,
  // handlers, exists or another method that locks mutex_, which is not recursive.
  Status on_view(const std::string& label, std::function<void(Child&)> op) {
    return shell_.run_on_main_and_wait([this, label, op]() -> Status {
      std::lock_guard lock(mutex_);
      auto it = children_.find(label);
      if (it == children_.end()) return std::unexpected("webview not found: " + label);
      op(it->second);
      return {};
    });
  }

  static std::string label_of(WebKitWebView* view) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "vorrel-child-label"));
    return label ? label : "";
  }
  // Returns a copy, so that the caller runs a handler with the lock released and the handler can
  // call back into this class.
  std::optional<child_views::Handlers> handlers(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(label);
    if (it == children_.end()) return std::nullopt;
    return it->second.spec.handlers;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkChildViews*>(data);
    // The redirect and commit stages in between are not reported.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    auto label = label_of(view);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri ? uri : "";
    {
      std::lock_guard lock(self->mutex_);
      if (auto it = self->children_.find(label); it != self->children_.end()) it->second.url = url;
    }
    auto h = self->handlers(label);
    if (h && h->page_load)
      h->page_load(label, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished,
                   url);
  }

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkChildViews*>(data);
    auto label = label_of(view);
    const char* title = webkit_web_view_get_title(view);
    auto h = self->handlers(label);
    if (h && h->title_changed) h->title_changed(label, title ? title : "");
  }

  // Runs once for each evaluation that passed a callback. The result is turned into JSON text, so
  // a script of 1 + 1 gives the text 2; a script that fails gives empty text.
  static void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<child_views::EvalDone> done(static_cast<child_views::EvalDone*>(data));
    std::string text;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
      if (char* json = jsc_value_to_json(value, 0)) {
        text = json;
        g_free(json);
      }
      g_object_unref(value);
    }
    (*done)(text);
  }

  // The view's own downloads: the handler picks the file; the end says where and whether.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkChildViews::on_destination),
                     data);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkChildViews::on_finished), data);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkChildViews::on_failed), data);
  }
  static std::string download_url(WebKitDownload* download) {
    auto* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
  }
  static std::string download_label(WebKitDownload* download) {
    auto* view = webkit_download_get_web_view(download);
    return view ? label_of(view) : "";
  }
  static gboolean on_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<GtkChildViews*>(data);
    auto label = download_label(download);
    auto h = self->handlers(label);
    if (!h || !h->download) return FALSE;
    // The proposal is the suggested name in the temporary folder. The destination is read back
    // from e after the handler has run.
    DownloadEvent e{
        DownloadEvent::Kind::Requested, download_url(download),
        (std::filesystem::temp_directory_path() / (suggested ? suggested : "download")).string(),
        std::nullopt, false};
    h->download(label, e);
    webkit_download_set_destination(download, e.destination.c_str());
    // Kept on the download so that finish can report the path later.
    g_object_set_data_full(G_OBJECT(download), "vorrel-dest", g_strdup(e.destination.c_str()),
                           g_free);
    return TRUE;
  }
  static void finish(WebKitDownload* download, gpointer data, bool ok) {
    // WebKit emits "finished" after "failed" as well. The first of the two marks the download and
    // the other is ignored; without the mark a failed download would be reported again as a
    // success.
    if (g_object_get_data(G_OBJECT(download), "vorrel-done")) return;
    g_object_set_data(G_OBJECT(download), "vorrel-done", GINT_TO_POINTER(1));
    auto* self = static_cast<GtkChildViews*>(data);
    auto label = download_label(download);
    auto h = self->handlers(label);
    if (!h || !h->download) return;
    // There is no stored path when the download ended before on_destination settled one, and the
    // event then carries no path.
    auto* dest = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "vorrel-dest"));
    DownloadEvent e{DownloadEvent::Kind::Finished, download_url(download), "",
                    dest ? std::optional<std::string>(dest) : std::nullopt, ok};
    h->download(label, e);
  }
  static void on_failed(WebKitDownload* download, GError*, gpointer data) {
    finish(download, data, false);
  }
  static void on_finished(WebKitDownload* download, gpointer data) { finish(download, data, true); }

  // Borrowed: the shell has to outlive this object. The views and the context in turn call back
  // with a plain this pointer, so this object has to outlive them.
  Shell& shell_;
  WebKitWebContext* context_ = nullptr;
  // Guards children_; mutable so that the const lookups can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, Child> children_;
};

}  // namespace

std::shared_ptr<child_views::Backend> make(Shell& shell) {
  return std::make_shared<GtkChildViews>(shell);
}

}  // namespace vorrel::platform::gtk_child_views
