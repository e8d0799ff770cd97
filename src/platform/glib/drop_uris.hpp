#pragma once
// The paths of files dropped from another program, read from the desktop's URI list. GLib's
// parser, not GTK: it is part of the executable, where the tests reach it without a display.
#include <string>
#include <vector>

namespace vorrel::platform::glib {

// The local paths of a dropped URI list (`file://` addresses, percent-decoded; a host other than
// this one's and every other scheme left out), in the list's order.
std::vector<std::string> paths_from_drop_uris(const std::vector<std::string>& uris);

}  // namespace vorrel::platform::glib
