#include "platform/dialogs.hpp"

#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "core/process.hpp"
#include "core/thread.hpp"

#include "platform/shell.hpp"

namespace vorrel::platform {

#ifdef VORREL_HAVE_GTK
// On the main thread: runs the dialog to its end (gtk/gtk_dialogs.cpp).
DialogAnswer run_gtk_open_dialog(const OpenDialog& dialog);
DialogAnswer run_gtk_save_dialog(const SaveDialog& dialog);
MultiDialogAnswer run_gtk_open_files_dialog(const OpenDialog& dialog);
#endif

namespace {

struct DialogState {
  std::mutex mutex;
  std::deque<std::optional<std::string>> answers;
  std::deque<std::optional<std::vector<std::string>>> open_answers;
  std::vector<DialogRecord> records;
};
DialogState& state() {
  static DialogState s;
  return s;
}
void record(std::string kind, std::string text) {
  std::lock_guard lock(state().mutex);
  state().records.push_back({std::move(kind), std::move(text)});
}

#ifdef VORREL_HAVE_GTK
template <class Run>
DialogAnswer on_main(Shell& shell, Run run) {
  if (shell.on_main_thread()) return run();
  auto done = std::make_shared<std::promise<DialogAnswer>>();
  auto answer = done->get_future();
  // The user takes as long as they like: the caller waits without a limit.
  if (auto queued = shell.run_on_main([done, run] { done->set_value(run()); }); !queued)
    return std::unexpected(queued.error());
  return answer.get();
}
#endif

}  // namespace

void queue_save_answer(std::optional<std::string> path) {
  std::lock_guard lock(state().mutex);
  state().answers.push_back(std::move(path));
}

void clear_save_answers() {
  std::lock_guard lock(state().mutex);
  state().answers.clear();
  state().open_answers.clear();
  state().records.clear();
}

std::vector<DialogRecord> dialog_records() {
  std::lock_guard lock(state().mutex);
  return state().records;
}

DialogAnswer show_save_dialog(Shell& shell, const SaveDialog& dialog) {
  record("save", dialog.title);
#ifdef VORREL_HAVE_GTK
  if (shell.backend() == "gtk")
    return on_main(shell, [dialog] { return run_gtk_save_dialog(dialog); });
#endif
  (void)shell;
  std::lock_guard lock(state().mutex);
  if (state().answers.empty()) return std::unexpected(std::string(kDialogUnavailable));
  auto answer = std::move(state().answers.front());
  state().answers.pop_front();
  return answer;
}

void reveal_file(Shell& shell, const std::string& path) {
  record("reveal", path);
  if (shell.backend() != "gtk") return;
  // The folder that holds the file, opened by the desktop's handler; never waited for.
  core::process::Command cmd{.program = "xdg-open",
                             .args = {std::filesystem::path(path).parent_path().string()}};
  (void)core::start_detached_thread("reveal-export", [cmd] {
    (void)core::process::run(cmd, {.deadline = std::chrono::seconds(10)});
  });
}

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
  std::lock_guard lock(state().mutex);
  if (state().open_answers.empty()) return std::unexpected(std::string(kDialogUnavailable));
  auto answer = std::move(state().open_answers.front());
  state().open_answers.pop_front();
  // a one-file dialog takes the first of the queued paths; none is a cancel
  if (!answer || answer->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(answer->front()));
}

void queue_open_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(state().mutex);
  state().open_answers.push_back(std::move(paths));
}

MultiDialogAnswer show_open_files_dialog(Shell& shell, const OpenDialog& dialog) {
  record("open", dialog.title);
#ifdef VORREL_HAVE_GTK
  if (shell.backend() == "gtk") {
    if (shell.on_main_thread()) return run_gtk_open_files_dialog(dialog);
    auto done = std::make_shared<std::promise<MultiDialogAnswer>>();
    auto answer = done->get_future();
    if (auto queued = shell.run_on_main(
            [done, dialog] { done->set_value(run_gtk_open_files_dialog(dialog)); });
        !queued)
      return std::unexpected(queued.error());
    return answer.get();
  }
#endif
  (void)shell;
  std::lock_guard lock(state().mutex);
  if (state().open_answers.empty()) return std::unexpected(std::string(kDialogUnavailable));
  auto answer = std::move(state().open_answers.front());
  state().open_answers.pop_front();
  return answer;
}

}  // namespace vorrel::platform
