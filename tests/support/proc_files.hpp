#pragma once
// A process's files under /proc, as the tests read them to find their children and what they run.
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace vorrel::testing
