#include "platform/dialogs.hpp"

#include <future>
#include <memory>

#include "platform/shell.hpp"

namespace vorrel::platform {

#ifdef VORREL_HAVE_GTK
// On the main thread: runs the dialog to its end (gtk/gtk_dialogs.cpp).
DialogAnswer run_gtk_open_dialog(const OpenDialog& dialog);
#endif

DialogAnswer show_open_dialog(Shell& shell, const OpenDialog& dialog) {
#ifdef VORREL_HAVE_GTK
  if (shell.backend() == "gtk") {
    if (shell.on_main_thread()) return run_gtk_open_dialog(dialog);
    auto done = std::make_shared<std::promise<DialogAnswer>>();
    auto answer = done->get_future();
    // The user takes as long as they like: the caller waits without a limit.
    if (auto queued =
            shell.run_on_main([done, dialog] { done->set_value(run_gtk_open_dialog(dialog)); });
        !queued)
      return std::unexpected(queued.error());
    return answer.get();
  }
#endif
  (void)shell;
  (void)dialog;
  return std::unexpected(std::string(kDialogUnavailable));
}

}  // namespace vorrel::platform
