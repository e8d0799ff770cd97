#pragma once
// The process group a chat turn's agent runs in, as the host records it while the turn runs, and
// the end of what such a group left running when the host died in the middle of the turn. A
// group is known by its id, the start time of its leader (clock ticks after boot) and the boot it
// ran in, so that an id that another process has taken since is never signalled.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vorrel::remote_im::agent_groups {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::agent_groups";

struct Group {
  pid_t pgid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;
  bool operator==(const Group&) const = default;
};

// The group led by `leader` (a child that has not been reaped yet), or nothing when its process
// files cannot be read.
std::optional<Group> identify(pid_t leader);

// How long `end_left` waits for a killed group to be gone.
inline constexpr std::chrono::milliseconds kKilledWithin{5000};

// Ends what is left of a recorded group: SIGTERM to the group, SIGKILL after `grace` to whatever
// outlived it, and returns once none of it runs (a zombie counts as gone) or `kKilledWithin`
// after the SIGKILL. Nothing is signalled when the group is not the one recorded: another boot, a
// process of that id started at another time, or a member older than the recorded leader.
// Answers how many live processes the group had.
std::size_t end_left(const Group& group, std::chrono::milliseconds grace);

}  // namespace vorrel::remote_im::agent_groups
