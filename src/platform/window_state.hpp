#pragma once
// The window-state file ".window-state.json" in the application configuration folder: one
// member per window label (only "main" is kept) with its size, position and flags in physical
// pixels. The setup reads it; the window handlers save it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorrel::platform {
class Shell;
}

namespace vorrel::platform::window_state {

struct SavedWindowState {
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
  bool maximized = false;
  bool fullscreen = false;
};

// `$XDG_CONFIG_HOME` (or `~/.config`) / identifier / ".window-state.json"; nothing without a
// home folder.
std::optional<std::filesystem::path> file_path(const std::string& identifier);
// The "main" member of the file's text, by the reading rules; nothing when unusable.
std::optional<SavedWindowState> parse_main(const std::string& text);
std::optional<SavedWindowState> read_main(const std::string& identifier);
// Writes the main window's size, position, maximised and full-screen state.
std::expected<void, std::string> save(Shell& shell);

}  // namespace vorrel::platform::window_state
