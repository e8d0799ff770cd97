// The GTK clipboard as the pasteboard: an image (as PNG), text and a list of file URIs. Runs on
// the main thread, where GTK's clipboard lives.
#include <gtk/gtk.h>

#include "platform/pasteboard.hpp"

namespace vorrel::platform::pasteboard {

Contents read_gtk_clipboard() {
  Contents out;
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!cb) return out;
  if (GdkPixbuf* image = gtk_clipboard_wait_for_image(cb)) {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
      out.image_png = std::string(buffer, size);
      g_free(buffer);
    }
    g_object_unref(image);
  }
  if (gchar* text = gtk_clipboard_wait_for_text(cb)) {
    out.text = text;
    g_free(text);
  }
  if (gchar** uris = gtk_clipboard_wait_for_uris(cb)) {
    for (gchar** u = uris; *u; ++u) out.file_uris.emplace_back(*u);
    g_strfreev(uris);
  }
  return out;
}

bool write_gtk_clipboard_image(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size(), nullptr) &&
                   gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = fed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image) gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
  g_object_unref(loader);
  return image != nullptr;
}

}  // namespace vorrel::platform::pasteboard
