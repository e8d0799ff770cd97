#pragma once
// Files dropped on a window from another program (a file manager) are the desktop's report: the
// web view does not see them as a page drop; their paths go to the page as "window://drop".
#include <functional>
#include <string>
#include <vector>

namespace vorrel::platform::gtk {

// Takes over drops of files from other programs on `web_view` (a GtkWidget*); `on_drop` gets
// their paths on the main thread. Drags inside the page are left to the page.
void accept_file_drops(void* web_view, std::function<void(std::vector<std::string>)> on_drop);

}  // namespace vorrel::platform::gtk
