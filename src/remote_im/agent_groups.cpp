#include "remote_im/agent_groups.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/logging.hpp"
#include "core/process_identity.hpp"

namespace vorrel::remote_im::agent_groups {
namespace {

namespace fs = std::filesystem;

using core::process::boot_id;

std::optional<core::process::ProcStat> read_stat(pid_t pid) {
  return core::process::read_proc_stat(pid);
}

struct Member {
  pid_t pid;
  std::uint64_t start_ticks;
};

// The live (not yet ended) processes of the group.
std::vector<Member> members(pid_t pgid) {
  std::vector<Member> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    // A process that ends while the folder is walked fails its read: it is skipped.
    const auto stat = read_stat(pid);
    if (!stat || stat->pgrp != pgid || stat->state == 'Z' || stat->state == 'X') continue;
    out.push_back({pid, stat->start_ticks});
  }
  return out;
}

// Whether the group of that id is still the one recorded.
bool still_recorded(const Group& group, const std::vector<Member>& live) {
  if (group.pgid <= 1 || group.boot_id.empty() || group.boot_id != boot_id()) return false;
  if (const auto leader = read_stat(group.pgid); leader && leader->start_ticks != group.start_ticks)
    return false;
  for (const auto& m : live)
    if (m.start_ticks < group.start_ticks) return false;
  return true;
}

bool ended_within(pid_t pgid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (members(pgid).empty()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<Group> identify(pid_t leader) {
  const auto stat = read_stat(leader);
  auto boot = boot_id();
  if (!stat || boot.empty()) return std::nullopt;
  return Group{leader, stat->start_ticks, std::move(boot)};
}

std::size_t end_left(const Group& group, std::chrono::milliseconds grace) {
  const auto live = members(group.pgid);
  if (live.empty()) return 0;
  if (!still_recorded(group, live)) {
    logging::info(kLogTarget,
                  "remote_im: recorded agent group id now belongs to others; left alone",
                  {logging::field("pgid", group.pgid)});
    return 0;
  }
  logging::warn(kLogTarget, "remote_im: ending processes an interrupted turn left running",
                {logging::field("pgid", group.pgid), logging::field("processes", live.size())});
  if (::kill(-group.pgid, SIGTERM) != 0 && errno == ESRCH) return live.size();
  if (ended_within(group.pgid, grace)) return live.size();
  // Checked again: the group may have ended and its id gone to someone else meanwhile.
  const auto left = members(group.pgid);
  if (left.empty() || !still_recorded(group, left)) return live.size();
  (void)::kill(-group.pgid, SIGKILL);
  // A killed process is gone only once the kernel has run its exit, which a loaded machine may
  // put off: the caller answers as if the group were gone, so it waits for that.
  if (!ended_within(group.pgid, kKilledWithin))
    logging::warn(kLogTarget, "remote_im: processes of an interrupted turn outlived SIGKILL",
                  {logging::field("pgid", group.pgid)});
  return live.size();
}

}  // namespace vorrel::remote_im::agent_groups
