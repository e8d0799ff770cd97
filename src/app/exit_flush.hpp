#pragma once
// What the host holds in memory to write later (from a timer, a debounce or the blocking pool),
// written before the process ends. Every clean end of the host runs `run_exit_flushers` (from
// `on_exit`, which the event loop's exit, the loop held past its grace, a failed start, a quit
// signal, the quit menu and the tray's quit all reach), so a quit before a timer fires loses
// nothing it held.
//
// Every deferred writer in src/ has its row in the table (exit_flush.cpp), the file that defers
// the write named in it: tests/tools/exit_flushers_test.py finds every file that arms a timer or
// hands work to the pool and fails for one that is neither in the table nor known to write
// nothing it holds.
#include <chrono>
#include <span>
#include <string_view>

namespace vorrel {
class App;
}

namespace vorrel::lib {

// How long the exit waits for checkpoints already handed to the blocking pool.
inline constexpr std::chrono::milliseconds kPoolCheckpointWait{2000};

struct ExitFlusher {
  std::string_view name;
  // The source files whose deferred writes it takes (for the scan test).
  std::string_view sources;
  void (*flush)(App& app);
};

// In order: what is held in memory first goes into the stores, then the stores reach the files.
std::span<const ExitFlusher> exit_flushers();
void run_exit_flushers(App& app);

}  // namespace vorrel::lib
