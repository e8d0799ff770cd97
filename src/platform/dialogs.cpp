#include "platform/dialogs.hpp"

#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "core/process.hpp"
#include "core/thread.hpp"

#include "platform/gtk_backend.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform {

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

template <class Answer>
std::future<Answer> answered(Answer answer) {
  std::promise<Answer> done;
  done.set_value(std::move(answer));
  return done.get_future();
}

#ifdef VORREL_HAVE_GTK
// Has the gtk module's dialog `run` shown on the main thread; the user's choice comes through
// the future (at once on the main thread).
template <class Answer, class Dialog>
std::future<Answer> ask_on_main(Shell& shell, Answer (*gtk_backend::Entry::*run)(const Dialog&),
                                const Dialog& dialog) {
  // The gtk shell runs, so its module is loaded.
  const auto* gtk = gtk_backend::loaded();
  if (!gtk) return answered<Answer>(std::unexpected(std::string("gtk backend module not loaded")));
  auto* show = gtk->*run;
  if (shell.on_main_thread()) return answered(show(dialog));
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  if (auto queued = shell.run_on_main([done, show, dialog] { done->set_value(show(dialog)); });
      !queued)
    return answered<Answer>(std::unexpected(queued.error()));
  return answer;
}

// The same, waiting for the user's choice: the user takes as long as they like, and the caller
// waits without a limit.
template <class Answer, class Dialog>
Answer on_main(Shell& shell, Answer (*gtk_backend::Entry::*run)(const Dialog&),
               const Dialog& dialog) {
  return ask_on_main(shell, run, dialog).get();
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

std::future<DialogAnswer> ask_save_dialog(Shell& shell, const SaveDialog& dialog) {
  record("save", dialog.title);
#ifdef VORREL_HAVE_GTK
  if (shell.backend() == "gtk") return ask_on_main(shell, &gtk_backend::Entry::save_dialog, dialog);
#endif
  (void)shell;
  std::lock_guard lock(state().mutex);
  if (state().answers.empty())
    return answered<DialogAnswer>(std::unexpected(std::string(kDialogUnavailable)));
  auto answer = std::move(state().answers.front());
  state().answers.pop_front();
  return answered<DialogAnswer>(std::move(answer));
}

DialogAnswer show_save_dialog(Shell& shell, const SaveDialog& dialog) {
  // The user takes as long as they like: the caller waits without a limit.
  return ask_save_dialog(shell, dialog).get();
}

void reveal_file(Shell& shell, const std::string& path) {
  record("reveal", path);
  if (shell.backend() != "gtk") return;
  // The folder that holds the file, opened by the desktop's handler; never waited for.
  core::process::Command cmd{.program = "xdg-open",
                             .args = {std::filesystem::path(path).parent_path().string()}};
  (void)core::start_detached_thread("reveal-export", [cmd] {
    // The folder's window belongs to the desktop: it stays when the application ends.
    (void)core::process::run(cmd, {.deadline = std::chrono::seconds(10), .supervise = false});
  });
}

DialogAnswer show_open_dialog(Shell& shell, const OpenDialog& dialog) {
#ifdef VORREL_HAVE_GTK
  if (shell.backend() == "gtk") return on_main(shell, &gtk_backend::Entry::open_dialog, dialog);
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
  if (shell.backend() == "gtk")
    return on_main(shell, &gtk_backend::Entry::open_files_dialog, dialog);
#endif
  (void)shell;
  std::lock_guard lock(state().mutex);
  if (state().open_answers.empty()) return std::unexpected(std::string(kDialogUnavailable));
  auto answer = std::move(state().open_answers.front());
  state().open_answers.pop_front();
  return answer;
}

}  // namespace vorrel::platform
