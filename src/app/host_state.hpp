#pragma once
// The process-wide state of the composition root in one record. It is a single instance
// because the quit-signal handler must reach its pipe without any context.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vorrel {
class App;
}

namespace vorrel::lib {

// The minimum size last given to the main window, so that an unchanged one is not re-applied.
struct MinSizeCache {
  std::mutex mutex;
  bool applied = false;
  std::int32_t width = 0, height = 0;
  std::uint32_t scale = 0;
};

struct HostState {
  // The status of an exit the application requested itself (delivered as SIGUSR1).
  std::atomic<int> exit_status{0};
  // Quit signals become bytes on this pipe: [0] read by the signal thread, [1] the handler's.
  int signal_pipe[2] = {-1, -1};
  std::atomic<bool> first_page_load{false};
  // Each window move or resize supersedes the pending window-state save.
  std::atomic<std::uint64_t> save_generation{0};
  // The generation the last window-state save covered: behind `save_generation`, a save waits.
  std::atomic<std::uint64_t> saved_generation{0};
  MinSizeCache min_size;
  // The pending quit: set by a close request, its generation ends an earlier watchdog.
  std::atomic<bool> quit_pending{false};
  std::atomic<std::uint64_t> quit_generation{0};
  // The application handle once setup ran.
  std::atomic<App*> app{nullptr};
};

HostState& host_state();

}  // namespace vorrel::lib
