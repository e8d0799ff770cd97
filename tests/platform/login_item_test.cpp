#include "platform/login_item.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "automations/automation_runner.hpp"

namespace vorrel::platform {
namespace {

namespace fs = std::filesystem;

// A temporary configuration folder and a PATH holding only what a test puts there.
class UserConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vorrel-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    fs::create_directories(base_ / "bin");
    save("XDG_CONFIG_HOME");
    save("PATH");
    ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    ::setenv("PATH", (base_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(base_);
  }
  void save(const std::string& name) {
    const char* v = ::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A systemctl that records its arguments and fails when asked to.
  void fake_systemctl(int status) {
    const fs::path script = base_ / "bin" / "systemctl";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> " << (base_ / "calls").string()
                          << "\necho 'unit failed' >&2\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path units() const { return base_ / "config" / "systemd" / "user"; }

  fs::path base_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserConfigTest, TheLoginItemIsAnAutostartEntryForThisExecutable) {
  ASSERT_TRUE(login_item::set_enabled(true));
  const auto path = base_ / "config" / "autostart" / "vorrel-app.desktop";
  EXPECT_TRUE(login_item::is_enabled());
  const std::string entry = read(path);
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
            std::string::npos);
  ASSERT_TRUE(login_item::set_enabled(false));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(login_item::set_enabled(false));  // already gone
}

TEST_F(UserConfigTest, TheKeepAliveTimerIsEnabledThroughSystemctlAndRemovedAgain) {
  fake_systemctl(0);
  ASSERT_TRUE(automation_runner::install_schedules_launch_agent());
  const std::string service = read(units() / "vorrel-app-schedules.service");
  EXPECT_NE(service.find(" --fire-due-schedules\n"), std::string::npos);
  EXPECT_NE(read(units() / "vorrel-app-schedules.timer").find("OnCalendar=minutely"),
            std::string::npos);
  ASSERT_TRUE(automation_runner::remove_schedules_launch_agent());
  EXPECT_FALSE(fs::exists(units() / "vorrel-app-schedules.timer"));
  EXPECT_EQ(read(base_ / "calls"),
            "--user daemon-reload\n--user enable --now vorrel-app-schedules.timer\n"
            "--user disable --now vorrel-app-schedules.timer\n--user daemon-reload\n");
}

TEST_F(UserConfigTest, AKeepAliveThatCannotBeEnabledFailsAndLeavesNoUnits) {
  auto missing = automation_runner::install_schedules_launch_agent();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("systemctl --user daemon-reload: ", 0), 0u) << missing.error();
  EXPECT_FALSE(fs::exists(units() / "vorrel-app-schedules.service"));

  fake_systemctl(1);
  auto refused = automation_runner::install_schedules_launch_agent();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "systemctl --user daemon-reload: unit failed");
  EXPECT_FALSE(fs::exists(units() / "vorrel-app-schedules.timer"));
  // Nothing installed: removing succeeds without systemctl.
  fs::remove(base_ / "bin" / "systemctl");
  EXPECT_TRUE(automation_runner::remove_schedules_launch_agent());
}

}  // namespace
}  // namespace vorrel::platform
