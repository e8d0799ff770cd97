// A download waits on a thread of its own for the save dialog, which the main thread answers.
// When the application ends meanwhile, the end does not wait for the dialog, the thread ends
// within a bound, nothing is reported after the end, and no file is left, even when the dialog
// answers later.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "core/net/server.hpp"
#include "side_browser/blob.hpp"
#include "side_browser/bridge.hpp"
#include "side_browser/jobs.hpp"
#include "side_browser/side_browser_fixture.hpp"
#include "support/eventually.hpp"
#include "support/loopback_listener.hpp"
#include "support/threads.hpp"

namespace vorrel::side_browser_host::testing {
namespace {

namespace fs = std::filesystem;
using platform::child_views::SchemeReply;
using vorrel::testing::eventually;
using vorrel::testing::thread_running;
constexpr const char* kEndLabel = "resource-browser:end";
constexpr auto kBound = 10s;

class DownloadEndTest : public SideBrowserTest {
 protected:
  void SetUp() override {
    SideBrowserTest::SetUp();
    auto server =
        core::net::Server::listen_loopback(runtime.io(), [](const core::net::HttpRequest&) {
          core::net::HttpResponse res;
          res.body = "server bytes";
          return core::net::Outcome{res};
        });
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    base = fmt::format("http://127.0.0.1:{}", server_->port());
    create(kEndLabel, base + "/page");
    // "QUJD" is the page's blob "ABC", read out in one slice.
    views->answer = [](const std::string&,
                       const std::string& script) -> std::optional<std::string> {
      if (script.find(".slice(") == std::string::npos) return std::string("null");
      return std::string("\"QUJD\"");
    };
    hold_dialogs = true;
  }
  void TearDown() override {
    server_->stop();
    SideBrowserTest::TearDown();
  }

  std::size_t asked() {
    std::lock_guard lock(mutex);
    return dialogs.size();
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // The dialog still open, answered late with a path in the test's folder.
  void answer_late(const fs::path& path) {
    std::lock_guard lock(mutex);
    for (auto& open : held) open.set_value(std::optional<std::string>(path.string()));
    held.clear();
  }

  std::unique_ptr<core::net::Server> server_;
  std::string base;
};

TEST_F(DownloadEndTest, TheApplicationEndingWhileTheSaveDialogIsOpenEndsTheDownload) {
  auto replied = std::make_shared<std::promise<SchemeReply>>();
  struct Case {
    const char* thread;  // as the kernel keeps its name
    std::function<void(App&)> start;
  } cases[] = {
      {"sbdl-http-dl",
       [&](App& app) {
         side_browser_blob::start_http_download(app.link(), kEndLabel, base + "/file", "a.txt");
       }},
      {"sbdl-blob-pull",
       [&](App& app) {
         side_browser_blob::start_blob_pull(app.link(), kEndLabel, "abc", 4, "b.txt");
       }},
      {"sbdl-proto",
       [&](App& app) {
         side_browser_blob::register_sbdl_scheme(app);
         platform::child_views::scheme_handler()(
             {kEndLabel, "POST", "sbdl://localhost/up?name=c.txt", "page bytes"},
             [replied](SchemeReply r) { replied->set_value(std::move(r)); });
       }},
  };
  const auto folder = standin.root() / "chosen";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    ASSERT_TRUE(eventually([&] { return !thread_running(c.thread); }, kBound));
    auto ending = std::make_unique<App>(runtime, states, emitter);
    const auto before = asked();
    c.start(*ending);
    ASSERT_TRUE(eventually([&] { return asked() > before; }, kBound));
    ASSERT_TRUE(thread_running(c.thread));

    auto end = std::async(std::launch::async, [&] { ending->end(); });
    const bool ended = end.wait_for(kBound) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the end waited for the open dialog";
    const auto events_at_end = event_count();
    EXPECT_TRUE(eventually([&] { return !thread_running(c.thread); }, kBound))
        << "the download still waits for its dialog after the end";

    // The dialog answers after the end: a thread still waiting would now save and report.
    answer_late(folder / c.thread);
    ASSERT_EQ(end.wait_for(kBound), std::future_status::ready);
    ASSERT_TRUE(eventually([&] { return !thread_running(c.thread); }, kBound));
    EXPECT_EQ(event_count(), events_at_end) << "reported after the end";
    std::error_code ec;
    for (const auto& left : fs::recursive_directory_iterator(folder, ec))
      ADD_FAILURE() << "left behind: " << left.path();
    fs::remove_all(folder, ec);
  }
  auto reply = replied->get_future();
  ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(reply.get().body, R"({"ok":false,"cancelled":true})");
}

// The dialog was answered and the transfer runs when the application ends: the rest of the body
// that comes after the end is not saved, and the part file goes.
TEST_F(DownloadEndTest, ATransferRunningWhenTheApplicationEndsLeavesNoFile) {
  hold_dialogs = false;
  const auto dest = standin.root() / "chosen" / "cut.bin";
  answer_dialog(dest.string());
  const auto made = vorrel::testing::loopback_listener();
  ASSERT_GE(made.fd, 0);
  const int listener = made.fd;
  std::promise<void> go;
  std::thread server([listener, rest = go.get_future()] {
    const int c = ::accept(listener, nullptr, nullptr);
    char request[4096];
    (void)::read(c, request, sizeof request);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst";
    (void)::write(c, head.data(), head.size());
    if (rest.wait_for(kBound) == std::future_status::ready) {
      const std::string body(100000 - 5, 'b');
      (void)::write(c, body.data(), body.size());
    }
    ::close(c);
  });
  auto ending = std::make_unique<App>(runtime, states, emitter);
  side_browser_blob::start_http_download(
      ending->link(), kEndLabel, fmt::format("http://127.0.0.1:{}/cut", made.port), "cut.bin");
  const auto part = dest.string() + ".part";
  const bool transferring = eventually([&] { return fs::exists(part); }, kBound);
  ending->end();
  const auto events_at_end = event_count();
  go.set_value();
  ::shutdown(listener, SHUT_RDWR);  // a server never reached waits no more
  server.join();
  ::close(listener);
  ASSERT_TRUE(transferring);
  ASSERT_TRUE(eventually([] { return !thread_running("sbdl-http-dl"); }, kBound));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(event_count(), events_at_end) << "reported after the end";
}

}  // namespace
}  // namespace vorrel::side_browser_host::testing
