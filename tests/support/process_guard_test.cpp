// The guard of the test binary (process_guard.cpp) gives every run folders of its own for the
// places programs write to by default: a test that forgets one stays in the run's folder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/net/local_listener.hpp"
#include "platform/single_instance.hpp"
#include "pty_host/ssh_options.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::testing {
namespace {

TEST(ProcessGuard, EveryDefaultPlaceOfTheRunLiesInItsOwnFolder) {
  const char* run = std::getenv("VORREL_TEST_RUN_DIR");
  if (!run) GTEST_SKIP() << "the tests run without the guard (VORREL_TEST_GUARD=0)";
  EXPECT_TRUE(default_places_under(run));
  // Set whatever the binary was started with: unset, each would fall back on the user's own.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "VORREL_APP_HOME"}) {
    const char* value = std::getenv(name);
    ASSERT_TRUE(value) << name << " is not set";
    // The runtime folder may be the run's short one (for its sockets below a deep TMPDIR).
    const char* short_dir = std::getenv("VORREL_TEST_SHORT_DIR");
    EXPECT_TRUE(path_under(value, run) || (std::string_view(name) == "XDG_RUNTIME_DIR" &&
                                           short_dir && path_under(value, short_dir)))
        << name;
    EXPECT_TRUE(std::filesystem::is_directory(value)) << name << " names no folder";
  }
}

// The folders the host's sockets go in too, each of which falls back on a folder of /tmp: the
// single instance's (without a runtime folder) and ssh's control sockets (with a runtime folder
// too long for a socket address, as below a deep temporary folder). Either would be one folder
// every run of this user shares.
TEST(ProcessGuard, TheHostsSocketFoldersAreTheRunsOwn) {
  const char* run = std::getenv("VORREL_TEST_RUN_DIR");
  if (!run) GTEST_SKIP() << "the tests run without the guard (VORREL_TEST_GUARD=0)";
  const char* short_dir = std::getenv("VORREL_TEST_SHORT_DIR");
  const auto instance = platform::SingleInstance::runtime_dir();
  ASSERT_TRUE(instance) << instance.error();
  EXPECT_TRUE(path_under(*instance, run) || (short_dir && path_under(*instance, short_dir)))
      << *instance << " (run folder " << run << ")";
  EXPECT_FALSE(core::net::local_socket_path_refusal(*instance / "instance-0123456789abcdef.sock"))
      << "the instance's socket fits below " << *instance;
  const auto ssh = pty_host::ssh_control_dir();
  EXPECT_TRUE(path_under(ssh, run) || (short_dir && path_under(ssh, short_dir)))
      << ssh << " (run folder " << run << ")";
  if (short_dir) {
    EXPECT_TRUE(std::filesystem::is_directory(short_dir));
  }
}

}  // namespace
}  // namespace vorrel::testing
