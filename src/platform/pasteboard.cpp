/*
 * Reads and writes go to the GTK module's clipboard functions when the shell's backend is "gtk",
 * and otherwise to one process-wide value behind a mutex. The clipboard functions run on the main
 * thread while the calling thread waits for their result. A GTK shell whose module is not loaded
 * gives empty contents or false; it does not fall back to the in-memory value.
 */
#include "platform/pasteboard.hpp"

#include <future>
#include <memory>
#include <mutex>

#include "platform/gtk_backend.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::pasteboard {

namespace {

struct StandIn {
  std::mutex mutex;
  Contents contents;
};
StandIn& stand_in() {
  static StandIn s;
  return s;
}

#ifdef VORREL_HAVE_GTK
// The gtk shell runs, so its module is loaded.
const gtk_backend::Entry* gtk_module() {
  return gtk_backend::loaded();
}

// Runs `job` on the main thread and waits for its answer; `fallback` when the loop is gone.
template <class T, class Job>
T on_main(Shell& shell, Job job, T fallback) {
  if (shell.on_main_thread()) return job();
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  // The posted job must be copyable and a promise can only be moved, so the job holds it through a
  // shared pointer.
  if (!shell.run_on_main([done, job] { done->set_value(job()); })) return fallback;
  return answer.get();
}
#endif

}  // namespace

void set_contents(Contents contents) {
  std::lock_guard lock(stand_in().mutex);
  stand_in().contents = std::move(contents);
}

Contents stand_in_contents() {
  std::lock_guard lock(stand_in().mutex);
  return stand_in().contents;
}

Contents read(Shell* shell) {
#ifdef VORREL_HAVE_GTK
  if (shell && shell->backend() == "gtk") {
    auto* gtk = gtk_module();
    if (!gtk) return Contents{};
    return on_main<Contents>(
        *shell, [read = gtk->read_clipboard] { return read(); }, Contents{});
  }
#endif
  (void)shell;
  return stand_in_contents();
}

bool write_image_png(Shell* shell, std::string png) {
#ifdef VORREL_HAVE_GTK
  if (shell && shell->backend() == "gtk") {
    auto* gtk = gtk_module();
    if (!gtk) return false;
    return on_main<bool>(
        *shell, [write = gtk->write_clipboard_image, png] { return write(png); }, false);
  }
#endif
  (void)shell;
  std::lock_guard lock(stand_in().mutex);
  // Replaces the whole value: text and files set earlier are gone once an image is written.
  stand_in().contents = Contents{std::move(png), std::nullopt, {}};
  return true;
}

}  // namespace vorrel::platform::pasteboard
