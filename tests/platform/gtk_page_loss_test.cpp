// A window whose web process dies is left blank; the host's log says so, with the reason, so that
// a blank window (or a test that waited for its page) can tell a crash from a slow start.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/app_process.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/gtk_app_env.hpp"
#include "support/host_log.hpp"
#include "support/proc_files.hpp"

namespace vorrel {
namespace {

using namespace std::chrono_literals;

class GtkPageLossTest : public store::testing::DataRootTest {};

TEST_F(GtkPageLossTest, AWebProcessThatDiesIsLoggedWithItsReason) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  auto display = testing::start_xvfb();
  if (!display) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(*display) << display->error();
  const auto selftest = root().parent_path() / "selftest";
  auto env = testing::gtk_app_env(root(), selftest, (*display)->number);
  std::ofstream(selftest / "script.js") << "await new Promise(() => {});\n";  // stays
  auto app = testing::spawn_app({"--shell=gtk"}, std::move(env));
  ASSERT_TRUE(app) << app.error();
  struct Stop {
    core::process::Child& app;
    core::process::Child& display;
    ~Stop() {
      (void)testing::stop_child(app);
      (void)testing::stop_child(display);
    }
  } stop{*app, (*display)->server};

  // A generous limit, not a measurement: a loaded machine takes long to start WebKit.
  const auto logged = [&](const char* line) {
    return testing::host_log(root()).find(line) != std::string::npos;
  };
  ASSERT_TRUE(testing::eventually(
      [&] { return app->try_wait().has_value() || logged("main page loaded"); }, 180s));
  ASSERT_TRUE(logged("main page loaded")) << testing::host_log(root());
  pid_t web = 0;
  for (pid_t child : testing::children_of(app->pid()))
    if (testing::command_of(child).starts_with("WebKitWebProces")) web = child;
  ASSERT_GT(web, 0) << testing::process_tree(app->pid());

  ASSERT_EQ(::kill(web, SIGKILL), 0);
  EXPECT_TRUE(testing::eventually([&] { return logged("web process ended reason=crashed"); }, 60s))
      << testing::host_log(root());
  EXPECT_FALSE(app->try_wait()) << "the app outlives its page";
#endif
}

}  // namespace
}  // namespace vorrel
