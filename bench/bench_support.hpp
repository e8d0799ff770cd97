#pragma once
// What the benches share: the process's CPU seconds so far, and a fresh data root.
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorrel::bench {

// User plus system CPU seconds of the whole process.
inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// A new folder under the temporary folder, named after `prefix`, made the data root.
inline std::filesystem::path make_root(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  ::setenv("VORREL_APP_HOME", pattern.c_str(), 1);
  return pattern;
}

}  // namespace vorrel::bench
