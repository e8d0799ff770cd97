#include "support/env_edit.hpp"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/image_thumb.hpp"
#include "support/source_sites.hpp"

extern char** environ;

namespace vorrel::testing {
namespace {

int entries_named(const std::string& name) {
  int n = 0;
  for (char** e = environ; e && *e; ++e)
    n += ::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=';
  return n;
}

TEST(EnvEdit, SetsReplacesAndRemovesOneEntry) {
  const std::string name = "VORREL_ENV_EDIT_CASE";
  ScopedEnv scope;
  scope.unset(name);
  const struct {
    const char* value;  // nullptr: unset
    int entries;
  } steps[] = {{"first", 1}, {"second", 1}, {"", 1}, {nullptr, 0}, {nullptr, 0}, {"again", 1}};
  for (const auto& step : steps) {
    if (step.value)
      set_env(name, step.value);
    else
      unset_env(name);
    EXPECT_EQ(env_value(name), step.value ? std::optional<std::string>(step.value) : std::nullopt);
    EXPECT_EQ(entries_named(name), step.entries) << (step.value ? step.value : "(unset)");
  }
  for (const char* bad : {"", "A=B"}) {
    EXPECT_THROW(set_env(bad, "x"), std::invalid_argument) << bad;
    EXPECT_THROW(unset_env(bad), std::invalid_argument) << bad;
  }
}

TEST(EnvEdit, AScopePutsBackWhatWasThereAndRemovesWhatWasNot) {
  set_env("VORREL_ENV_EDIT_KEPT", "before");
  unset_env("VORREL_ENV_EDIT_NEW");
  {
    ScopedEnv scope;
    scope.set("VORREL_ENV_EDIT_KEPT", "during");
    scope.unset("VORREL_ENV_EDIT_KEPT");
    scope.set("VORREL_ENV_EDIT_NEW", "during");
    EXPECT_EQ(env_value("VORREL_ENV_EDIT_KEPT"), std::nullopt);
    EXPECT_EQ(env_value("VORREL_ENV_EDIT_NEW"), "during");
  }
  EXPECT_EQ(env_value("VORREL_ENV_EDIT_KEPT"), "before");
  EXPECT_EQ(env_value("VORREL_ENV_EDIT_NEW"), std::nullopt);
  unset_env("VORREL_ENV_EDIT_KEPT");
}

// Threads that look variables up or copy the whole environment (as a spawn does) while a test
// adds and removes variables: with glibc's own setenv this ends by SIGSEGV within a few hundred
// rounds. It runs in a child process, so that a crash fails this test alone.
void read_while_editing() {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&stop] {
      std::size_t bytes = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (::getenv("VORREL_ENV_EDIT_NEVER_SET") != nullptr) std::_Exit(3);
        for (char** e = environ; e && *e; ++e) bytes += ::strlen(*e);
      }
      if (bytes == 0) std::_Exit(4);
    });
  for (int round = 0; round < 2000; ++round) {
    for (int k = 0; k < 8; ++k) set_env("VORREL_ENV_EDIT_" + std::to_string(k), "x");
    for (int k = 0; k < 8; ++k) unset_env("VORREL_ENV_EDIT_" + std::to_string(k));
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  std::_Exit(0);
}

TEST(EnvEdit, ThreadsReadingTheEnvironmentOutliveEveryEdit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_while_editing(), ::testing::ExitedWithCode(0), "");
}

std::set<std::string> variable_names() {
  std::set<std::string> names;
  for (char** e = environ; e && *e; ++e) names.insert(std::string(*e, ::strcspn(*e, "=")));
  return names;
}

// libvips adds VIPSHOME to the environment at its first use, which comes on a worker thread while
// others read; once the start has put it in place, that first use adds nothing. In a child
// process of its own, so that libvips is not yet in use there.
void first_image_work_after_the_preparation() {
  unset_env("VIPSHOME");
  image_thumb::prepare_library_environment();
  const auto before = variable_names();
  (void)image_thumb::image_size("not an image");
  std::_Exit(variable_names() == before ? 0 : 1);
}

TEST(EnvEdit, TheImageLibrarysFirstUseAddsNoVariable) {
  EXPECT_TRUE(env_value("VIPSHOME")) << "the test binary prepares it before its first thread";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_image_work_after_the_preparation(), ::testing::ExitedWithCode(0), "");
}

// Every edit of the process environment in the tests goes through the helper; the only others
// run while the process has one thread. An edit added anywhere else fails here.
TEST(EnvEdit, NoOtherCodeEditsTheEnvironment) {
  const std::regex edit(
      R"(\b(setenv|unsetenv|putenv|clearenv|g_setenv|g_unsetenv)\s*\(|\benviron\s*=[^=])");
  const std::vector<std::string_view> needles = {"setenv", "putenv", "clearenv", "environ"};
  // The test binary's guard, in a constructor that runs before main and before any thread.
  EXPECT_EQ(source_sites(edit, needles, "tests"),
            (std::map<std::string, int>{{"tests/support/process_guard.cpp", 6}}))
      << "set the environment of a test with vorrel::testing::set_env / unset_env / ScopedEnv "
         "(support/env_edit.hpp)";
  // The backend's variable, set by the host's start before the runtime starts its threads.
  EXPECT_EQ(source_sites(edit, needles, "src"),
            (std::map<std::string, int>{{"src/platform/make_shell.cpp", 1}}))
      << "the host changes its environment only before its first thread starts";
}

}  // namespace
}  // namespace vorrel::testing
