// A test reads what the host logged in every day's file (support/host_log.hpp): a line logged
// before midnight is found after it, and no test names the file of one day in its stead.
#include "support/host_log.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/source_sites.hpp"
#include "support/standin_env.hpp"

namespace vorrel::testing {
namespace {

TEST(HostLog, EveryDaysFileIsReadOldestFirst) {
  const auto root = make_temp_dir("host-log-");
  std::filesystem::create_directories(root / "logs");
  std::ofstream(root / "logs" / "app.log.2031-01-01") << "main page loaded\n";
  std::ofstream(root / "logs" / "app.log.2031-01-02") << "after midnight\n";
  std::ofstream(root / "logs" / "unclean-restart.log") << "not the host's log\n";
  EXPECT_EQ(host_log(root), "main page loaded\nafter midnight\n");
  std::filesystem::remove_all(root);
  EXPECT_EQ(host_log(root), "") << "no folder, no log";
}

// The name of one day's file, built by a test: only the logger's own test, which checks that
// each day has its file, may.
TEST(HostLog, NoTestReadsTheFileOfOneDay) {
  const auto sites =
      source_sites(std::regex(R"("app\.log\."\s*\+)"), {"app.log."}, "tests", Literals::kept);
  EXPECT_EQ(sites, (std::map<std::string, int>{{"tests/core/logging_test.cpp", 1}}));
}

}  // namespace
}  // namespace vorrel::testing
