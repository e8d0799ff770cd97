#pragma once
// The desktop's knowledge of this application on Linux: a desktop entry in the user's XDG data
// folder that opens links of the two application schemes and skin pack files with this
// executable (`Exec=... %U`, so they arrive as arguments and a second launch relays them to
// the first instance), the skin pack file type, and the user's default handler for the two
// schemes where none is chosen yet. Files are rewritten only when their text changes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorrel {
class App;
}

namespace vorrel::desktop_entry {

inline constexpr std::string_view kSchemeMimes[] = {"x-scheme-handler/vorrel",
                                                    "x-scheme-handler/vorrel-app"};
inline constexpr std::string_view kSkinPackMime = "application/x-vorrelskin";

// "<identifier>.desktop".
std::string entry_file_name();
// The entry's text for `executable`, quoted as desktop entries require.
std::string entry_text(const std::filesystem::path& executable);
// The shared MIME package that names the skin pack type by its extension.
std::string mime_package_text();
// `text` of a mimeapps.list with each scheme given a default handler where it has none; other
// lines are kept as they are.
std::string with_scheme_defaults(std::string_view text, std::string_view desktop_file);

struct Folders {
  std::filesystem::path data;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path config;  // $XDG_CONFIG_HOME or ~/.config
};

// Writes what changed; true when something was written (the desktop's caches are then
// refreshed by their tools when installed).
std::expected<bool, std::string> register_handlers(const Folders& folders,
                                                   const std::filesystem::path& executable);

// At start-up under a desktop shell, on the blocking pool: the user's folders and this
// process's executable. A failure is logged.
void register_in_background(App& app);

}  // namespace vorrel::desktop_entry
