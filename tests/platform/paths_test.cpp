/*
 * Checks, against a throwaway home folder, how typed paths are expanded, how programs are looked
 * up, and which home, configuration and data folders the environment yields. The functions under
 * test read the process environment, so tests change it through the fixture's ScopedEnv, which is
 * restored at the end. Within a test the order of lines matters, since each check sees the
 * variables and files the earlier lines left.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/standin_env.hpp"

namespace vorrel::platform::paths {
namespace {

namespace fs = std::filesystem;

struct PathsTest : ::testing::Test {
  // The members are initialised in this order, and home is built from root.
  fs::path root = vorrel::testing::make_temp_dir("vorrel-paths-");
  fs::path home = root / "home";
  vorrel::testing::ScopedEnv env;

  void SetUp() override {
    fs::create_directories(home);
    env.set("HOME", home.string());
    // USERPROFILE stands in for a missing HOME, so an inherited one would change the results.
    env.unset("USERPROFILE");
  }
  void TearDown() override {
    env.restore();
    // With an error code a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write_file(const fs::path& path, const std::string& text, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
  }
};

TEST_F(PathsTest, HomeExpansionAndLookups) {
  env.unset("LOCALAPPDATA");
  env.set("APPDATA", "/appdata");
  // Outer blanks are trimmed, "~" counts only alone or before a slash, and a %NAME% is replaced
  // only at the start, so the second %HOME% stays. An unset variable leaves the text as it was.
  struct Case {
    std::string text;
    fs::path expected;
  } cases[] = {
      {"  ~/bin/vorrel  ", home / "bin/vorrel"},
      {"~", home},
      {"~other/bin", "~other/bin"},
      {"%home%/tools", home.string() + "/tools"},
      {"%HOME%/a/%HOME%/b", home.string() + "/a/%HOME%/b"},
      {"%LOCALAPPDATA%/x", "%LOCALAPPDATA%/x"},
      {"%APPDATA%\\x", "/appdata\\x"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_user_path(c.text), c.expected) << c.text;

  write_file(home / "bin" / "tool", "#!/bin/sh\nexit 0\n", 0755);
  env.set("PATH", "~/bin");
  EXPECT_EQ(find_in_path("tool"), home / "bin" / "tool");
  // A name with a slash is resolved against the working folder, the third argument, and not the
  // search list: the next line finds nothing although its list holds the tool's folder.
  EXPECT_EQ(find_in_dirs("./tool", "/usr/bin", fs::path(home / "bin")), home / "bin" / "tool");
  EXPECT_EQ(find_in_dirs("./tool", (home / "bin").string(), fs::path("/work")), std::nullopt);
  EXPECT_EQ(find_in_dirs("tool", "bin", home), home / "bin" / "tool");  // relative to cwd
  write_file(home / "bin" / "noexec", "x", 0644);
  EXPECT_EQ(find_in_dirs("noexec", (home / "bin").string(), std::nullopt), std::nullopt);
  fs::create_directories(home / "dirs" / "tool");  // a folder is never a program
  EXPECT_EQ(find_in_dirs("tool", (home / "dirs").string() + ":" + (home / "bin").string(), {}),
            home / "bin" / "tool");
  env.unset("PATH");
  EXPECT_EQ(find_in_path("tool"), std::nullopt);

  EXPECT_TRUE(is_executable_file(home / "bin" / "tool"));
  EXPECT_FALSE(is_executable_file(home / "bin" / "noexec"));
  // A C call would read this path only up to the zero byte, as /bin/sh, so it has to be turned
  // down for the byte itself.
  EXPECT_FALSE(is_executable_candidate(fs::path(std::string("/bin/sh\0x", 9))));
}

TEST_F(PathsTest, ChildHomeIsEnsuredOnlyWhenMissing) {
  core::process::Command with_home{.program = "x"};
  ensure_home_env(with_home);
  EXPECT_TRUE(with_home.env.empty());

  // An empty HOME counts as missing.
  env.set("HOME", "");
  env.set("USERPROFILE", "/Users/a");
  EXPECT_EQ(home_dir(), "/Users/a");
  core::process::Command from_profile{.program = "x"};
  ensure_home_env(from_profile);
  ASSERT_EQ(from_profile.env.size(), 1u);
  EXPECT_EQ(from_profile.env[0].second, "/Users/a");

  env.unset("HOME");
  env.unset("USERPROFILE");
  // The "." is a last resort for this process only; the child's environment is not given it.
  EXPECT_EQ(home_dir(), ".");
  core::process::Command none{.program = "x"};
  ensure_home_env(none);
  EXPECT_TRUE(none.env.empty());
}

TEST_F(PathsTest, XdgFoldersFallBackToTheHomeFolder) {
  env.unset("XDG_CONFIG_HOME");
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(user_config_dir(), home / ".config");
  EXPECT_EQ(user_data_dir(), home / ".local" / "share");
  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(user_config_dir(), fs::path("/cfg"));
  EXPECT_EQ(user_data_dir(), home / ".local" / "share");
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(user_data_dir(), fs::path("/data"));
  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  EXPECT_EQ(user_config_dir(), std::nullopt);
  EXPECT_TRUE(account_home_dir().has_value());  // the password database still knows it
}

}  // namespace
}  // namespace vorrel::platform::paths
