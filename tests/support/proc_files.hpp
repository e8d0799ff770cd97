#pragma once
// A process's files under /proc, as the tests read them to find their children and what they run.
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorrel::testing {

// /proc/<pid>/<name>, or nothing once the process is gone: a read of a process that exits
// meanwhile fails (ESRCH), which the file buffer throws as an error.
inline std::string proc_text(pid_t pid, const char* name) {
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Whether the process still runs: a zombie waiting for its reaper (or one being reaped) counts as
// gone, and so does one that ends between the two looks.
inline bool process_alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const auto text = proc_text(pid, "stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// The children of `pid` (those of every thread of it).
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  try {
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::ifstream list(task.path() / "children");
      for (pid_t child; list >> child;) children.push_back(child);
    }
  } catch (const std::filesystem::filesystem_error&) {
    // gone meanwhile
  }
  return children;
}

// The command name of `pid` (its comm, at most 15 bytes); empty once it is gone.
inline std::string command_of(pid_t pid) {
  auto name = proc_text(pid, "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// `pid` and every process below it, one line each, indented by depth: its pid, command, state
// letter and the kernel function it waits in, as a failure that waited for it tells them.
inline std::string process_tree(pid_t pid, int depth = 0) {
  const auto stat = proc_text(pid, "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return {};
  std::string text = std::string(2 * depth, ' ') + std::to_string(pid) + " " + command_of(pid) +
                     " " + stat[close + 2] + " " + proc_text(pid, "wchan") + "\n";
  for (pid_t child : children_of(pid)) text += process_tree(child, depth + 1);
  return text;
}

}  // namespace vorrel::testing
