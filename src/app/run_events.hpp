#pragma once
// Links and files the desktop opens with the application. A desktop opener starts the program
// with them as arguments (a second launch hands them to the first instance): links of the two
// application schemes and skin pack files become a pending skin import, and the main window
// comes forward once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel {
class App;
}

namespace vorrel::lib {

// A skin pack is a file whose extension, without regard to ASCII case, is "vorrelskin"; a name
// that is only a dot and that word has no extension.
bool is_skin_pack_path(std::string_view path);

// The local path of a file URL: without a host (or with "localhost") its percent-decoded path;
// otherwise the text after "file://" as written (possibly empty); none for any other text.
std::optional<std::string> file_url_path(std::string_view url);

// The arguments that are links of the two schemes or file URLs, in their order.
std::vector<std::string> opened_urls(const std::vector<std::string>& args);

// Each link of the two schemes goes to the skin link handler, each file URL of a skin pack
// becomes a pending file import (each announced by its own event; the last one stays pending);
// other URLs are skipped. Then the main window comes forward, also for an empty list. Nothing
// happens in the one-shot schedule mode.
void on_open_urls(App& app, const std::vector<std::string>& urls, bool one_shot);

}  // namespace vorrel::lib
