#include "core/process.hpp"

#include "core/process_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace vorrel::core::process {

namespace {

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::pair<std::optional<int>, std::optional<int>> decode(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
  return {std::nullopt, std::nullopt};
}

std::vector<std::string> build_env(const Command& c) {
  std::map<std::string, std::string> vars;
  if (!c.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : c.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

std::string env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& kv : env) {
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=')
      return kv.substr(name.size() + 1);
  }
  return {};
}

bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

// Every supervisor still running, by a copy of its signal pipe's write end: a byte written there
// is a signal for what it supervises, and the pipe reports an error once the supervisor is gone
// (its read end closed). Writes and polls happen under the lock, so a copy is never written after
// it was closed. Never destroyed: children may end while the statics of the exit are torn down.
struct Registry {
  std::mutex lock;
  std::map<std::uint64_t, int> running;  // by entry: supervised children not yet reaped
  std::vector<int> keeping;              // supervisors that live on past their program
  std::uint64_t next = 1;
  bool ending = false;
};

Registry& registry() {
  static auto* const r = new Registry;
  return *r;
}

bool supervisor_gone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

void send_signal_byte(int fd, int sig) {
  const auto byte = static_cast<unsigned char>(sig);
  ssize_t n;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
}

// Drops the supervisors that have ended since; under the lock.
void prune_keeping(Registry& r) {
  std::erase_if(r.keeping, [](int fd) {
    if (!supervisor_gone(fd)) return false;
    ::close(fd);
    return true;
  });
}

}  // namespace

namespace {

// A shell in a group of its own that reads its standard input, a pipe whose other end only this
// process holds: a line means it is no longer needed; the end of the input means this process
// has ended, and the group `pgid` is killed. No signal of this process's ever reaches it.
std::expected<Child, std::string> start_group_watcher(pid_t pgid) {
  Command watch{.program = "/bin/sh",
                .args = {"-c", "read _ || exec /bin/kill -s KILL -- \"-$1\"", "group-watcher",
                         std::to_string(pgid)}};
  // Not supervised: a supervisor would kill it at the moment it is needed.
  return spawn(watch,
               {.in = Stdio::Pipe, .out = Stdio::Null, .err = Stdio::Null, .supervise = false});
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const std::string& path_value) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  std::size_t start = 0;
  while (start <= path_value.size()) {
    auto end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::string dir = path_value.substr(start, end - start);
    if (dir.empty()) dir = ".";
    auto candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Child::Child(Child&& o) noexcept {
  *this = std::move(o);
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    waited_ = std::exchange(o.waited_, -1);
    control_ = std::exchange(o.control_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    status_ = o.status_;
    watcher_ = std::move(o.watcher_);
    entry_ = std::exchange(o.entry_, 0);
    keeps_ = std::exchange(o.keeps_, false);
  }
  return *this;
}

Child::~Child() {
  release();
}

void Child::release() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    kill_group(SIGKILL);
    wait();
  }
  stand_down_watcher();
  leave_registry();
  close_fd(control_);
  pid_ = -1;
  waited_ = -1;
}

void Child::leave_registry() {
  if (entry_ == 0) return;
  auto& r = registry();
  std::lock_guard guard(r.lock);
  if (auto it = r.running.find(entry_); it != r.running.end()) {
    if (keeps_ && !supervisor_gone(it->second))
      r.keeping.push_back(it->second);
    else
      ::close(it->second);
    r.running.erase(it);
  }
  entry_ = 0;
}

pid_t Child::detach() {
  stand_down_watcher();
  keeps_ = false;
  leave_registry();
  close_fd(control_);
  reaped_ = true;
  waited_ = -1;
  return std::exchange(pid_, -1);
}

bool Child::ended(bool block) {
  if (waited_ <= 0 || reaped_) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(waited_), &info,
                 WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  return r != 0 || info.si_pid == waited_;
}

void Child::stand_down_watcher() {
  if (!watcher_) return;
  if (watcher_->in_ >= 0) {
    const char line = '\n';
    (void)!::write(watcher_->in_, &line, 1);
  }
  watcher_->close_stdin();
  watcher_->wait();
  watcher_.reset();
}

int Child::take_stdin() {
  return std::exchange(in_, -1);
}
int Child::take_stdout() {
  return std::exchange(out_, -1);
}
int Child::take_stderr() {
  return std::exchange(err_, -1);
}
void Child::close_stdin() {
  close_fd(in_);
}

void Child::kill_group(int sig) {
  if (pid_ <= 0 || reaped_) return;
  if (control_ >= 0) {
    // The supervisor reaps the program, so only it can tell the pid is still the program's.
    send_signal_byte(control_, sig);
    return;
  }
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

std::pair<std::optional<int>, std::optional<int>> Child::wait() {
  if (pid_ <= 0 || reaped_) return status_;
  // The watcher stands down once the child has ended but before its group id can go to another.
  if (watcher_) {
    (void)ended(true);
    stand_down_watcher();
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(waited_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  status_ = r == waited_ ? decode(status) : std::pair<std::optional<int>, std::optional<int>>{};
  leave_registry();
  return status_;
}

std::optional<std::pair<std::optional<int>, std::optional<int>>> Child::try_wait() {
  if (pid_ <= 0 || reaped_) return status_;
  if (watcher_) {
    if (!ended(false)) return std::nullopt;
    stand_down_watcher();
  }
  int status = 0;
  pid_t r = ::waitpid(waited_, &status, WNOHANG);
  if (r == 0) return std::nullopt;
  reaped_ = true;
  status_ = r == waited_ ? decode(status) : std::pair<std::optional<int>, std::optional<int>>{};
  leave_registry();
  return status_;
}

std::expected<Child, std::string> spawn(const Command& c, const SpawnOptions& o) {
  ignore_sigpipe_once();
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    if (r.ending) return std::unexpected("spawn " + c.program + ": the application is exiting");
  }
  auto env = build_env(c);
  std::string path_value = env_value(env, "PATH");
  if (path_value.empty()) path_value = "/usr/local/bin:/usr/bin:/bin";
  auto resolved = find_program(c.program, path_value);
  if (!resolved) return std::unexpected("spawn " + c.program + ": program not found");

  std::vector<std::string> argv_s;
  argv_s.push_back(c.program);
  argv_s.insert(argv_s.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = resolved->string();
  std::string cwd = c.cwd ? c.cwd->string() : std::string();

  const bool on_terminal = o.terminal >= 0;
  const bool piped_in = !on_terminal && o.in == Stdio::Pipe;
  const bool piped_out = !on_terminal && o.out == Stdio::Pipe;
  const bool piped_err = !on_terminal && o.err == Stdio::Pipe;
  const bool watched = o.end_group_with_parent && !o.supervise;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  // With a watcher, the child waits on `go` before it runs the program, so that nothing it
  // starts runs before its group is watched.
  int go[2] = {-1, -1};
  int control[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in, out, err, report, go, control}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((piped_in && !make_pipe(in)) || (piped_out && !make_pipe(out)) ||
      (piped_err && !make_pipe(err)) || !make_pipe(report) || (watched && !make_pipe(go)) ||
      (o.supervise && !make_pipe(control))) {
    std::string e = std::strerror(errno);
    cleanup();
    return std::unexpected("spawn " + c.program + ": " + e);
  }

  using detail::Stream;
  auto stream = [](Stdio how, int pipe_end) {
    return how == Stdio::Pipe   ? Stream{Stream::Kind::Pipe, pipe_end}
           : how == Stdio::Null ? Stream{Stream::Kind::Null}
                                : Stream{Stream::Kind::Inherit};
  };
  const detail::ProgramPlan plan{.exe = exe.c_str(),
                                 .argv = argv.data(),
                                 .envp = envp.data(),
                                 .cwd = cwd.empty() ? nullptr : cwd.c_str(),
                                 .in = stream(o.in, in[0]),
                                 .out = stream(o.out, out[1]),
                                 .err = stream(o.err, err[1]),
                                 .terminal = o.terminal,
                                 .die_with_parent = o.die_with_parent,
                                 .parent = ::getpid(),
                                 .go = go[0]};
  pid_t pid = ::fork();
  if (pid < 0) {
    std::string e = std::strerror(errno);
    cleanup();
    return std::unexpected("spawn " + c.program + ": " + e);
  }
  if (pid == 0) {
    close_fd(report[0]);
    close_fd(go[1]);
    close_fd(control[1]);
    if (o.supervise) detail::supervise(plan, control[0], report[1], o.keep_descendants);
    detail::become_program(plan, report[1]);
  }
  // Also from the parent, so the group exists before we may kill it; a session leader has one.
  if (!on_terminal) ::setpgid(pid, pid);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[1]);
  close_fd(go[0]);
  close_fd(control[0]);
  // The watcher is up before the child may run: a host killed at any moment ends the group.
  std::optional<std::expected<Child, std::string>> watcher;
  if (watched) {
    watcher = start_group_watcher(pid);
    if (*watcher) {
      const char line = '\n';
      (void)!::write(go[1], &line, 1);
    }
    close_fd(go[1]);
  }
  detail::Report told{};
  ssize_t n;
  do {
    n = ::read(report[0], &told, sizeof told);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  Child child;
  child.pid_ = pid;
  child.waited_ = pid;
  child.control_ = control[1];
  child.in_ = in[1];
  child.out_ = out[0];
  child.err_ = err[0];
  const bool started =
      o.supervise ? n == static_cast<ssize_t>(sizeof told) && told.error == 0 : n <= 0;
  if (!started) {
    close_fd(child.control_);
    child.wait();
    child.pid_ = -1;
    if (watcher && !*watcher)
      return std::unexpected("spawn " + c.program + ": " + watcher->error());
    if (n <= 0) return std::unexpected("spawn " + c.program + ": the supervisor ended");
    return std::unexpected("spawn " + c.program + ": " + std::strerror(told.error));
  }
  if (o.supervise) {
    child.pid_ = told.pid;
    child.keeps_ = o.keep_descendants;
    auto& r = registry();
    std::lock_guard guard(r.lock);
    prune_keeping(r);
    if (const int copy = ::fcntl(child.control_, F_DUPFD_CLOEXEC, 3); copy >= 0) {
      child.entry_ = r.next++;
      r.running.emplace(child.entry_, copy);
      // An exit that began meanwhile went past this one.
      if (r.ending) send_signal_byte(copy, SIGKILL);
    }
  }
  if (watcher) child.watcher_ = std::make_unique<Child>(std::move(**watcher));
  return child;
}

void end_all(std::chrono::milliseconds grace) {
  auto& r = registry();
  // Signals every supervisor still there; true when none is left.
  auto round = [&r](int sig) {
    std::lock_guard guard(r.lock);
    r.ending = true;
    prune_keeping(r);
    bool any = false;
    auto each = [&](int fd) {
      if (supervisor_gone(fd)) return;
      any = true;
      if (sig != 0) send_signal_byte(fd, sig);
    };
    for (const auto& [entry, fd] : r.running) each(fd);
    for (int fd : r.keeping) each(fd);
    return !any;
  };
  auto settle = [&](std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!round(0)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  if (round(SIGTERM) || settle(grace)) return;
  (void)round(SIGKILL);
  (void)settle(std::chrono::seconds(2));
}

int exec_in_place(const char* program, char* const argv[]) {
  detail::mark_inherited_close_on_exec();
  ::execv(program, argv);
  return errno;
}

std::expected<Output, std::string> run(const Command& command, const RunOptions& options) {
  const bool hold_in = options.keep_stdin_open;
  auto spawned = spawn(command, {.in = options.stdin_data || hold_in ? Stdio::Pipe : Stdio::Null,
                                 .out = Stdio::Pipe,
                                 .err = Stdio::Pipe,
                                 .supervise = options.supervise,
                                 .keep_descendants = options.keep_descendants});
  if (!spawned) return std::unexpected(spawned.error());
  Child child = std::move(*spawned);
  Output output;
  int in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
  std::string_view pending = options.stdin_data ? std::string_view(*options.stdin_data) : "";
  if (in >= 0 && pending.empty() && !hold_in) close_fd(in);
  if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);

  using clock = std::chrono::steady_clock;
  std::optional<clock::time_point> deadline;
  if (options.deadline) deadline = clock::now() + *options.deadline;
  std::optional<clock::time_point> drain_until;  // after a kill, stop waiting on escaped holders

  char buf[65536];
  // A held stdin with nothing left to write is not waited on: it closes once the program ended.
  while (out >= 0 || err >= 0 || (in >= 0 && !pending.empty())) {
    pollfd fds[3];
    int nfds = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out >= 0) idx_out = nfds, fds[nfds++] = {out, POLLIN, 0};
    if (err >= 0) idx_err = nfds, fds[nfds++] = {err, POLLIN, 0};
    if (in >= 0 && !pending.empty()) idx_in = nfds, fds[nfds++] = {in, POLLOUT, 0};
    int timeout_ms = -1;
    auto now = clock::now();
    auto limit = drain_until ? drain_until : deadline;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - now).count();
      timeout_ms = left < 0 ? 0 : static_cast<int>(left);
    }
    int r = ::poll(fds, nfds, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (drain_until) break;
      output.timed_out = true;
      child.kill_group(SIGKILL);
      // A held stdin stays open until the program is reaped: its end must not reach the program
      // before the kill does, or it would run on as if its caller had gone.
      if (!hold_in) close_fd(in);
      drain_until = clock::now() + std::chrono::seconds(2);
      continue;
    }
    auto drain = [&](int& fd, int idx, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        std::size_t room =
            options.max_output_bytes > sink.size() ? options.max_output_bytes - sink.size() : 0;
        sink.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    };
    drain(out, idx_out, output.out);
    drain(err, idx_err, output.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in, pending.data(), pending.size());
      if (put > 0) pending.remove_prefix(static_cast<std::size_t>(put));
      if (put < 0 && errno != EAGAIN && errno != EINTR) pending = {};
      if (pending.empty() && !hold_in) close_fd(in);
    }
  }
  if (!hold_in) close_fd(in);
  close_fd(out);
  close_fd(err);
  if (output.timed_out) child.kill_group(SIGKILL);
  auto [code, sig] = child.wait();
  close_fd(in);
  output.exit_code = code;
  output.signal = sig;
  return output;
}

void forget_git_repository_env(Command& command) {
  // What `git rev-parse --local-env-vars` lists.
  for (const char* name :
       {"GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS",
        "GIT_CONFIG_COUNT", "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE",
        "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE", "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS",
        "GIT_REPLACE_REF_BASE", "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE",
        "GIT_COMMON_DIR"})
    command.env.emplace_back(name, std::nullopt);
}

}  // namespace vorrel::core::process
