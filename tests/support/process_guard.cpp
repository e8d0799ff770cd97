// Keeps what the suites leave behind from outliving the test binary.
//
// Before anything else runs, the binary splits in two. The parent stays behind as a guard: it
// is the child subreaper of everything the tests start (a process that moved into its own group
// or session, or whose parent died, comes back to it), passes SIGINT, SIGTERM, SIGHUP and
// SIGQUIT on to the tests, and once the tests have ended (passed, failed, crashed or been
// stopped) kills and reaps every process still below it, removes the run's temporary folder and
// ends with the tests' own status. The child runs the tests, dies with the guard
// (PR_SET_PDEATHSIG) and has TMPDIR, HOME, the XDG folders and the data root pointed into the
// run's temporary folder (VORREL_TEST_RUN_DIR names it), so that every file and socket a test
// makes without naming a place lands there.
//
// VORREL_TEST_GUARD=0 runs the tests without the guard (under a debugger, say). A death test's
// child process, started by GoogleTest from this binary, is left as it is: it shares the guard
// and the folder of the run that started it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/net/local_listener.hpp"
#include "pty_host/ssh_options.hpp"

namespace {

volatile sig_atomic_t tests_pid = 0;

void forward_signal(int sig) {
  if (tests_pid > 0) ::kill(tests_pid, sig);
}

bool started_by_a_death_test() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char text[1 << 16];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  for (ssize_t at = 0; at < n;) {
    const char* arg = text + at;
    if (::strncmp(arg, "--gtest_internal_run_death_test", 31) == 0) return true;
    at += static_cast<ssize_t>(::strlen(arg)) + 1;
  }
  return false;
}

// The parent process id from /proc/<pid>/stat (the field after the command's closing paren).
pid_t parent_of(const char* pid) {
  char path[64];
  ::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return -1;
  stat[n] = '\0';
  const char* paren = ::strrchr(stat, ')');
  int ppid = -1;
  char state = 0;
  if (!paren || ::sscanf(paren + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

// Pids already sent SIGKILL, so that one slow to go is counted once.
constexpr int kMaxRemembered = 4096;
pid_t signalled[kMaxRemembered];
int signalled_count = 0;

bool remember(pid_t pid) {
  for (int i = 0; i < signalled_count; ++i)
    if (signalled[i] == pid) return false;
  if (signalled_count < kMaxRemembered) signalled[signalled_count++] = pid;
  return true;
}

// Kills the processes whose parent is this one; whether there were any, and how many of them
// had not been killed before.
bool kill_children(int& newly) {
  const pid_t self = ::getpid();
  bool found = false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    if (parent_of(entry->d_name) != self) continue;
    const auto pid = static_cast<pid_t>(::atol(entry->d_name));
    ::kill(pid, SIGKILL);
    found = true;
    if (remember(pid)) ++newly;
  }
  ::closedir(proc);
  return found;
}

void pause_briefly() {
  timespec step{0, 10 * 1000 * 1000};
  ::nanosleep(&step, nullptr);
}

// Every process below the guard: a killed one's own children come back to the guard as it is
// their subreaper, so the sweep goes on until nothing is left to reap.
int sweep_descendants() {
  int stopped = 0;
  for (int round = 0; round < 3000; ++round) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!kill_children(stopped) && ::waitpid(-1, nullptr, WNOHANG) < 0) break;  // none left
    pause_briefly();
  }
  return stopped;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
  (void)::remove(path);
  return 0;
}

// The run's folder for ssh's control sockets when the one below its runtime folder is too long
// for a socket address (a deep TMPDIR), and for the runtime folder itself when the single
// instance's socket would not fit below it: made in /tmp, removed with the run's. Empty when none.
char short_dir[32] = "";

[[noreturn]] void guard(pid_t child, const char* run_dir) {
  tests_pid = child;
  struct sigaction forward {};
  forward.sa_handler = forward_signal;
  ::sigemptyset(&forward.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &forward, nullptr);
  // Orphans that come back to the guard while the tests run are reaped at once, as init would,
  // so that a test waiting for one of them to be gone sees it go.
  int status = 0;
  for (;;) {
    int reaped_status = 0;
    const pid_t reaped = ::waitpid(-1, &reaped_status, 0);
    if (reaped == child) {
      status = reaped_status;
      break;
    }
    if (reaped < 0 && errno != EINTR) {
      status = 1 << 8;  // lost sight of the tests: report a failure
      break;
    }
  }
  tests_pid = 0;
  const int left = sweep_descendants();
  if (left > 0)
    ::fprintf(stderr, "vorrel_tests: stopped %d process%s the tests left running\n", left,
              left == 1 ? "" : "es");
  // Links are removed, not followed, and a file system mounted inside is not entered.
  ::nftw(run_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (short_dir[0]) ::nftw(short_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (WIFSIGNALED(status)) {
    ::fprintf(stderr, "vorrel_tests: the tests ended by signal %d (%s)%s\n", WTERMSIG(status),
              ::strsignal(WTERMSIG(status)), WCOREDUMP(status) ? ", core dumped" : "");
    // The guard ends the same way, but leaves no core of its own: it would take the place of the
    // tests' core, the one that shows what went wrong.
    const rlimit no_core{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The places a program writes to when it is given none, each a fresh folder of the run: a test
// that forgets to point one into its own folder still stays in the run's, and never reaches the
// user's home or the machine's /tmp (whatever the environment the binary was started with).
void point_the_default_places_into(const char* run_dir) {
  ::setenv("TMPDIR", run_dir, 1);
  ::setenv("VORREL_TEST_RUN_DIR", run_dir, 1);
  // The single instance's socket goes below the runtime folder: where it would not fit a socket
  // address there, the runtime folder is one in the run's short folder.
  char instance_socket[4300];
  ::snprintf(instance_socket, sizeof instance_socket,
             "%s/runtime/vorrel-app/instance-0123456789abcdef.sock", run_dir);
  const bool short_runtime =
      short_dir[0] && ::strlen(instance_socket) > vorrel::core::net::kMaxLocalSocketPath;
  const struct {
    const char* variable;
    const char* folder;
    const char* base;
  } places[] = {{"HOME", "home", run_dir},
                {"XDG_CONFIG_HOME", "config", run_dir},
                {"XDG_DATA_HOME", "data", run_dir},
                {"XDG_CACHE_HOME", "cache", run_dir},
                {"XDG_STATE_HOME", "state", run_dir},
                {"XDG_RUNTIME_DIR", "runtime", short_runtime ? short_dir : run_dir},
                {"VORREL_APP_HOME", "app-data", run_dir}};
  for (const auto& place : places) {
    char path[4200];
    ::snprintf(path, sizeof path, "%s/%s", place.base, place.folder);
    // Set even where the folder could not be made: a write there then fails, and stays inside.
    (void)::mkdir(path, 0700);
    ::setenv(place.variable, path, 1);
  }
  // The agent CLI's home then defaults to one below HOME.
  ::unsetenv("VORREL_HOME");
  if (short_dir[0]) {
    char control[64];
    ::snprintf(control, sizeof control, "%s/cm", short_dir);
    ::setenv("VORREL_APP_SSH_CM", control, 1);
    ::setenv("VORREL_TEST_SHORT_DIR", short_dir, 1);
  }
}

// ssh's control sockets (terminal tabs, the agent over SSH) go below the runtime folder when
// that fits a socket address; else into a short folder of the run's own, not into the shared
// one of every run of this user ("/tmp/vorrel-ssh-<uid>"), which would outlive the run. Made
// before the split, so that the guard removes it.
void make_a_short_folder_if_needed(const char* run_dir) {
  char runtime_ssh[4200];
  ::snprintf(runtime_ssh, sizeof runtime_ssh, "%s/runtime/vorrel-ssh", run_dir);
  if (::strlen(runtime_ssh) <= vorrel::pty_host::kMaxControlDirBytes) return;
  ::snprintf(short_dir, sizeof short_dir, "/tmp/vt-ssh-XXXXXX");
  if (!::mkdtemp(short_dir)) short_dir[0] = '\0';
}

// Runs before the binary's own static initialisers, while it has one thread.
__attribute__((constructor(101))) void split_off_a_guard() {
  const char* off = ::getenv("VORREL_TEST_GUARD");
  if ((off && ::strcmp(off, "0") == 0) || started_by_a_death_test()) return;

  const char* tmp = ::getenv("TMPDIR");
  char run_dir[4096];
  ::snprintf(run_dir, sizeof run_dir, "%s/vt-XXXXXX", tmp && *tmp == '/' ? tmp : "/tmp");
  if (!::mkdtemp(run_dir)) return;  // no folder of its own: the tests run as they would alone
  make_a_short_folder_if_needed(run_dir);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t guard_pid = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::rmdir(run_dir);
    if (short_dir[0]) ::rmdir(short_dir);
    return;
  }
  if (child > 0) guard(child, run_dir);

  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard_pid) ::_exit(1);  // the guard is already gone
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  point_the_default_places_into(run_dir);
}

}  // namespace
