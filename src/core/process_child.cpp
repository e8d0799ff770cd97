#include "core/process_child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorrel::core::process::detail {

namespace {

// Signals a program must find at their defaults, whatever the host did with them.
constexpr int kResetSignals[] = {SIGPIPE, SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGCHLD,
                                 SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU};

void set_disposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void unblock_all() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void fail(int report, int error, pid_t pid = 0) {
  const Report r{error, pid};
  (void)!::write(report, &r, sizeof r);
  ::_exit(127);
}

bool await_go(int fd) {
  char line = 0;
  ssize_t n;
  do {
    n = ::read(fd, &line, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

void wire(const Stream& s, int target, int flags, int report) {
  if (s.kind == Stream::Kind::Pipe) {
    if (::dup2(s.fd, target) < 0) fail(report, errno);
  } else if (s.kind == Stream::Kind::Null) {
    const int fd = ::open("/dev/null", flags);
    if (fd < 0 || ::dup2(fd, target) < 0) fail(report, errno);
    if (fd != target) ::close(fd);
  }
}

bool close_range_of(unsigned first, unsigned last) {
  if (first > last) return true;
  return ::syscall(SYS_close_range, first, last, 0U) == 0;
}

int descriptor_limit() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
             ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
             : 65536;
}

// Closes every descriptor but the standard ones and `keep` (sorted, each above 2).
void close_all_but(const int* keep, int count) {
  unsigned next = 3;
  bool ranged = true;
  for (int i = 0; i < count && ranged; ++i) {
    ranged = close_range_of(next, static_cast<unsigned>(keep[i]) - 1);
    next = static_cast<unsigned>(keep[i]) + 1;
  }
  if (ranged && close_range_of(next, ~0U)) return;
  const int top = descriptor_limit();
  for (int fd = 3; fd < top; ++fd)
    if (std::find(keep, keep + count, fd) == keep + count) ::close(fd);
}

// Parses a decimal number at `p` (up to `end`); 0 when there is none.
long parse_number(const char*& p, const char* end) {
  long value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return value;
}

// Writes the decimal digits of `value` at `out`; the end of them.
char* put_number(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* put_text(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

// The children of this (single-threaded) process, up to `room` of them; -1 when the kernel keeps
// no list of them.
int children_from_list(pid_t self, pid_t* out, int room) {
  char path[64];
  char* end = put_text(path, "/proc/self/task/");
  end = put_number(end, self);
  end = put_text(end, "/children");
  *end = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[4096];
  ssize_t got;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return -1;
  // A number cut by the end of the buffer waits for the next round.
  const char* stop = buffer + got;
  if (got == static_cast<ssize_t>(sizeof buffer))
    while (stop > buffer && stop[-1] != ' ') --stop;
  int count = 0;
  for (const char* p = buffer; p < stop && count < room;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    out[count++] = static_cast<pid_t>(parse_number(p, stop));
  }
  return count;
}

// The same from every process's stat file, for kernels without the list.
int children_from_scan(pid_t self, pid_t* out, int room) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  alignas(8) char entries[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long offset = 0; offset < got && count < room;) {
      struct entry64 {
        ino64_t ino;
        off64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[];
      };
      const auto* entry = reinterpret_cast<const entry64*>(entries + offset);
      offset += entry->reclen;
      const char* name = entry->name;
      const char* name_end = name;
      while (*name_end) ++name_end;
      const char* p = name;
      const long pid = parse_number(p, name_end);
      if (pid <= 0 || p != name_end) continue;
      char path[64];
      char* end = put_text(path, "/proc/");
      end = put_number(end, pid);
      end = put_text(end, "/stat");
      *end = '\0';
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      const ssize_t n = ::read(fd, stat, sizeof stat);
      ::close(fd);
      if (n <= 0) continue;
      // The name in parentheses may hold anything: the fields follow the last ')'.
      const char* close = nullptr;
      for (const char* q = stat; q < stat + n; ++q)
        if (*q == ')') close = q;
      if (!close || close + 4 >= stat + n) continue;
      const char* field = close + 4;  // ") S " then the parent's pid
      if (parse_number(field, stat + n) == self) out[count++] = static_cast<pid_t>(pid);
    }
  }
  ::close(dir);
  return count;
}

// Kills every process this supervisor is the parent or reaper of, including those that become
// its children as their parents die, until none is left.
void end_descendants(pid_t self) {
  pid_t children[512];
  for (;;) {
    int count = children_from_list(self, children, 512);
    if (count < 0) count = children_from_scan(self, children, 512);
    if (count == 0) return;
    for (int i = 0; i < count; ++i) ::kill(children[i], SIGKILL);
    // Each is this process's child until reaped here: the pid is never another's.
    for (int i = 0; i < count; ++i)
      while (::waitpid(children[i], nullptr, 0) < 0 && errno == EINTR) {
      }
  }
}

// Ends this process the way the program ended.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    set_disposition(sig, SIG_DFL);
    unblock_all();
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

int g_wake = -1;  // the supervisor's self-pipe: a child has changed state
void on_child_signal(int) {
  const int saved = errno;
  const char c = 0;
  (void)!::write(g_wake, &c, 1);
  errno = saved;
}

}  // namespace

void mark_inherited_close_on_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const int top = descriptor_limit();
  for (int fd = 3; fd < top; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void become_program(const ProgramPlan& plan, int report) {
  for (int sig : kResetSignals) set_disposition(sig, SIG_DFL);
  unblock_all();
  if (plan.terminal >= 0) {
    if (::setsid() < 0 || ::ioctl(plan.terminal, TIOCSCTTY, 0) != 0) fail(report, errno);
    for (int target : {0, 1, 2})
      if (::dup2(plan.terminal, target) < 0) fail(report, errno);
  } else {
    ::setpgid(0, 0);
    wire(plan.in, 0, O_RDONLY, report);
    wire(plan.out, 1, O_WRONLY, report);
    wire(plan.err, 2, O_WRONLY, report);
  }
  // The parent may have died between the fork and the request: then it never fires.
  if (plan.die_with_parent &&
      (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent))
    ::_exit(127);
  if (plan.cwd && ::chdir(plan.cwd) != 0) fail(report, errno);
  mark_inherited_close_on_exec();
  if (plan.go >= 0 && !await_go(plan.go)) fail(report, ECANCELED);
  ::execve(plan.exe, plan.argv, plan.envp);
  fail(report, errno);
}

// Stands for the program towards the host once the keeper runs it: ends as the program did,
// which the keeper tells on `status`.
[[noreturn]] void stand_in(int status) {
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int target : {0, 1, 2})
    if (null_fd >= 0) ::dup2(null_fd, target);
  int keep[] = {status};
  close_all_but(keep, 1);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2})
    set_disposition(sig, SIG_IGN);
  int ended = 0;
  ssize_t n;
  do {
    n = ::read(status, &ended, sizeof ended);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof ended)) ::_exit(1);
  end_as(ended);
}

// Signals every child of this process, and its group.
void signal_children(pid_t self, int sig) {
  pid_t children[512];
  int count = children_from_list(self, children, 512);
  if (count < 0) count = children_from_scan(self, children, 512);
  for (int i = 0; i < count; ++i) {
    ::kill(-children[i], sig);
    ::kill(children[i], sig);
  }
}

// After the program: stays while anything it left runs, until `control` ends.
[[noreturn]] void keep_until_alone(pid_t self, int control, int wake) {
  for (;;) {
    int st = 0;
    pid_t got;
    while ((got = ::waitpid(-1, &st, WNOHANG)) > 0) {
    }
    if (got < 0 && errno == ECHILD) ::_exit(0);
    pollfd fds[2] = {{wake, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents) {
      unsigned char signals[16];
      const ssize_t n = ::read(control, signals, sizeof signals);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) signal_children(self, signals[i]);
      } else if (n == 0 || errno != EINTR) {
        end_descendants(self);
        ::_exit(0);
      }
    }
  }
}

void supervise(const ProgramPlan& plan, int control, int report, bool keep) {
  ::setpgid(0, 0);
  int status[2] = {-1, -1};
  if (keep) {
    if (::pipe2(status, O_CLOEXEC) != 0) fail(report, errno);
    const pid_t keeper = ::fork();
    if (keeper < 0) fail(report, errno);
    if (keeper != 0) {
      ::close(status[1]);
      ::close(control);
      ::close(report);
      stand_in(status[0]);
    }
    ::close(status[0]);
  }
  const pid_t self = ::getpid();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail(report, errno);
  // Held back until the handler is in place, so that no end of a child goes unseen.
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
  int wake[2], started[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(started, O_CLOEXEC) != 0)
    fail(report, errno);
  ProgramPlan program = plan;
  program.die_with_parent = true;
  program.parent = self;
  const pid_t pid = ::fork();
  if (pid < 0) fail(report, errno);
  if (pid == 0) become_program(program, started[1]);
  // A terminal's program leads a session of its own, which a group made for it first forbids.
  if (plan.terminal < 0) ::setpgid(pid, pid);
  ::close(started[1]);

  // Nothing of the host's stays open here: not its streams, not the program's pipes.
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int target : {0, 1, 2})
    if (null_fd >= 0) ::dup2(null_fd, target);
  int kept[] = {control, report, wake[0], wake[1], started[0], status[1]};
  std::sort(std::begin(kept), std::end(kept));
  const int first = status[1] < 0 ? 1 : 0;  // -1 sorts first
  close_all_but(kept + first, 6 - first);

  Report failed{};
  ssize_t n;
  do {
    n = ::read(started[0], &failed, sizeof failed);
  } while (n < 0 && errno == EINTR);
  ::close(started[0]);
  if (n == static_cast<ssize_t>(sizeof failed)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    fail(report, failed.error, pid);
  }
  const Report running{0, pid};
  (void)!::write(report, &running, sizeof running);
  ::close(report);

  g_wake = wake[1];
  set_disposition(SIGCHLD, on_child_signal);
  // Signals meant for the program reach it through `control`; this process outlives them.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2})
    set_disposition(sig, SIG_IGN);
  ::sigprocmask(SIG_UNBLOCK, &child_signal, nullptr);

  int ended_status = 0;
  bool ended = false;
  auto reap = [&] {
    pid_t got;
    int st = 0;
    while ((got = ::waitpid(-1, &st, WNOHANG)) > 0)
      if (got == pid) ended_status = st, ended = true;
  };
  auto forward = [&](int sig) {
    ::kill(-pid, sig);
    ::kill(pid, sig);  // also when it left its group
  };
  reap();
  while (!ended) {
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {control, POLLIN, 0}};
    const int ready = ::poll(fds, control >= 0 ? 2 : 1, -1);
    if (ready < 0) continue;
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
      reap();
    }
    if (control >= 0 && fds[1].revents) {
      unsigned char signals[16];
      const ssize_t got = ::read(control, signals, sizeof signals);
      if (got > 0) {
        for (ssize_t i = 0; i < got; ++i) forward(signals[i]);
      } else if (got == 0 || errno != EINTR) {
        // The host has gone, however it ended: nothing it started stays.
        ::close(control);
        control = -1;
        forward(SIGKILL);
      }
    }
  }
  if (keep) {
    (void)!::write(status[1], &ended_status, sizeof ended_status);
    ::close(status[1]);
    if (control >= 0) keep_until_alone(self, control, wake[0]);
    end_descendants(self);
    ::_exit(0);
  }
  end_descendants(self);
  end_as(ended_status);
}

}  // namespace vorrel::core::process::detail
