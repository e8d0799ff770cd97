#pragma once
// The threads of this process as the kernel names them (15 bytes of a name are kept), for tests
// that wait for a named background thread to end.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vorrel::testing {

// Whether a thread of this process has a name that starts with `prefix`.
inline bool thread_running(std::string_view prefix) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace vorrel::testing
