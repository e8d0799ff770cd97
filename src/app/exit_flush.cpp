#include "app/exit_flush.hpp"

#include <array>
#include <string>

#include "app/main_window.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/stream/quiet_checkpoint.hpp"
#include "store/journal_book.hpp"

namespace vorrel::lib {

namespace {

constexpr std::string_view kExitLogTarget = "vorrel_app_lib::exit";

// A streamed reply's text past its last checkpoint, which the quiet timer would have written.
void write_held_replies(App& app) {
  auto manager = app.states().get<SessionManager>();
  if (!manager) return;
  const auto held =
      session_manager::stream::write_held_checkpoints(manager->owners(), kPoolCheckpointWait);
  if (held.written > 0)
    logging::info(kExitLogTarget, "held reply checkpoints written at exit",
                  {logging::field("count", held.written)});
  if (!held.pool_drained)
    logging::warn(kExitLogTarget, "reply checkpoints still on the pool at exit");
}

// The journals' coalesced tails and the sessions index's deferred patches, written whole.
void flush_journals(App&) {
  if (auto flushed = store::journal_book::flush_all(); !flushed)
    logging::warn(kExitLogTarget, "journal flush at exit: " + flushed.error());
}

constexpr std::array kFlushers{
    ExitFlusher{.name = "held reply checkpoints",
                .sources = "src/session_manager/stream/quiet_checkpoint.cpp",
                .flush = write_held_replies},
    ExitFlusher{.name = "main window state",
                .sources = "src/app/main_window.cpp",
                .flush = save_pending_window_state},
    ExitFlusher{.name = "journals and sessions index",
                .sources = "src/store/journal_book.cpp",
                .flush = flush_journals},
};

}  // namespace

std::span<const ExitFlusher> exit_flushers() {
  return kFlushers;
}

void run_exit_flushers(App& app) {
  for (const auto& flusher : kFlushers) {
    try {
      flusher.flush(app);
    } catch (const std::exception& e) {
      logging::warn(kExitLogTarget, std::string(flusher.name) + " at exit failed: " + e.what());
    }
  }
}

}  // namespace vorrel::lib
