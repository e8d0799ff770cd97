#pragma once
// The GTK window test's probe, kept apart from the backend: after the first page load the page
// reports what it sees (the injected globals, one invoke round trip, whether the stylesheet
// applied) into probe.json, the web view's own snapshot goes to snapshot.png and the window as
// the X server shows it to window.png; `done` is written last. Only run when the test sets
// VORREL_GTK_SELFTEST=<folder> (docs/control-channel.md).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vorrel::platform::gtk_self_test {

void start(const std::string& folder, WebKitWebView* webview, GtkWidget* window);

}  // namespace vorrel::platform::gtk_self_test
