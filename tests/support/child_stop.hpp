#pragma once
// The suites' one way to end a child a test started (a fake server, a display, the app under
// test): SIGTERM to its group, then SIGKILL once `grace` has passed, always reaped. A child whose
// stop hangs costs the grace and an answer of false, never the whole run.
#include <csignal>

#include <chrono>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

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

// The child's end (as `Child::wait` tells it) after the test asked it to end, within `limit`:
// past it the test fails, and the child's group is killed and reaped, so that a child that does
// not end costs the limit, never the whole run.
inline std::pair<std::optional<int>, std::optional<int>> end_within(
    core::process::Child& child, std::chrono::milliseconds limit = kEventuallyDeadline) {
  if (eventually([&] { return child.has_ended(); }, limit)) return child.wait();
  ADD_FAILURE() << "pid " << child.pid() << " did not end within " << limit.count() << " ms";
  child.kill_group(SIGKILL);
  return child.wait();
}

}  // namespace vorrel::testing
