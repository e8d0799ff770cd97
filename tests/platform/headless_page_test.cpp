// The page the headless shell serves, loaded by Chromium through playwright-core from the
// printed link: invokes from the page get their real answers, an event the page emits comes
// back to its listener, the zoom the page asks for applies to its document, and the linked
// stylesheet applies. The bare address without the link's secret gives the browser nothing. The
// screenshot stays under the build folder in e2e-artifacts/.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/net/local_listener.hpp"
#include "platform/child_output.hpp"

#include "core/json.hpp"
#include "core/process.hpp"
#include "store/store_fixture.hpp"
#include "support/app_process.hpp"
#include "support/child_stop.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using PageJson = nlohmann::json;  // key order does not count here
using namespace std::chrono_literals;

using testing::first_line;

class HeadlessPageTest : public store::testing::DataRootTest {};

TEST_F(HeadlessPageTest, ChromiumLoadsThePageAndItsInvokesAndEventsWork) {
  const char* path = std::getenv("PATH");
  auto node = core::process::find_program("node", path ? path : "/usr/bin:/bin");
  const fs::path chromium = "/usr/bin/chromium";
  const fs::path playwright = fs::path(VORREL_SOURCE_DIR) / "frontend/node_modules/playwright-core";
  if (!node) GTEST_SKIP() << "node is not installed";
  if (!fs::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  if (!fs::exists(playwright / "package.json")) GTEST_SKIP() << "playwright-core is not installed";

  auto app = vorrel::testing::spawn_app({"--shell=headless"},
                                        {{"VORREL_APP_HOME", root().string()},
                                         {"XDG_CONFIG_HOME", (root() / "config").string()},
                                         {"DISPLAY", std::nullopt},
                                         {"WAYLAND_DISPLAY", std::nullopt}},
                                        {.in = core::process::Stdio::Null,
                                         .out = core::process::Stdio::Pipe,
                                         .err = core::process::Stdio::Null});
  ASSERT_TRUE(app) << app.error();
  const std::string prefix = "vorrel-app: serving ";
  auto line = first_line(app->stdout_fd(), 120s);
  ASSERT_TRUE(line && line->starts_with(prefix)) << line.value_or("<no line>");
  const std::string url = line->substr(prefix.size());
  ASSERT_NE(url.find("/?token="), std::string::npos) << url;

  const auto artifacts = fs::path(VORREL_APP_BIN).parent_path() / "e2e-artifacts";
  fs::create_directories(artifacts);
  // The browser makes its singleton socket in the temporary folder: below a TMPDIR too deep for
  // that, the run's short folder.
  core::process::Command check{
      .program = node->string(),
      .args = {(fs::path(VORREL_SOURCE_DIR) / "tests/platform/headless_page_check.mjs").string(),
               url, chromium.string(), playwright.string(),
               (artifacts / "headless-page.png").string()}};
  const auto browser_socket =
      fs::temp_directory_path() / "org.chromium.Chromium.XXXXXX" / "SingletonSocket";
  if (const char* run_short = std::getenv("VORREL_TEST_SHORT_DIR");
      run_short && core::net::local_socket_path_refusal(browser_socket))
    check.env.push_back({"TMPDIR", std::string(run_short)});
  auto run = core::process::run(check, {.deadline = 240s});
  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(vorrel::testing::end_within(*app).first, 0)
      << "the headless app ends cleanly on SIGTERM";
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  auto report = core::json::parse(run->out);
  ASSERT_TRUE(report && report->is_object()) << run->out << run->err;
  const PageJson& r = *report;
  ASSERT_FALSE(r.contains("failure")) << r;

  // The settings of a fresh data root, as the host has them.
  const PageJson& settings = r["settings"];
  ASSERT_EQ(settings.value("ok", false), true) << r;
  ASSERT_TRUE(settings["value"].is_object()) << r;
  EXPECT_TRUE(settings["value"].contains("closeToTray")) << settings;
  EXPECT_EQ(r["shellVersion"], (PageJson{{"ok", true}, {"value", "1.0.0"}}));
  EXPECT_EQ(r["zoom"], (PageJson{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(r["documentZoom"], "1.25") << "the page applies the zoom to its document";
  EXPECT_EQ(r["location"].get<std::string>().find("token="), std::string::npos)
      << "the secret left the address bar: " << r["location"];
  EXPECT_EQ(r["bare"], (PageJson{{"status", 401}, {"internals", "undefined"}})) << r;
  EXPECT_EQ(r["unknown"],
            (PageJson{{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(r["event"], (PageJson{{"n", 7}})) << "the page hears the event it emitted";
  EXPECT_GE(r.value("stylesheets", 0), 1) << r;
  EXPECT_GT(r.value("styledRules", 0), 0) << "the linked stylesheet applies: " << r;
  EXPECT_EQ(r["gateDecided"], true) << "the page left its start-up check for what it found";
  EXPECT_EQ(r["logoSquare"], true) << "the set-up screen of a short window scrolls, unsqueezed";
}

}  // namespace
}  // namespace vorrel
