#pragma once
// What a test can leave changed in the test process, where the tests after it run and whence the
// programs they start inherit it: the environment, the file mode mask, the working folder, the
// tests' thread's blocked signals, the signals' dispositions, the resource limits, descriptors
// open without close-on-exec, and child processes still running (GoogleTest puts its own flags
// back itself).
//
// The binary's listener (process_state.cpp) takes the state before every test and every test
// suite and compares it after: a difference fails the test (or the suite) that left it, naming
// it, and is put back, so that the next test starts as the first one did.
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorrel::testing {

struct ProcessState {
  std::map<std::string, std::string> env;
  mode_t umask = 0;
  std::string cwd;
  std::set<int> blocked;                // the tests' thread's signal mask
  std::map<int, std::string> handlers;  // a signal → "default", "ignored" or "caught"
  std::map<int, std::pair<unsigned long long, unsigned long long>> limits;  // soft, hard
  std::map<int, std::string> inheritable;  // a descriptor above 2 without FD_CLOEXEC → its target
  std::map<int, std::string> children;     // a running (not yet ended) child → its command name
};

// The state now. Takes a few milliseconds: /proc is read for the mask, descriptors and children.
ProcessState take_process_state();

// What differs from `before` in `after`, one line each; empty when nothing does. Children that
// ended, descriptors that were closed and descriptors now closed on exec are no difference.
std::vector<std::string> state_differences(const ProcessState& before, const ProcessState& after);

// Puts back in the process what `after` changed from `before`: the environment, the mask, the
// folder, the signals and the limits are set as they were; a descriptor left inheritable is
// marked close-on-exec, and a child left running is killed (SIGKILL; whoever started it reaps it).
void restore_process_state(const ProcessState& before, const ProcessState& after);

}  // namespace vorrel::testing
