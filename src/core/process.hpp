#pragma once
// Child processes: spawned from an explicit argument list (never through a shell), in a process
// group of their own so that a deadline kills the whole group, and always reaped. This is the one
// place that starts programs: each gets its standard streams and nothing else of the host's.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorrel::core::process {

struct Command {
  std::string program;  // a path, or a name looked up on the child's PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Variables to set (value) or remove (nullopt), applied over the inherited environment,
  // or over an empty one when `clear_env` is set.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clear_env = false;
};

struct Output {
  std::optional<int> exit_code;  // nothing when a signal ended it
  std::optional<int> signal;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool success() const { return exit_code && *exit_code == 0; }
};

struct RunOptions {
  std::optional<std::string> stdin_data;  // nothing: stdin is /dev/null
  std::optional<std::chrono::milliseconds> deadline;
  std::size_t max_output_bytes = 64 * 1024 * 1024;  // per stream; the rest is discarded
  // As in SpawnOptions: by default what the program starts ends with it and with this process.
  bool supervise = true;
  bool keep_descendants = false;
  // The program's stdin stays open, after `stdin_data` if any, until the program has been reaped
  // (also after its kill at the deadline) or this process ends: the end of its input tells it
  // that its caller is gone.
  bool keep_stdin_open = false;
};

// Removes the variables by which a parent process (a git hook, `git rebase --exec`) points git at
// its own repository, so that a git run finds the repository of the folder it is given.
void forget_git_repository_env(Command& command);

// Runs the command to its end. The error is a text when it could not be started.
std::expected<Output, std::string> run(const Command& command, const RunOptions& options = {});

// Where `program` would be found on `path_value` (a PATH text); nothing when not found.
std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const std::string& path_value);

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  Stdio in = Stdio::Pipe;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // The child is killed (SIGKILL) when this process ends, even by a signal that leaves no time
  // to clean up.
  bool die_with_parent = false;
  // The child's whole process group (what it started, too) is killed when this process ends,
  // even by SIGKILL, for as long as the child is not reaped: a small watcher beside it waits on
  // a pipe only this process holds.
  bool end_group_with_parent = false;
  // The child runs under a small supervisor of its own, the reaper of everything the child
  // starts: what moved to another group or session ends too when the child ends, when its group
  // is killed, when `end_all` runs or when this process ends (even by SIGKILL). `pid()` stays the
  // program's; its signals go through the supervisor. The default: only a program handed to the
  // desktop (an opener, an editor) or a terminal's shell, whose jobs may stay as in any terminal,
  // is started without it.
  bool supervise = true;
  // With `supervise`: what the program leaves running when it ends (an ssh master sent to the
  // background) lives on, still reaped by the supervisor, until this process ends or `end_all`
  // runs. The program's own end is seen as usual.
  bool keep_descendants = false;
  // A terminal's slave side: the child leads a session of its own with it as its controlling
  // terminal and its three standard streams (the Stdio choices do not apply).
  int terminal = -1;
};

// A running child with its pipes. Destroying a child that still runs kills its group and
// reaps it.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Pipe ends owned by the child object (-1 when not piped). `take_*` hands one over.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // Sends the signal to the child's whole process group.
  void kill_group(int sig);
  // Waits for the end (blocking); the status as in Output.
  std::pair<std::optional<int>, std::optional<int>> wait();
  // Reaps when it has ended; nothing while it runs.
  std::optional<std::pair<std::optional<int>, std::optional<int>>> try_wait();
  bool running() const { return pid_ > 0 && !reaped_; }
  // Whether it has ended, without collecting it (until then its ids stay its own); `block`
  // waits for the end.
  bool has_ended(bool block = false) { return ended(block); }
  // Hands the pid over to a caller that reaps it itself; the object then owns nothing.
  pid_t detach();

 private:
  friend std::expected<Child, std::string> spawn(const Command&, const SpawnOptions&);
  void release();
  // Whether the child has ended, not yet reaped (its group id stays its own until then).
  bool ended(bool block);
  // Tells the watcher of `end_group_with_parent` that it is no longer needed, and reaps it.
  void stand_down_watcher();
  // Leaves the list `end_all` goes through once the program has been reaped (or let go of); a
  // supervisor that keeps the program's descendants stays in it until it ends.
  void leave_registry();
  pid_t pid_ = -1;
  pid_t waited_ = -1;  // the process this one waits for: the child, or its supervisor
  int control_ = -1;   // the supervisor's signal pipe
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  std::pair<std::optional<int>, std::optional<int>> status_;
  std::unique_ptr<Child> watcher_;
  std::uint64_t entry_ = 0;  // the child's place among those `end_all` ends; 0: none
  bool keeps_ = false;       // the supervisor lives on past the program (`keep_descendants`)
};

std::expected<Child, std::string> spawn(const Command& command, const SpawnOptions& options = {});

// The host's exit: every supervised child still running, and what the supervised ones left, is
// sent SIGTERM, then SIGKILL what is still there after `grace`; returns once all have ended (or a
// further 2 s have passed). Later spawns are refused. Safe from any thread.
void end_all(std::chrono::milliseconds grace);

// Replaces this process with `program` (its own image, for a restart), handing on only the
// standard streams. Returns only when the exec failed, with its errno.
int exec_in_place(const char* program, char* const argv[]);

}  // namespace vorrel::core::process
