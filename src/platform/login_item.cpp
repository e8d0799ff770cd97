/*
 * Starting at login is switched by one desktop entry, and the file's presence is the only state.
 * Each call works out its path afresh. Switching on resolves the running executable and passes it
 * to the writer, which escapes the path for the Exec line; switching off deletes the file.
 */
#include "platform/login_item.hpp"

#include <system_error>

#include "core/fs.hpp"
#include "platform/paths.hpp"

namespace vorrel::platform::login_item {

namespace fs = std::filesystem;

namespace {

// A desktop entry's Exec value: the path quoted, with the characters the quoting reserves escaped,
// then written as a string value, whose own escapes are read first ("\\" for a backslash, "\n"
// for a line feed).
std::string exec_value(const fs::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // The second pass doubles the backslashes the first one added: a `$` in the path leaves the
  // first loop as `\$` and reaches the file as `\\$`, and a single backslash ends up as four.
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::optional<fs::path> entry_path() {
  auto config = paths::user_config_dir();
  if (!config) return std::nullopt;
  return *config / "autostart" / "vorrel-app.desktop";
}

bool is_enabled() {
  auto path = entry_path();
  std::error_code ec;
  // The content is not looked at, and a lookup that fails counts as off because `ec` is dropped.
  return path && fs::is_regular_file(*path, ec);
}

std::expected<void, std::string> set_enabled(bool enabled) {
  auto path = entry_path();
  if (!path) return std::unexpected("no configuration folder (HOME is not set)");
  std::error_code ec;
  if (!enabled) {
    // `remove` tells of a missing file by its return value, not through `ec`, so switching off
    // twice is no error.
    fs::remove(*path, ec);
    if (ec) return std::unexpected("remove " + path->string() + ": " + ec.message());
    return {};
  }
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("locate the executable: " + ec.message());
  return enable_for(program);
}

std::expected<void, std::string> enable_for(const fs::path& program) {
  auto path = entry_path();
  if (!path) return std::unexpected("no configuration folder (HOME is not set)");
  std::error_code ec;
  // The autostart folder may not exist yet; folders already there are no error.
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected("create " + path->parent_path().string() + ": " + ec.message());
  const std::string entry =
      "[Desktop Entry]\nType=Application\nName=Vorrel\nExec=" + exec_value(program) +
      "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
  if (auto written = core::fs::atomic_write(*path, entry); !written)
    return std::unexpected("cannot write " + path->string() + ": " +
                           core::fs::error_text(written.error().code));
  return {};
}

}  // namespace vorrel::platform::login_item
