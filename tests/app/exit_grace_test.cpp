// A quit signal ends the application even while a command body is stuck on its thread: here a
// read of a session's plan bar that a named pipe holds open with no data. In the window that
// body runs on the main thread, which holds the event loop itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "platform/child_output.hpp"
#include "platform/headless_app.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/app_process.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/gtk_app_env.hpp"
#include "support/host_log.hpp"
#include "support/proc_files.hpp"
#include "support/socket_path.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The host ended without the body, and still as a clean exit: its log says why and its record
// that it shut down.
void expect_ended_without_the_body(const fs::path& root) {
  EXPECT_NE(testing::host_log(root).find("command still running at exit; ending without it"),
            std::string::npos);
  auto record = core::fs::read_file(root / "logs" / "host_runtime.json");
  ASSERT_TRUE(record);
  auto parsed = core::json::parse(*record);
  ASSERT_TRUE(parsed && parsed->is_object()) << *record;
  EXPECT_EQ((*parsed)["shutdown"], true);
}

class ExitGraceTest : public store::testing::DataRootTest {
 protected:
  fs::path socket_path() const { return testing::socket_path_in(root(), "control.sock"); }

  // One control line sent, its answer never read.
  bool send_line(const std::string& line) {
    for (int i = 0; i < 500 && control_ < 0; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        control_ = fd;
      } else {
        ::close(fd);
        ::usleep(20'000);
      }
    }
    return control_ >= 0 && ::send(control_, line.data(), line.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(line.size());
  }
  void TearDown() override {
    if (control_ >= 0) ::close(control_);
    if (writer_ >= 0) ::close(writer_);
    DataRootTest::TearDown();
  }

  int control_ = -1;
  int writer_ = -1;
};

TEST_F(ExitGraceTest, AQuitSignalEndsTheHostWhileACommandIsStuck) {
  store::SessionMeta row;
  row.id = "s1";
  row.title = "chat";
  row.created_at = row.updated_at = std::chrono::system_clock::now();
  ASSERT_TRUE(store::upsert_session_meta(row));
  auto app = testing::start_headless(root(), {{"VORREL_CONTROL_SOCKET", socket_path().string()}});
  ASSERT_TRUE(app) << "no serving line";

  // The plan bar's file becomes a pipe only once the host serves, so that nothing at start
  // reads it.
  const auto pipe = root() / "sessions" / "s1" / "plan_chrome.json";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_TRUE(send_line(R"({"id":1,"invoke":"session_plan_chrome_get","args":{"sessionId":"s1"}})"
                        "\n"));
  // A writer end opens only while the command holds the reading end; kept open and silent, it
  // holds the command in its read.
  ASSERT_TRUE(testing::eventually(
      [&] {
        writer_ = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer_ >= 0;
      },
      20s))
      << "the command never opened the plan bar's file";

  ::kill(app->child.pid(), SIGTERM);
  const bool ended = testing::eventually([&] { return app->child.try_wait().has_value(); }, 30s);
  // Released either way, so that a host still waiting for the command ends too.
  ::close(writer_);
  writer_ = -1;
  ASSERT_TRUE(ended) << "the host waited for the stuck command";

  expect_ended_without_the_body(root());
}

// The window's page asks for the plan bar of a session whose file is a named pipe: the body
// runs on the main thread and stays in its read, so the loop never takes the quit.
TEST_F(ExitGraceTest, AQuitEndsTheWindowWhileACommandHoldsItsMainThread) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  auto started = testing::start_xvfb();
  if (!started) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(*started) << started->error();
  auto* xvfb = &(*started)->server;
  const auto* display = &(*started)->number;

  // The folders the run shares (its cache, its temporary folder), as the app found them: the
  // windows of the tests before and after this one share them too.
  const auto shared_entries = [] {
    std::set<std::string> entries;
    for (const char* variable : {"XDG_CACHE_HOME", "TMPDIR"}) {
      std::error_code ec;
      if (const char* folder = std::getenv(variable))
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec))
          entries.insert(it->path().string());
    }
    return entries;
  };
  const auto shared_before = shared_entries();
  const auto selftest = root().parent_path() / "selftest";
  auto env = testing::gtk_app_env(root(), selftest, *display);
  // What GTK and WebKit print goes to the app's standard error, beside the host's own lines.
  const auto printed = root().parent_path() / "app-stderr.txt";
  env.emplace_back("VORREL_TEST_APP_STDERR", printed.string());
  // Asks until an answer never comes: the pipe appears only once the page runs.
  std::ofstream(selftest / "script.js") << R"js(
for (;;) {
  await window.__VORREL_INTERNALS__.invoke('session_plan_chrome_get', { sessionId: 'held' });
  await new Promise((r) => setTimeout(r, 100));
}
)js";
  auto app =
      testing::spawn_app({"--shell=gtk"}, std::move(env),
                         {.in = core::process::Stdio::Null,
                          .out = core::process::Stdio::Null,
                          .err = core::process::Stdio::Null},
                         {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$VORREL_TEST_APP_STDERR\""});
  ASSERT_TRUE(app) << app.error();
  // A generous limit, not a measurement: a loaded machine takes long to start WebKit. The
  // script runs once the page has loaded, as the host logs. An app that ends first ends the wait,
  // and a failure says how it ended, what the host logged last, what else the app printed, and
  // where the app's processes (its web processes too) stood.
  const auto log_text = [&] { return testing::host_log(root()); };
  std::optional<std::pair<std::optional<int>, std::optional<int>>> ended_early;
  const bool loaded = testing::eventually(
      [&] {
        if ((ended_early = app->try_wait())) return true;
        return log_text().find("main page loaded") != std::string::npos;
      },
      180s);
  if (!loaded || ended_early) {
    const auto processes = testing::process_tree(app->pid());
    const bool display_ended = xvfb->try_wait().has_value();
    if (!ended_early) {
      ::kill(app->pid(), SIGKILL);
      app->wait();
    }
    (void)vorrel::testing::stop_child(*xvfb);
    const auto logs = log_text();
    const auto tail = logs.substr(logs.size() > 3000 ? logs.size() - 3000 : 0);
    std::string others;
    std::istringstream lines(core::fs::read_file(printed).value_or(std::string()));
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with("20")) others += line + "\n";  // the host's lines start with a date
    others = others.substr(others.size() > 3000 ? others.size() - 3000 : 0);
    FAIL() << (ended_early
                   ? "the app ended before its page loaded (exit " +
                         (ended_early->first ? std::to_string(*ended_early->first) : "-") +
                         ", signal " +
                         (ended_early->second ? std::to_string(*ended_early->second) : "-") + ")"
                   : std::string("the page never loaded"))
           << (display_ended ? "; the display server had ended" : "") << "; the host's log ends:\n"
           << tail << "\nthe app printed besides:\n"
           << others << "its processes then:\n"
           << processes;
  }
  const auto pipe = root() / "sessions" / "held" / "plan_chrome.json";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_TRUE(testing::eventually(
      [&] {
        writer_ = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer_ >= 0;
      },
      60s))
      << "the page's command never opened the plan bar's file";

  ::kill(app->pid(), SIGTERM);
  const bool ended = testing::eventually([&] { return app->try_wait().has_value(); }, 30s);
  ::close(writer_);
  writer_ = -1;
  if (!ended) {
    ::kill(app->pid(), SIGKILL);
    app->wait();
  }
  (void)vorrel::testing::stop_child(*xvfb);
  ASSERT_TRUE(ended) << "the window waited for the command holding its main thread";
  expect_ended_without_the_body(root());
  std::string written;
  for (const auto& entry : shared_entries())
    if (!shared_before.contains(entry) && !entry.starts_with(root().parent_path().string()))
      written += entry + "\n";
  EXPECT_EQ(written, "") << "the window wrote into the run's shared folders";
#endif
}

}  // namespace
}  // namespace vorrel
