#include "core/process.hpp"

#include <pty.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/process_identity.hpp"
#include "support/loopback_listener.hpp"
#include "support/proc_files.hpp"
#include "support/standin_env.hpp"

namespace vorrel::core::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A new folder of its own: a folder named after this process could be one an earlier test
// process of the same number left behind, with its files.
fs::path temp_dir() {
  return vorrel::testing::make_temp_dir("proc-test-");
}

// Running, as opposed to gone or a zombie waiting for its new parent to reap it.
bool alive(pid_t pid) {
  return vorrel::testing::process_alive(pid);
}

TEST(Process, PassesArgumentsLiterallyWithoutAShell) {
  auto out = run({.program = "printf", .args = {"%s|", "a b", "$HOME", ";ls", "*"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->out, "a b|$HOME|;ls|*|");
}

TEST(Process, FeedsStdinAndCapturesBothStreamsAndTheStatus) {
  std::string big(300'000, 'x');  // larger than a pipe buffer, both ways
  auto out =
      run({.program = "sh", .args = {"-c", "cat; echo oops >&2; exit 3"}}, {.stdin_data = big});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_EQ(out->out, big);
  EXPECT_EQ(out->err, "oops\n");
  EXPECT_FALSE(out->timed_out);
}

TEST(Process, EnvironmentChangesAndWorkingFolderApply) {
  vorrel::testing::ScopedEnv env;
  env.set("VORREL_PROC_TEST_DROP", "1");
  auto dir = temp_dir();
  auto out = run({.program = "sh",
                  .args = {"-c", "echo \"$A:${VORREL_PROC_TEST_DROP-unset}:$(pwd)\""},
                  .cwd = dir,
                  .env = {{"A", "set"}, {"VORREL_PROC_TEST_DROP", std::nullopt}}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "set:unset:" + fs::canonical(dir).string() + "\n");
  fs::remove_all(dir);
}

TEST(Process, DeadlineKillsTheWholeGroupAndReaps) {
  auto dir = temp_dir();
  auto pid_file = dir / "grandchild.pid";
  auto out = run(
      {.program = "sh", .args = {"-c", "sleep 100 & echo $! > '" + pid_file.string() + "'; wait"}},
      {.deadline = 1s});
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->signal, SIGKILL);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The grandchild was in the same group: it was killed too.
  for (int i = 0; i < 100 && alive(grandchild); ++i) ::usleep(20'000);
  EXPECT_FALSE(alive(grandchild));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
  fs::remove_all(dir);
}

TEST(Process, UnknownProgramIsAnErrorNotACrash) {
  auto out = run({.program = "definitely-not-a-program-xyz"});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("definitely-not-a-program-xyz"), std::string::npos);
  auto not_exec = run({.program = "/etc/hostname"});
  ASSERT_FALSE(not_exec);
}

TEST(Process, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto child = spawn({.program = "sleep", .args = {"100"}});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));
}

TEST(Process, SpawnedChildTalksThroughPipes) {
  auto child = spawn({.program = "cat"});
  ASSERT_TRUE(child) << child.error();
  std::string line = "{\"jsonrpc\":\"2.0\"}\n";
  ASSERT_EQ(::write(child->stdin_fd(), line.data(), line.size()), (ssize_t)line.size());
  child->close_stdin();
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0) got.append(buf, n);
  EXPECT_EQ(got, line);
  auto [code, sig] = child->wait();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(sig);
}

// What a child lists in /proc/self/fd, read from `fd` to its end.
std::string read_to_end(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, n);
  return text;
}

std::vector<int> numbers_in(const std::string& text) {
  std::vector<int> out;
  std::istringstream words(text);
  for (std::string w; words >> w;)
    if (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0]))) out.push_back(std::stoi(w));
  return out;
}

// The targets of a process's open descriptors ("socket:[123]", "/dev/null", ...).
std::vector<std::string> descriptor_targets(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    out.push_back(fs::read_symlink(it->path(), ec).string());
  return out;
}

// Every way a child is started: each gets its standard streams and nothing else of the host's.
TEST(Process, ChildrenInheritNoDescriptorOfTheHostButTheStandardOnes) {
  // A listening socket and a file held the way libraries often do, without close-on-exec (a
  // copy made by dup2 has none). Numbered high, so that no descriptor the child opens itself
  // takes the same number.
  const auto opened = vorrel::testing::loopback_listener({.backlog = 4});
  ASSERT_GE(opened.fd, 0);
  const int listener = ::dup2(opened.fd, 200);
  ::close(opened.fd);
  ASSERT_EQ(listener, 200);
  ASSERT_EQ(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  const int file = ::dup2(null_fd, 201);
  ::close(null_fd);
  ASSERT_EQ(file, 201);
  const auto listener_target = fs::read_symlink("/proc/self/fd/200").string();
  enum class Kind { Run, Spawn, Supervised, Terminal };
  for (Kind kind : {Kind::Run, Kind::Spawn, Kind::Supervised, Kind::Terminal}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The listing waits for a line, so that the supervisor can be looked at meanwhile.
    const Command listing{.program = "sh", .args = {"-c", "ls /proc/self/fd; read _"}};
    std::string listed;
    if (kind == Kind::Run) {
      auto out = run(listing, {.stdin_data = "\n"});
      ASSERT_TRUE(out) << out.error();
      listed = out->out;
    } else if (kind == Kind::Terminal) {
      int master = -1, slave = -1;
      ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave, F_SETFD, FD_CLOEXEC);
      auto child = spawn(listing, {.terminal = slave});
      ::close(slave);
      ASSERT_TRUE(child) << child.error();
      ASSERT_EQ(::write(master, "\n", 1), 1);
      listed = read_to_end(master);  // EIO once the child has gone
      child->wait();
      ::close(master);
    } else {
      auto child = spawn(listing, {.in = Stdio::Pipe,
                                   .out = Stdio::Pipe,
                                   .err = Stdio::Null,
                                   .supervise = kind == Kind::Supervised});
      ASSERT_TRUE(child) << child.error();
      if (kind == Kind::Supervised) {
        // The supervisor beside the program holds nothing of the host's either.
        const auto stat = read_proc_stat(child->pid());
        ASSERT_TRUE(stat);
        ASSERT_NE(stat->ppid, ::getpid());
        for (const auto& target : descriptor_targets(stat->ppid))
          EXPECT_NE(target, listener_target) << "the supervisor holds the host's socket";
      }
      ASSERT_EQ(::write(child->stdin_fd(), "\n", 1), 1);
      listed = read_to_end(child->stdout_fd());
      child->wait();
    }
    // ls itself opens one descriptor for the folder it lists.
    const auto fds = numbers_in(listed);
    ASSERT_FALSE(fds.empty()) << listed;
    EXPECT_EQ(std::count(fds.begin(), fds.end(), listener), 0) << listed;
    EXPECT_EQ(std::count(fds.begin(), fds.end(), file), 0) << listed;
    EXPECT_LE(fds.size(), 4u) << listed;
  }
  // The host's own descriptors stay open.
  EXPECT_GE(::fcntl(listener, F_GETFD), 0);
  ::close(listener);
  ::close(file);
}

// Where the program and what it started end: by itself, killed through its handle, or with its
// host killed by SIGKILL. A supervised program's descendants end with it wherever they moved: a
// session of their own (`setsid`), with their parent still there or orphaned.
TEST(Process, ASupervisedProgramsDescendantsEndWithItWhereverTheyMoved) {
  enum class End { ByItself, Killed, HostKilled };
  for (End end : {End::ByItself, End::Killed, End::HostKilled}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto dir = temp_dir();
    const auto file = [&](const char* name) { return (dir / name).string(); };
    const std::string script = "setsid sh -c 'sleep 300 & echo $! > \"$1\"; wait' nested " +
                               file("nested") + " & (setsid sleep 300 & echo $! > " +
                               file("orphan") + ") ; echo $$ > " + file("self") +
                               "; while [ ! -s " + file("nested") + " ]; do sleep 0.02; done; " +
                               (end == End::ByItself ? "exit 3" : "sleep 300");
    const Command command{.program = "sh", .args = {"-c", script}};
    const SpawnOptions options{
        .in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null, .supervise = true};
    std::optional<Child> child;
    pid_t host = -1;
    if (end == End::HostKilled) {
      host = ::fork();
      ASSERT_GE(host, 0);
      if (host == 0) {
        auto started = spawn(command, options);
        if (!started) ::_exit(1);
        for (;;) ::pause();
      }
    } else {
      auto started = spawn(command, options);
      ASSERT_TRUE(started) << started.error();
      child = std::move(*started);
    }
    const auto pid_in = [&](const char* name) {
      pid_t pid = 0;
      for (int i = 0; i < 500 && pid <= 0; ++i) {
        std::ifstream(file(name)) >> pid;
        if (pid <= 0) ::usleep(20'000);
      }
      return pid;
    };
    const pid_t self = pid_in("self"), nested = pid_in("nested"), orphan = pid_in("orphan");
    ASSERT_GT(self, 0);
    ASSERT_GT(nested, 0);
    ASSERT_GT(orphan, 0);
    EXPECT_NE(read_proc_stat(nested)->pgrp, read_proc_stat(self)->pgrp);
    if (end != End::ByItself) {
      ASSERT_TRUE(alive(nested) && alive(orphan) && alive(self));
    }
    if (end == End::Killed) child->kill_group(SIGKILL);
    if (end == End::HostKilled) {
      ::kill(host, SIGKILL);
      ::waitpid(host, nullptr, 0);
    }
    if (child) {
      const auto [code, sig] = child->wait();
      EXPECT_EQ(code, end == End::ByItself ? std::optional<int>(3) : std::nullopt);
      EXPECT_EQ(sig, end == End::Killed ? std::optional<int>(SIGKILL) : std::nullopt);
    }
    for (pid_t pid : {self, nested, orphan}) {
      for (int i = 0; i < 250 && alive(pid); ++i) ::usleep(20'000);
      EXPECT_FALSE(alive(pid)) << pid << " outlived the program";
      if (alive(pid)) ::kill(pid, SIGKILL);  // started by this test
    }
    fs::remove_all(dir);
  }
}

// A host killed with SIGKILL (no time to clean up) takes with it the child it asked for that and
// everything the child started in its group.
TEST(Process, AGroupEndsWithItsHostEvenWhenTheHostIsKilled) {
  auto dir = temp_dir();
  const auto leader_file = dir / "leader.pid", grandchild_file = dir / "grandchild.pid";
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    auto child =
        spawn({.program = "sh",
               .args = {"-c", "echo $$ > '" + leader_file.string() + "'; sleep 300 & echo $! > '" +
                                  grandchild_file.string() + "'; wait"}},
              {.in = Stdio::Null,
               .out = Stdio::Null,
               .err = Stdio::Null,
               .die_with_parent = true,
               .end_group_with_parent = true});
    if (!child) ::_exit(1);
    for (;;) ::pause();
  }
  pid_t leader = 0, grandchild = 0;
  for (int i = 0; i < 500 && !(leader > 0 && grandchild > 0); ++i) {
    ::usleep(20'000);
    std::ifstream(leader_file) >> leader;
    std::ifstream(grandchild_file) >> grandchild;
  }
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(alive(grandchild));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  for (int i = 0; i < 250 && (alive(grandchild) || alive(leader)); ++i) ::usleep(20'000);
  EXPECT_FALSE(alive(leader));
  EXPECT_FALSE(alive(grandchild)) << "what the child started outlived the host";
  if (alive(grandchild)) ::kill(grandchild, SIGKILL);
  fs::remove_all(dir);
}

// While the host lives the watcher changes nothing: the child runs to its own end, and once it is
// reaped no watcher is left behind.
TEST(Process, AGroupWatcherLeavesNothingBehindOnceTheChildIsReaped) {
  for (bool blocking : {true, false}) {
    auto child = spawn(
        {.program = "sh", .args = {"-c", "sleep 0.2; exit 3"}},
        {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null, .end_group_with_parent = true});
    ASSERT_TRUE(child) << child.error();
    std::pair<std::optional<int>, std::optional<int>> status;
    if (blocking) {
      status = child->wait();
    } else {
      std::optional<std::pair<std::optional<int>, std::optional<int>>> polled;
      for (int i = 0; i < 500 && !(polled = child->try_wait()); ++i) ::usleep(10'000);
      ASSERT_TRUE(polled);
      status = *polled;
    }
    EXPECT_EQ(status.first, 3);
    // Asked without reaping, so that no other test's child is taken.
    siginfo_t info{};
    const int r = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    EXPECT_TRUE(r != 0 || info.si_pid == 0) << "child " << info.si_pid << " was left unreaped";
  }
}

}  // namespace
}  // namespace vorrel::core::process
