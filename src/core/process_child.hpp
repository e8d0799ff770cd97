#pragma once
// What runs in a child between fork and exec: the start of the program, and the small supervisor
// that stands between the host and a program whose descendants must all end with it. Only
// async-signal-safe calls happen here (the host has threads), so everything is made before fork.
#include <sys/types.h>

namespace vorrel::core::process::detail {

// Where one standard stream of the program comes from: a pipe end, the null device, or the
// host's own stream.
struct Stream {
  enum class Kind { Null, Pipe, Inherit } kind = Kind::Inherit;
  int fd = -1;  // the pipe end, for Kind::Pipe
};

struct ProgramPlan {
  const char* exe = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nothing: the host's folder
  Stream in, out, err;
  // A terminal's slave side: the program leads a session of its own with it as its controlling
  // terminal and its three standard streams.
  int terminal = -1;
  // The program is killed (SIGKILL) when its parent ends.
  bool die_with_parent = false;
  pid_t parent = 0;
  // A pipe end to wait on for a "go" before exec; -1: none.
  int go = -1;
};

// What the child tells the host through the report pipe: an errno when the start failed, and the
// program's pid when a supervisor stands between them.
struct Report {
  int error = 0;
  pid_t pid = 0;
};

// In the child after fork: becomes the program, or writes the errno to `report` and exits 127.
[[noreturn]] void become_program(const ProgramPlan& plan, int report);

// In the child after fork: starts the program as its own child and stays beside it as the reaper
// of everything it starts, whatever group or session that moves to. Each byte read on `control`
// is a signal for the program and its group; the end of `control` (the host has gone) kills
// them. Once the program has ended, whatever it left is killed too, and the supervisor ends as
// the program did. `report` gets one Report once the program runs or failed to start.
// With `keep`, what the program leaves lives on: this process ends as the program did as soon as
// it ends, and a keeper it started first (the program's parent, and the reaper of all it leaves)
// stays while any of that runs, passing on each byte of `control` to them all, and killing them
// once `control` ends.
[[noreturn]] void supervise(const ProgramPlan& plan, int control, int report, bool keep);

// Marks every descriptor from 3 up close-on-exec: what a program gets is its standard streams.
void mark_inherited_close_on_exec();

}  // namespace vorrel::core::process::detail
