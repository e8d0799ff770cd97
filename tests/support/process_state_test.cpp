// What a test leaves changed in the test process is named and put back (process_state.cpp): each
// kind of state is changed here, seen as a difference, and restored; and the binary, run on a
// planted test that leaves some of it behind, fails that test and starts the next one as before.
#include "support/process_state.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/env_edit.hpp"
#include "support/standin_env.hpp"

namespace vorrel::testing {
namespace {

using namespace std::chrono_literals;

// An empty list gives an empty string, which the last check of each round below relies on.
std::string all_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Each case makes one change between two snapshots, which must yield one line and vanish after the
// restore. The cases run in order in this process, so each starts from what the restore before it
// put back.
TEST(ProcessState, EachKindOfChangeIsNamedAndPutBack) {
  // Set ahead of the first snapshot, so that the cases that change and unset it have an old value
  // to name and to return to.
  set_env("VORREL_STATE_KEPT", "before");
  const auto folder = make_temp_dir("state-");
  int descriptor = -1;
  pid_t child = -1;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const struct {
    const char* what;
    std::function<void()> change;
    // A part of the expected line, short where the rest depends on the machine, such as the mask
    // or the folder.
    const char* named;
  } cases[] = {
      {"a variable set", [] { set_env("VORREL_STATE_NEW", "x"); },
       "environment variable VORREL_STATE_NEW left set to \"x\""},
      {"a variable changed", [] { set_env("VORREL_STATE_KEPT", "after"); },
       "environment variable VORREL_STATE_KEPT left changed from \"before\" to \"after\""},
      {"a variable unset", [] { unset_env("VORREL_STATE_KEPT"); },
       "environment variable VORREL_STATE_KEPT left unset (was \"before\")"},
      {"the mask", [] { ::umask(0077); }, "file mode mask left changed from"},
      {"the folder", [&] { ASSERT_EQ(::chdir(folder.c_str()), 0); }, "working folder left changed"},
      {"a blocked signal",
       [] {
         sigset_t usr2;
         sigemptyset(&usr2);
         sigaddset(&usr2, SIGUSR2);
         ::pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
       },
       "signal USR2 left blocked"},
      {"an ignored signal", [] { ::signal(SIGUSR2, SIG_IGN); },
       "signal USR2 left ignored (was default)"},
      {"a limit",
       [&] {
         rlimit lower = files;
         // Only the soft limit drops, say from 1024 to 1023. The hard one stays, so the restore
         // can raise the soft one again without privilege.
         lower.rlim_cur = files.rlim_cur - 1;
         ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
       },
       "resource limit"},
      {"an inheritable descriptor",
       [&] { ASSERT_GE(descriptor = ::open("/dev/null", O_RDONLY), 0); },
       "descriptor without close-on-exec"},
      {"a child left running",
       [&] {
         // The sleep far outlasts the test, so the child is still running when the second snapshot
         // is taken. If exec fails, _exit ends the child without running the test binary's exit
         // handlers.
         child = ::fork();
         if (child == 0) {
           ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
           ::_exit(127);
         }
         ASSERT_GT(child, 0);
       },
       "child process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessState before = take_process_state();
    c.change();
    const ProcessState after = take_process_state();
    const auto differences = state_differences(before, after);
    // Exactly one line: a change must not show up as a second kind of difference too.
    EXPECT_EQ(differences.size(), 1u) << all_of(differences);
    EXPECT_NE(all_of(differences).find(c.named), std::string::npos) << all_of(differences);
    restore_process_state(before, after);
    // Only the last case sets `child`. The restore kills it without reaping it, so this waits, and
    // the signal in the status proves that the kill ended it and not the sleep running out.
    if (child > 0) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      child = -1;
    }
    // Compared with a fresh snapshot, since `after` still holds the change. The descriptor is open
    // even now, but marked close-on-exec it no longer counts.
    EXPECT_EQ(all_of(state_differences(before, take_process_state())), "") << "not put back";
  }
  if (descriptor >= 0) ::close(descriptor);
  // The variable was set inside this test, so the binary's own listener would report it as left
  // behind if it stayed.
  unset_env("VORREL_STATE_KEPT");
  std::filesystem::remove_all(folder);
}

// Runs only in the child of the test below, which sets VORREL_TEST_PLANTED_STATE.
TEST(ProcessStatePlanted, LeavesAVariableAndAMask) {
  if (!std::getenv("VORREL_TEST_PLANTED_STATE"))
    GTEST_SKIP() << "run by ProcessState.ATestThatLeavesStateFailsAndTheNextStartsClean";
  // Both changes are left on purpose, for the listener of the child process to find when this test
  // ends.
  set_env("VORREL_STATE_PLANTED", "left");
  ::umask(0077);
}

// Has to run after the case above; GoogleTest keeps the order of definition within a suite unless
// it is told to shuffle.
TEST(ProcessStatePlanted, Next) {
  if (!std::getenv("VORREL_TEST_PLANTED_STATE")) GTEST_SKIP() << "run with the case above";
  // The mask can only be read by setting one, so 0 is set and the answer put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::printf("next: variable %s, mask %03o\n",
              std::getenv("VORREL_STATE_PLANTED") ? "set" : "unset", static_cast<unsigned>(mask));
}

TEST(ProcessState, ATestThatLeavesStateFailsAndTheNextStartsClean) {
  // The link leads to the running binary itself, whatever folder or name it was started with.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child inherits this mask, so it is also the one its second test has to find again.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The sharding variables are removed because a child that inherited them might run only one of
  // the two planted tests. The filter picks both, and the variable set here keeps them from
  // skipping themselves.
  const RunResult run =
      run_command({"env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX", "-u",
                   "GTEST_SHARD_STATUS_FILE", "VORREL_TEST_GUARD=0", "VORREL_TEST_PLANTED_STATE=1",
                   self, "--gtest_filter=ProcessStatePlanted.*"});
  const std::string out = run.out + run.err;
  ASSERT_FALSE(run.timed_out) << out;
  // GoogleTest's exit code when a test has failed; here the planted failure is the expected
  // outcome.
  EXPECT_EQ(run.status.code, 1) << out;
  EXPECT_NE(out.find("the test ProcessStatePlanted.LeavesAVariableAndAMask left the test process "
                     "changed"),
            std::string::npos)
      << out;
  // Only the variable's line is looked for: the mask gives one only if this run's own mask is not
  // already 077.
  EXPECT_NE(out.find("environment variable VORREL_STATE_PLANTED left set to \"left\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[  FAILED  ] ProcessStatePlanted.LeavesAVariableAndAMask"), std::string::npos)
      << out;
  // With a mask of 0022 the text is "next: variable unset, mask 022"; had the planted state
  // survived, the child would print "set" and 077.
  char expected[64];
  std::snprintf(expected, sizeof expected, "next: variable unset, mask %03o",
                static_cast<unsigned>(mask));
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // The second test must pass as well: the failure belongs to the test that left the state, not to
  // the one after it.
  EXPECT_NE(out.find("[       OK ] ProcessStatePlanted.Next"), std::string::npos) << out;
}

}  // namespace
}  // namespace vorrel::testing
