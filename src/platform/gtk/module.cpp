// The module's entry point: what the executable's loader (platform/gtk_backend.cpp) takes from
// it. Nothing of the module is reached otherwise.
#include "platform/gtk_backend.hpp"

namespace vorrel::platform {

// gtk_shell.cpp
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(App& app,
                                                                  app_context::AppContext context);
// gtk_dialogs.cpp: on the main thread, each runs its dialog to its end.
DialogAnswer run_gtk_open_dialog(const OpenDialog& dialog);
DialogAnswer run_gtk_save_dialog(const SaveDialog& dialog);
MultiDialogAnswer run_gtk_open_files_dialog(const OpenDialog& dialog);

namespace pasteboard {
// gtk_pasteboard.cpp: on the main thread, where GTK's clipboard lives.
Contents read_gtk_clipboard();
bool write_gtk_clipboard_image(const std::string& bytes);
}  // namespace pasteboard

}  // namespace vorrel::platform

extern "C" const vorrel::platform::gtk_backend::Entry* vorrel_gtk_backend() {
  namespace p = vorrel::platform;
  static const p::gtk_backend::Entry entry{
      .version = VORREL_APP_VERSION,
      .make_shell = &p::make_gtk_shell,
      .open_dialog = &p::run_gtk_open_dialog,
      .save_dialog = &p::run_gtk_save_dialog,
      .open_files_dialog = &p::run_gtk_open_files_dialog,
      .read_clipboard = &p::pasteboard::read_gtk_clipboard,
      .write_clipboard_image = &p::pasteboard::write_gtk_clipboard_image,
  };
  return &entry;
}
