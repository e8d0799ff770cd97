#pragma once
// The process-wide hooks that the host's service wiring installs hold the App and its runtime
// by reference; a test that wires the services of an App of its own drops them with this guard
// (declared after the App, so it runs first), and a later test never calls into an App that is
// gone.
#include "agent_cli/cli_upkeep.hpp"
#include "store/journal_book.hpp"

namespace vorrel::testing {

inline void forget_app_hooks() {
  cli_upkeep::set_file_picker(nullptr);
  store::journal_book::set_scheduler({});
}

struct AppHooksGuard {
  AppHooksGuard() = default;
  AppHooksGuard(const AppHooksGuard&) = delete;
  AppHooksGuard& operator=(const AppHooksGuard&) = delete;
  ~AppHooksGuard() { forget_app_hooks(); }
};

}  // namespace vorrel::testing
