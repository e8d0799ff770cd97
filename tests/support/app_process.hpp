#pragma once
// The host application as a test's child: started through setpriv(1) with a parent-death signal,
// so that it is killed when the test process dies, however it dies (by SIGKILL too). The signal
// comes when the thread that started it ends: start it from the test's own thread.
#include <unistd.h>

#include "core/process.hpp"

namespace vorrel::testing {

inline core::process::Command dies_with_the_test(core::process::Command command) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::access(kSetpriv, X_OK) != 0) return command;
  command.args.insert(command.args.begin(), {"--pdeathsig", "KILL", "--", command.program});
  command.program = kSetpriv;
  return command;
}

}  // namespace vorrel::testing
