#pragma once
// Where a test puts a socket it names itself (a host's control socket, a leader's): in the
// test's own folder when the path fits a socket address there, else, below a deep TMPDIR, in the
// run's short folder (VORREL_TEST_SHORT_DIR, removed with the run), under a name kept apart by
// the folder it stands for.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/net/local_listener.hpp"

namespace vorrel::testing {

inline std::filesystem::path socket_path_in(const std::filesystem::path& dir,
                                            std::string_view name) {
  auto path = dir / name;
  const char* short_dir = std::getenv("VORREL_TEST_SHORT_DIR");
  if (!core::net::local_socket_path_refusal(path) || !short_dir || !*short_dir) return path;
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a of the folder
  for (unsigned char c : dir.native()) hash = (hash ^ c) * 1099511628211ull;
  return std::filesystem::path(short_dir) / fmt::format("{:016x}-{}", hash, name);
}

}  // namespace vorrel::testing
