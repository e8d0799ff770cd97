#include "platform/login_item.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/env_edit.hpp"
#include "support/eventually.hpp"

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
    vorrel::testing::set_env("XDG_CONFIG_HOME", (base_ / "config").c_str());
    vorrel::testing::set_env("PATH", (base_ / "bin").c_str());
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        vorrel::testing::set_env(name.c_str(), value->c_str());
      else
        vorrel::testing::unset_env(name.c_str());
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

// The entry as the desktops start it: GLib's launcher (`gio launch`) runs the program whatever
// its path holds, and systemd's autostart generator (the session's autostart where it is
// installed) reads the entry and makes a unit of it.
TEST_F(UserConfigTest, TheLoginItemStartsAProgramWhosePathHoldsReservedCharacters) {
  struct Case {
    std::string folder;
    bool systemd;  // that generator finds no program under a backslash, however it is written
  } cases[] = {{"plain", true}, {"a $HOME b", true}, {"q \"x\" `y`", true}, {"back\\slash", false}};
  // This suite's PATH holds only its own folder: the launcher is found on the one it replaced.
  fs::path gio;
  std::stringstream dirs(saved_[1].second.value_or("/usr/bin"));
  for (std::string dir; gio.empty() && std::getline(dirs, dir, ':');)
    if (::access((fs::path(dir) / "gio").c_str(), X_OK) == 0) gio = fs::path(dir) / "gio";
  ASSERT_FALSE(gio.empty()) << "GLib's gio launcher is not installed";
  const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
  const bool have_generator = ::access(generator.c_str(), X_OK) == 0;
  int n = 0;
  for (const auto& c : cases) {
    const auto marker = base_ / ("ran-" + std::to_string(++n));
    const auto program = base_ / c.folder / "run me";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms(0755));
    ASSERT_TRUE(login_item::enable_for(program));
    auto launched = core::process::run(
        {.program = gio.string(), .args = {"launch", login_item::entry_path()->string()}},
        // As the session starts it: what it launches is the desktop's, not this test's.
        {.deadline = std::chrono::seconds(30), .supervise = false});
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_TRUE(launched->success()) << c.folder << ": " << launched->err;
    EXPECT_TRUE(
        vorrel::testing::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(10)))
        << c.folder;
    EXPECT_EQ(read(marker), program.string()) << c.folder;

    if (!have_generator || !c.systemd) continue;
    const auto units = base_ / ("units-" + std::to_string(n));
    fs::create_directories(units);
    core::process::Command run{.program = generator.string(),
                               .args = {units.string(), units.string(), units.string()}};
    run.env.emplace_back("XDG_CONFIG_DIRS", (base_ / "no-system-config").string());
    auto generated = core::process::run(run, {.deadline = std::chrono::seconds(30)});
    ASSERT_TRUE(generated) << generated.error();
    const auto unit = units / "app-vorrel\\x2dapp@autostart.service";
    EXPECT_TRUE(fs::exists(unit)) << c.folder << ": " << generated->err;
    EXPECT_NE(read(unit).find("/run me\""), std::string::npos) << read(unit);
  }
}

}  // namespace
}  // namespace vorrel::platform
