#pragma once
// Where the GTK views may go: the application's own page, nothing else.
#include <string_view>

namespace vorrel::platform::gtk {

// Not "localhost": the page treats that as its development server.
inline constexpr std::string_view kAppOrigin = "app://vorrel/";

// A navigation the views take: the application's own page, its blobs and the empty page.
inline bool navigation_allowed(std::string_view uri) {
  return uri.starts_with(kAppOrigin) || uri == "about:blank" ||
         (uri.starts_with("blob:") && uri.substr(5).starts_with(kAppOrigin));
}

}  // namespace vorrel::platform::gtk
