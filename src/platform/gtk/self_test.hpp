#pragma once
// The GTK window test's probe, kept apart from the backend: after the first page load the page
// reports what it sees (the injected globals, one invoke round trip, whether the stylesheet
// applied) into probe.json, after a test's script the child web views GTK placed over
// the page into child-views.json, the web view's own snapshot goes to snapshot.png and the window
// as the X server shows it to window.png; `done` is written last. Only run when the test sets
// VORREL_GTK_SELFTEST=<folder> (docs/control-channel.md).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <utility>

namespace vorrel::platform::gtk_self_test {

void start(const std::string& folder, WebKitWebView* webview, GtkWidget* window);
// The overlay (pet) window, 1.5 s after its page loaded: overlay.json holds what GTK says of it
// (`rgba`, `acceptFocus`, `skipTaskbar`, `decorated`, `resizable`, and `keepAbove` and
// `passThrough` as last applied), overlay.png the web view's snapshot; `overlay-done` is last.
void probe_overlay(const std::string& folder, WebKitWebView* webview, GtkWidget* window,
                   std::function<std::pair<bool, bool>()> applied);

}  // namespace vorrel::platform::gtk_self_test
