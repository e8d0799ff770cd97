#pragma once
// How the quit commands reach the pending quit the application runs: a managed state whose
// functions the composition root fills in.
#include <functional>

namespace vorrel::core {

struct PendingQuitControl {
  // The front end completed the quit: end the process now.
  std::function<void()> force_quit;
  // The front end kept the window: the pending quit and its watchdog end.
  std::function<void()> cancel;
};

}  // namespace vorrel::core
