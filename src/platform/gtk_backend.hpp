#pragma once
// The gtk backend is a module of its own (vorrel-gtk-backend.so, beside the executable), loaded
// only when the gtk shell is chosen: GTK, WebKit, AppIndicator and the hundred-odd libraries
// behind them cost the dynamic loader more than the rest of the start-up, and the headless shell
// needs none of them. The module links none of the host's code: every host symbol it uses is the
// executable's own (exported), so there is one emitter, one log and one state table.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dialogs.hpp"
#include "platform/pasteboard.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::gtk_backend {

// What the module hands over: the shell factory, and the calls of the dialog and pasteboard
// facades that run on GTK's main thread.
struct Entry {
  // The host version the module was built with: a module left from another build is refused
  // before any of its calls is made.
  const char* version = nullptr;
  std::expected<std::unique_ptr<Shell>, std::string> (*make_shell)(
      App& app, app_context::AppContext context) = nullptr;
  DialogAnswer (*open_dialog)(const OpenDialog& dialog) = nullptr;
  DialogAnswer (*save_dialog)(const SaveDialog& dialog) = nullptr;
  MultiDialogAnswer (*open_files_dialog)(const OpenDialog& dialog) = nullptr;
  pasteboard::Contents (*read_clipboard)() = nullptr;
  bool (*write_clipboard_image)(const std::string& bytes) = nullptr;
};

inline constexpr const char* kModuleName = "vorrel-gtk-backend.so";
inline constexpr const char* kEntryPoint = "vorrel_gtk_backend";
// Names another module file (tests; a packaged layout).
inline constexpr const char* kModuleEnv = "VORREL_GTK_BACKEND";

// `VORREL_GTK_BACKEND` when set, else the module beside the running executable.
std::filesystem::path module_path();
// The module's entry, loading the module on first use (a loaded module stays for the process);
// "gtk backend module not found: <path>: <reason>" when it cannot be loaded.
std::expected<const Entry*, std::string> load(const std::filesystem::path& module);
std::expected<const Entry*, std::string> load();
// The entry of the module a load last gave, without loading anything: what the dialogs and the
// pasteboard use once the gtk shell is built. Null before any module was loaded.
const Entry* loaded();

}  // namespace vorrel::platform::gtk_backend

// The module's one exported entry point.
extern "C" const vorrel::platform::gtk_backend::Entry* vorrel_gtk_backend();
