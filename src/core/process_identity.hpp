#pragma once
// Telling a process apart from a later one that took its id: its start time (clock ticks after
// boot) and the boot it runs in, read from /proc. A process recorded this way and found again with
// both the same is the one recorded.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorrel::core::process {

// Fields of /proc/<pid>/stat: 3 (state), 4 (parent), 5 (process group) and 22 (start time).
struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  std::uint64_t start_ticks = 0;
};
// Nothing when the process is gone or its file does not parse.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// This boot's id (/proc/sys/kernel/random/boot_id); empty when it cannot be read.
std::string boot_id();

struct Identity {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;
  bool operator==(const Identity&) const = default;
};
// The running process of that id as it is now; nothing when gone or unreadable.
std::optional<Identity> identify(pid_t pid);
// Whether the recorded process still runs (a zombie does not) and is the one recorded.
bool still_running(const Identity& recorded);

// The arguments of a running process (/proc/<pid>/cmdline), split at the NULs.
std::optional<std::vector<std::string>> read_proc_cmdline(pid_t pid);

}  // namespace vorrel::core::process
