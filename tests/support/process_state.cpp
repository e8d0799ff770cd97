/*
 * Takes a snapshot of the test process from the environment, system calls and /proc, compares two
 * snapshots into readable lines, and puts the differences back. A GoogleTest listener drives this:
 * it takes a snapshot when a suite or a test starts, takes another at its end through
 * settled_after, and hands both to state_differences. If any line comes back, the same pair goes
 * to restore_process_state before the failure is added. A suite's snapshot is older than those of
 * its tests and is compared after the last of them, so it also covers what the suite's own set-up
 * and tear-down change.
 */
#include "support/process_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/env_edit.hpp"

extern char** environ;

namespace vorrel::testing {

namespace {

// The field of /proc/self/status that starts with `name` ("Umask:"), its value trimmed.
std::string status_field(std::string_view name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name)) {
      // For "Umask:\t0022" the name is 6 characters long, the search from there stops at 7, and
      // "0022" is returned.
      const auto at = line.find_first_not_of(" \t", name.size());
      return at == std::string::npos ? std::string() : line.substr(at);
    }
  // Without such a line the answer is empty, which take_process_state reads as a mask of 0.
  return {};
}

std::string link_target(const std::string& path) {
  char target[1024];
  // readlink writes no terminating zero, so the string is built from the returned length. A failed
  // read gives "?", and a target longer than 1023 bytes is cut.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

// The state letter of /proc/<pid>/stat (after the command's closing paren); 0 when gone.
char run_state(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name may itself hold spaces and parentheses, so the last ')' is the one that
  // counts: in "42 (a) b) S 1" the letter two places after it is 'S'.
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// Reports keys that only `after` has. Values serve the message alone: a key in both maps gives no
// line, and neither does one that is gone from `after`.
template <class Map>
void each_list_difference(const Map& before, const Map& after, const std::string& what,
                          std::vector<std::string>& out) {
  for (const auto& [key, value] : after) {
    auto it = before.find(key);
    if (it == before.end()) {
      std::ostringstream line;
      line << what << " " << key << " left: " << value;
      out.push_back(line.str());
    }
  }
}

// The limits that are compared and restored; one that is not listed here can change unnoticed.
constexpr int kLimits[] = {RLIMIT_CPU,     RLIMIT_FSIZE,  RLIMIT_DATA,       RLIMIT_STACK,
                           RLIMIT_CORE,    RLIMIT_NOFILE, RLIMIT_AS,         RLIMIT_NPROC,
                           RLIMIT_MEMLOCK, RLIMIT_LOCKS,  RLIMIT_SIGPENDING, RLIMIT_MSGQUEUE,
                           RLIMIT_NICE,    RLIMIT_RTPRIO, RLIMIT_RTTIME};

}  // namespace

ProcessState take_process_state() {
  ProcessState s;
  // environ itself may be null, as after clearenv, hence the check before the first entry is read.
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // Split at the first '=', since a value may hold more of them: "A=b=c" is stored as A with
    // "b=c". An entry without '=' is skipped.
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos)
      s.env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  // umask() can only tell the mask by setting another, which other threads would see for a moment;
  // /proc tells it without a change. The text is octal, so "0022" becomes 18.
  s.umask = static_cast<mode_t>(std::strtoul(status_field("Umask:").c_str(), nullptr, 8));
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) s.cwd = cwd;
  // With a null set the call changes nothing and only fills in the calling thread's mask.
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) s.blocked.insert(sig);
    struct sigaction action {};
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, and sigaction refuses the signals
    // the C library keeps for itself; such signals get no entry.
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &action) != 0) continue;
    s.handlers[sig] = action.sa_handler == SIG_DFL   ? "default"
                      : action.sa_handler == SIG_IGN ? "ignored"
                                                     : "caught";
  }
  for (int limit : kLimits) {
    rlimit value{};
    if (::getrlimit(limit, &value) == 0) s.limits[limit] = {value.rlim_cur, value.rlim_max};
  }
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    // Reading the folder needs a descriptor that is listed there too; it belongs to this function
    // and is left out.
    const int own = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      // Skips "." and "..", which do not start with a digit, and the standard streams 0 to 2,
      // which programs are meant to inherit.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd <= 2 || fd == own) continue;
      // Another thread may have closed the descriptor since it was listed; fcntl then answers -1
      // and it is passed over.
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC))
        s.inheritable[fd] = link_target("/proc/self/fd/" + std::string(entry->d_name));
    }
    ::closedir(fds);
  }
  // The kernel lists children by the thread that started them, so the tasks are walked one by one;
  // the main thread's list alone would miss a child spawned from another thread.
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
      std::string pid;
      while (list >> pid) {
        const char state = run_state(pid);
        if (state == 0 || state == 'Z' || state == 'X') continue;  // ended, not yet reaped
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        // The pid is the key and the name only helps the message. A child that has forked but not
        // yet called exec still carries the name of its parent.
        s.children[std::atoi(pid.c_str())] = name;
      }
    }
    ::closedir(tasks);
  }
  return s;
}

std::vector<std::string> state_differences(const ProcessState& before, const ProcessState& after) {
  std::vector<std::string> out;
  for (const auto& [name, value] : after.env) {
    auto it = before.env.find(name);
    if (it == before.env.end())
      out.push_back("environment variable " + name + " left set to \"" + value + "\"");
    else if (it->second != value)
      out.push_back("environment variable " + name + " left changed from \"" + it->second +
                    "\" to \"" + value + "\"");
  }
  // The loop above sees only names that still exist, so variables that were removed need this pass
  // over the older snapshot.
  for (const auto& [name, value] : before.env)
    if (!after.env.contains(name))
      out.push_back("environment variable " + name + " left unset (was \"" + value + "\")");
  if (after.umask != before.umask) {
    // A stream of its own keeps std::oct from affecting other output; a change from 0022 to 0077
    // reads "from 22 to 77".
    std::ostringstream line;
    line << "file mode mask left changed from " << std::oct << before.umask << " to "
         << after.umask;
    out.push_back(line.str());
  }
  if (after.cwd != before.cwd)
    out.push_back("working folder left changed from " + before.cwd + " to " + after.cwd);
  for (int sig : after.blocked)
    if (!before.blocked.contains(sig))
      out.push_back(std::string("signal ") + ::sigabbrev_np(sig) + " left blocked");
  for (int sig : before.blocked)
    if (!after.blocked.contains(sig))
      out.push_back(std::string("signal ") + ::sigabbrev_np(sig) + " left unblocked");
  for (const auto& [sig, handler] : after.handlers) {
    auto it = before.handlers.find(sig);
    if (it != before.handlers.end() && it->second != handler)
      out.push_back(std::string("signal ") + (::sigabbrev_np(sig) ? ::sigabbrev_np(sig) : "?") +
                    " left " + handler + " (was " + it->second + ")");
  }
  // The limit is named by its RLIMIT_ number and its soft and hard values; an unlimited one prints
  // as the largest 64-bit number.
  for (const auto& [limit, value] : after.limits) {
    auto it = before.limits.find(limit);
    if (it != before.limits.end() && it->second != value)
      out.push_back("resource limit " + std::to_string(limit) + " left at " +
                    std::to_string(value.first) + "/" + std::to_string(value.second) + " (was " +
                    std::to_string(it->second.first) + "/" + std::to_string(it->second.second) +
                    ")");
  }
  each_list_difference(before.inheritable, after.inheritable, "descriptor without close-on-exec",
                       out);
  each_list_difference(before.children, after.children, "child process", out);
  return out;
}

// Walks the two snapshots and not the live environment or /proc, so editing the process inside the
// loops does not disturb them.
void restore_process_state(const ProcessState& before, const ProcessState& after) {
  bool zone = false;
  for (const auto& [name, value] : after.env)
    if (!before.env.contains(name)) {
      unset_env(name);
      zone = zone || name == "TZ";
    }
  for (const auto& [name, value] : before.env) {
    auto it = after.env.find(name);
    if (it == after.env.end() || it->second != value) {
      set_env(name, value);
      zone = zone || name == "TZ";
    }
  }
  // The C library keeps a parsed copy of TZ, so after the variable is put back local times could
  // still follow the test's zone without this call.
  if (zone) ::tzset();
  if (after.umask != before.umask) ::umask(before.umask);
  if (after.cwd != before.cwd) (void)!::chdir(before.cwd.c_str());
  // SIG_SETMASK replaces the whole mask, which undoes added and removed signals in one call. It
  // acts on the calling thread only.
  if (after.blocked != before.blocked) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : before.blocked) sigaddset(&mask, sig);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  }
  for (const auto& [sig, handler] : after.handlers) {
    auto it = before.handlers.find(sig);
    // A handler caught before is the test binary's own (GoogleTest's, the guard's): only the
    // default and the ignored one can be put back.
    if (it == before.handlers.end() || it->second == handler || it->second == "caught") continue;
    struct sigaction action {};
    action.sa_handler = it->second == "ignored" ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  // A soft limit can be raised again up to the hard one; raising a lowered hard limit takes
  // privilege, and a refusal is ignored here.
  for (const auto& [limit, value] : before.limits) {
    auto it = after.limits.find(limit);
    if (it == after.limits.end() || it->second == value) continue;
    const rlimit saved{value.first, value.second};
    (void)::setrlimit(limit, &saved);
  }
  for (const auto& [fd, target] : after.inheritable)
    if (!before.inheritable.contains(fd)) {
      // The descriptor stays open, because whatever still owns the number may use or close it
      // later. The other flags are read first and kept.
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  // Nothing is reaped here: until its parent waits for it, the killed child is a zombie, which
  // take_process_state leaves out.
  for (const auto& [pid, name] : after.children)
    if (!before.children.contains(pid)) ::kill(pid, SIGKILL);
}

namespace {

using namespace std::chrono_literals;

// The state after a test, given a moment to settle: a child that a test stopped without waiting
// for it, or a descriptor that a thread of the test's is closing, left nothing behind once it
// is gone.
ProcessState settled_after(const ProcessState& before) {
  ProcessState after = take_process_state();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Only children and descriptors are waited for, the two kinds that may still go away by
  // themselves once the test has returned.
  auto left_open = [&] {
    for (const auto& [pid, name] : after.children)
      if (!before.children.contains(pid)) return true;
    for (const auto& [fd, target] : after.inheritable)
      if (!before.inheritable.contains(fd)) return true;
    return false;
  };
  // A test that left neither behind returns with the first snapshot and no sleep; one that leaked
  // holds the run up for about 10 seconds.
  while (left_open() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    after = take_process_state();
  }
  return after;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

class KeepsProcessState : public ::testing::EmptyTestEventListener {
  // The host ignores SIGPIPE from its first spawn on (core/process.cpp), as the stand-ins'
  // spawner does: ignored before the first test, so that no test's outcome depends on whether an
  // earlier one spawned.
  void OnTestProgramStart(const ::testing::UnitTest&) override { ::signal(SIGPIPE, SIG_IGN); }

  void OnTestSuiteStart(const ::testing::TestSuite&) override { suite_ = take_process_state(); }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
    check(suite_, std::string("the test suite ") + suite.name());
  }
  void OnTestStart(const ::testing::TestInfo&) override { test_ = take_process_state(); }
  // Called before the result printer's (GoogleTest ends listeners in reverse order), so that the
  // failure is printed with the test.
  void OnTestEnd(const ::testing::TestInfo& info) override {
    check(test_, std::string("the test ") + info.test_suite_name() + "." + info.name());
  }

  static void check(const ProcessState& before, const std::string& who) {
    const ProcessState after = settled_after(before);
    const auto differences = state_differences(before, after);
    if (differences.empty()) return;
    // The differences are already text by now, so restoring first loses nothing of the message.
    restore_process_state(before, after);
    ADD_FAILURE() << who << " left the test process changed (now put back):" << joined(differences);
  }

  // Two slots, because the suite's snapshot has to survive while the other is overwritten at the
  // start of each test.
  ProcessState suite_, test_;
};

// The constant exists for its initializer, which adds the listener during static initialization,
// ahead of RUN_ALL_TESTS. GoogleTest owns the listener from then on and deletes it.
[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new KeepsProcessState);
  return true;
}();

}  // namespace

}  // namespace vorrel::testing
