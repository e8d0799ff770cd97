#pragma once
// The environment the application runs its GTK shell with in a test: on the test's own display,
// with every folder it writes to (data root, configuration, data home, cache, runtime folder) below
// the test's temporary root, and no session bus.
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "platform/child_output.hpp"

namespace vorrel::testing {

using GtkAppEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

// `root` is the data root; the runtime folder (mode 0700, as the session's is) and `selftest`,
// where the shell's self-test reads its script and writes its captures, are made here.
inline GtkAppEnv gtk_app_env(const std::filesystem::path& root,
                             const std::filesystem::path& selftest, const std::string& display) {
  namespace fs = std::filesystem;
  const fs::path runtime = root.parent_path() / "runtime";
  fs::create_directories(selftest);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  return {{"DISPLAY", ":" + display},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"VORREL_APP_HOME", root.string()},
          {"VORREL_GTK_SELFTEST", selftest.string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          // The desktop entry and MIME package the app registers at start-up land here, not in
          // the user's own data folder.
          {"XDG_DATA_HOME", (root / "data-home").string()},
          // WebKit's caches (the page's network cache, its cache storage) are the app's own,
          // not those of every window the run starts before it.
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_RUNTIME_DIR", runtime.string()},
          // No session bus: no tray, and no bus started on the test's behalf.
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
          {"NO_AT_BRIDGE", "1"}};
}

// An X server on a free display of its own, which it names on its standard output when it is
// ready (-displayfd): the server and the display's number. Nothing when Xvfb is not installed.
struct XDisplay {
  core::process::Child server;
  std::string number;
};
inline std::optional<std::expected<XDisplay, std::string>> start_xvfb() {
  const char* path = std::getenv("PATH");
  const auto program = core::process::find_program("Xvfb", path ? path : "/usr/bin:/bin");
  if (!program) return std::nullopt;
  auto server = core::process::spawn(
      {.program = program->string(),
       .args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}},
      {.in = core::process::Stdio::Null,
       .out = core::process::Stdio::Pipe,
       .err = core::process::Stdio::Null});
  if (!server) return std::unexpected(server.error());
  auto number = first_line(server->stdout_fd(), std::chrono::seconds(60));
  if (!number || number->empty()) return std::unexpected(std::string("Xvfb named no display"));
  return XDisplay{std::move(*server), std::move(*number)};
}

}  // namespace vorrel::testing
