#pragma once
// The "media" scheme of the GTK web views: each request goes to the registered handler, whose
// answer (from any thread) is handed back to WebKit on the main loop.
#include <webkit2/webkit2.h>

namespace vorrel::platform::gtk_media {

// Registers the "media" and "asset" schemes on the context (each answered by the handler
// registered under its name) and records the page's own origin as one that may read media.
void register_media_scheme(WebKitWebContext* context);

}  // namespace vorrel::platform::gtk_media
