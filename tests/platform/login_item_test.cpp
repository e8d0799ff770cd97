#include "platform/login_item.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorrel::platform
