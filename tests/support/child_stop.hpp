#pragma once
// The suites' one way to end a child a test started (a fake server, a display, the app under
// test): SIGTERM to its group, then SIGKILL once `grace` has passed, always reaped. A child whose
// stop hangs costs the grace and an answer of false, never the whole run.
#include <csignal>

#include <chrono>

#include "core/process.hpp"
#include "support/eventually.hpp"

namespace vorrel::testing {

// Whether the child ended on SIGTERM within `grace` (true too when it had already ended).
inline bool stop_child(core::process::Child& child,
                       std::chrono::milliseconds grace = std::chrono::seconds(10)) {
  if (!child.running()) return true;
  child.kill_group(SIGTERM);
  if (eventually([&] { return child.try_wait().has_value(); }, grace)) return true;
  child.kill_group(SIGKILL);
  (void)child.wait();
  return false;
}

}  // namespace vorrel::testing
