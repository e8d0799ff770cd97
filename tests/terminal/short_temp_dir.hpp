#pragma once
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "pty_host/ssh_options.hpp"
#include "support/standin_env.hpp"

namespace vorrel::pty_host::testing {

// A private folder short enough for ssh's control sockets whatever TMPDIR is: under TMPDIR when
// that fits, else under /tmp. Removed with everything in it when it goes.
class ShortTempDir {
 public:
  // Room left for the longest name a test puts inside ("/vorrel-ssh", the runtime folder's).
  static constexpr std::size_t kRoom = 11;
  explicit ShortTempDir(std::string_view prefix) {
    path_ = vorrel::testing::make_temp_dir(prefix);
    if (path_.native().size() + kRoom <= kMaxControlDirBytes) return;
    std::filesystem::remove_all(path_);
    std::string pattern = "/tmp/" + std::string(prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  ~ShortTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ShortTempDir(const ShortTempDir&) = delete;
  ShortTempDir& operator=(const ShortTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vorrel::pty_host::testing
