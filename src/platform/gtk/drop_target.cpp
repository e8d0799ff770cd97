/*
 * Takes drags that carry a URI list from other programs away from a GTK widget and hands the file
 * paths to a callback. The motion handler accepts such a drag, the drop handler asks for its data
 * and sets awaiting_data, and the data handler, which runs later, clears the flag, reads the URIs
 * and reports the paths. Drags begun inside this program fall through to the widget's own
 * handlers. The state they share is one heap DropTarget owned by the widget.
 */
#include "platform/gtk/drop_target.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/glib/drop_uris.hpp"

namespace vorrel::platform::gtk {

namespace {

constexpr const char* kUriList = "text/uri-list";

struct DropTarget {
  std::function<void(std::vector<std::string>)> on_drop;
  bool awaiting_data = false;
};

// A drag from another program that carries a URI list (files).
bool outside_file_drag(GdkDragContext* context) {
  // GTK returns a source widget only for a drag that began in this same program.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!outside_file_drag(context)) return FALSE;  // the page's own drag
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  if (!outside_file_drag(context)) return FALSE;
  static_cast<DropTarget*>(data)->awaiting_data = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  if (!target->awaiting_data) return;  // data the web view asked for itself
  target->awaiting_data = false;
  // Keeps the web view's own handler from taking the same data as a page drop and finishing the
  // drag a second time.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  auto paths = glib::paths_from_drop_uris(uris);
  // Success is reported only when at least one URI gave a path. The drag ends before on_drop runs,
  // so the source program does not wait for the callback.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty() && target->on_drop) target->on_drop(std::move(paths));
}

}  // namespace

void accept_file_drops(void* web_view, std::function<void(std::vector<std::string>)> on_drop) {
  auto* widget = static_cast<GtkWidget*>(web_view);
  auto* target = new DropTarget{std::move(on_drop)};
  g_object_set_data_full(G_OBJECT(widget), "vorrel-drop-target", target,
                         [](gpointer p) { delete static_cast<DropTarget*>(p); });
  // Connected before the web view's own handlers run (theirs are the class's, run last).
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), target);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), target);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), target);
}

}  // namespace vorrel::platform::gtk
