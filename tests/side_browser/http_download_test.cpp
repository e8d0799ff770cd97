// Direct downloads against a loopback server: redirects by hand, refused redirect targets and
// addresses, the cookie kept to its host, names from the response, the save dialog's answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/logging.hpp"
#include "core/net/server.hpp"
#include "side_browser/blob.hpp"
#include "side_browser/bridge.hpp"
#include "side_browser/jobs.hpp"
#include "side_browser/side_browser_fixture.hpp"
#include "support/loopback_listener.hpp"

namespace vorrel::side_browser_host::testing {
namespace {

namespace fs = std::filesystem;
using side_browser_blob::http_download;
using side_browser_blob::HttpJob;
// The label has to begin with resource-browser, or the create in SetUp is refused. It also forms
// part of the in-flight key that a later test builds by hand.
constexpr const char* kDlLabel = "resource-browser:dl";

class HttpDownloadTest : public SideBrowserTest {
 protected:
  // The fixture's own set-up comes first because create needs its command table and fake views.
  // The view is put on a page of this same server: a page at a loopback address may download from
  // loopback, which a page at a public address may not. Nothing fetches /page, since the fake view
  // only records its address.
  void SetUp() override {
    SideBrowserTest::SetUp();
    auto server = core::net::Server::listen_loopback(
        runtime.io(), [this](const core::net::HttpRequest& r) { return route(r); });
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    base = fmt::format("http://127.0.0.1:{}", server_->port());
    create(kDlLabel, base + "/page");
  }
  // The server goes first, because its handler calls route on this object.
  void TearDown() override {
    server_->stop();
    SideBrowserTest::TearDown();
  }

  core::net::Outcome route(const core::net::HttpRequest& r) {
    std::string path(r.path());
    core::net::HttpResponse res;
    // An empty target gives a 302 that has no Location header at all, which is how /no-location is
    // made.
    auto redirect = [&](std::string to) {
      res.status = 302;
      if (!to.empty()) res.headers.emplace_back("Location", to);
      return res;
    };
    if (path.starts_with("/hop/")) {
      // The number is the count of redirects still to come: /hop/2 leads to /hop/1, then /hop/0,
      // which answers with the body.
      int n = std::stoi(path.substr(5));
      if (n > 0) return redirect(fmt::format("/hop/{}", n - 1));
      res.body = "after the hops";
      return res;
    }
    if (path == "/file") {
      res.headers.emplace_back("Content-Disposition", "attachment; filename=\"report.txt\"");
      res.body = "server bytes";
      return res;
    }
    if (path == "/cookie") {
      // Echoes the request's cookie into the body, so the saved file shows what was sent. With no
      // cookie the body is just "cookie=".
      res.body = "cookie=" + std::string(r.header("Cookie"));
      return res;
    }
    if (path == "/to-other-host")
      return redirect(fmt::format("http://localhost:{}/cookie", server_->port()));
    if (path == "/to-signed") return redirect("/file?X-Amz-Signature=hop-secret");
    if (path == "/no-location") return redirect("");
    if (path == "/file-location") return redirect("file:///etc/passwd");
    // Neither an error status nor a body, so the only thing left to object to is the emptiness.
    if (path == "/empty") return res;
    res.status = 404;
    return res;
  }

  // Runs the download on the calling thread and gives back the saved path or the error text,
  // without the events and in-flight key of start_http_download.
  std::expected<std::string, std::string> fetch(const std::string& path,
                                                std::optional<std::string> cookie = {}) {
    return http_download(*app.link(),
                         HttpJob{kDlLabel, base + path, "download.bin", std::move(cookie)});
  }
  // A missing file reads as an empty string, so comparing with the expected text fails for it too.
  std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // No test here makes the dl folder; saving into it relies on the download to create it.
  fs::path dest(const std::string& name) { return standin.root() / "dl" / name; }

  std::string base;
  std::unique_ptr<core::net::Server> server_;
};

// /hop/7 takes seven redirects to reach /hop/0, eight requests in all. Only one dialog answer is
// queued, for the first fetch; a dialog in the second would count as cancelled, so the error text
// shows that the redirect limit ended it.
TEST_F(HttpDownloadTest, SevenRedirectsAreFollowedAndAnEighthIsRefused) {
  answer_dialog(dest("hops.bin").string());
  auto saved = fetch("/hop/7");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read(*saved), "after the hops");
  EXPECT_FALSE(fs::exists(*saved + ".part"));
  auto refused = fetch("/hop/8");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many redirects");
}

// A redirect to a file: address is reported just like one with no Location. Hop 0 in the first
// error is the original request, before any redirect.
TEST_F(HttpDownloadTest, BadAnswersAndRedirectTargetsEndTheDownload) {
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/missing", "HTTP 404 Not Found at hop 0"},
      {"/no-location", "HTTP 302 Found without Location"},
      {"/file-location", "HTTP 302 Found without Location"},
  };
  for (const auto& c : cases) {
    auto got = fetch(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_TRUE(dialogs.empty()) << "nothing was asked before the transfer could succeed";
  answer_dialog(dest("empty.bin").string());
  EXPECT_EQ(fetch("/empty").error(), "empty body");
  EXPECT_FALSE(fs::exists(dest("empty.bin").string() + ".part"));
}

TEST_F(HttpDownloadTest, TheCookieGoesToTheFirstHostOnly) {
  answer_dialog(dest("one.txt").string());
  auto same = fetch("/cookie", "sid=1");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(read(*same), "cookie=sid=1");
  answer_dialog(dest("two.txt").string());
  auto other = fetch("/to-other-host", "sid=1");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(read(*other), "cookie=");
  for (std::string host :
       {"bucket.s3.eu-west-1.amazonaws.com", "x.s3.example", "d1.cloudfront.net"})
    EXPECT_TRUE(side_browser_blob::is_cloud_storage_host(host)) << host;
  EXPECT_FALSE(side_browser_blob::is_cloud_storage_host("files.example.org"));
}

TEST_F(HttpDownloadTest, APublicPageCannotAimTheHostAtThisMachine) {
  // Changes only the recorded address, with no page load. The loopback target that the other tests
  // fetch is now refused, so the decision follows the page's current address, and it falls at the
  // first request, before any dialog.
  views->set_url(kDlLabel, "http://93.184.216.34/page");
  auto refused = fetch("/file");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "request hop0: address not allowed");
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(HttpDownloadTest, AStartedDownloadIsSavedUnderTheServersNameOrCancelled) {
  views->add_cookie(kDlLabel, {"sid", "7", "127.0.0.1"});
  answer_dialog(dest("report.txt").string());
  // The spaces around the address must be gone in the requested event, and the dialog must offer
  // report.txt from Content-Disposition instead of the fallback download.bin. The outcome arrives
  // as an event, hence the wait.
  side_browser_blob::start_http_download(app.link(), kDlLabel, "  " + base + "/file?x=1  ",
                                         "download.bin");
  auto closed = wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["success"], true) << *closed;
  EXPECT_EQ(dialogs, std::vector<std::string>{"report.txt"});
  EXPECT_EQ(read(dest("report.txt").string()), "server bytes");
  auto requested = payloads("side-browser://download").front();
  EXPECT_EQ(requested["url"], base + "/file?x=1");

  // The key is free again; a cancel leaves no part file.
  clear_events();
  answer_dialog(std::nullopt);
  side_browser_blob::start_http_download(app.link(), kDlLabel, base + "/file?x=2", "a.txt");
  closed = wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["phase"], "cancelled");
  // No file was saved, so the event carries the name given at the start, though the server offered
  // report.txt.
  EXPECT_EQ((*closed)["fileName"], "a.txt");
  for (const auto& entry : fs::recursive_directory_iterator(standin.root()))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

  // A download already running for the same address (any query) is not started twice.
  clear_events();
  // The key is the label and the address without its query, so holding it for /file also blocks
  // /file?x=3.
  ASSERT_TRUE(
      side_browser_blob::claim_in_flight(std::string("url:") + kDlLabel + ":" + base + "/file"));
  side_browser_blob::start_http_download(app.link(), kDlLabel, base + "/file?x=3", "b.txt");
  EXPECT_TRUE(payloads("side-browser://download").empty());
  side_browser_blob::release_in_flight(std::string("url:") + kDlLabel + ":" + base + "/file");
  // The scheme is matched whatever its case, and a refused address sends no requested event.
  side_browser_blob::start_http_download(app.link(), kDlLabel, "FILE:///etc/passwd", "c.txt");
  EXPECT_TRUE(payloads("side-browser://download").empty());
}

// A server that promises more than it sends and hangs up: the transfer fails, and neither the
// chosen file nor its part file is left in the folder.
TEST_F(HttpDownloadTest, ATransferCutShortLeavesNothingHalfWritten) {
  const auto made = vorrel::testing::loopback_listener();
  ASSERT_GE(made.fd, 0);
  const int listener = made.fd;
  // A bare socket can announce 100000 bytes, send 15 and close.
  std::thread server([listener] {
    const int c = ::accept(listener, nullptr, nullptr);
    char request[4096];
    (void)::read(c, request, sizeof request);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe first bytes";
    (void)::write(c, answer.data(), answer.size());
    ::close(c);
  });
  answer_dialog(dest("cut.bin").string());
  auto cut = http_download(
      *app.link(), HttpJob{kDlLabel, fmt::format("http://127.0.0.1:{}/cut", made.port), "cut.bin",
                           std::nullopt});
  // The thread accepts on this descriptor, so it has to end before the descriptor is closed.
  server.join();
  ::close(listener);
  ASSERT_FALSE(cut);
  // The prefix places the failure in the body, after the headers were accepted and the user had
  // picked a file.
  EXPECT_TRUE(cut.error().starts_with("stream: ")) << cut.error();
  EXPECT_EQ(dialogs, std::vector<std::string>{"cut.bin"});
  // dest("") ends in a slash, so its parent is the dl folder itself; any entry in it is a
  // leftover.
  for (const auto& entry : fs::directory_iterator(dest("").parent_path()))
    ADD_FAILURE() << "left behind: " << entry.path();
}

// A download's address may carry what grants it (a signature, a token): the log keeps its path.
TEST_F(HttpDownloadTest, TheLogNeverHoldsWhatGrantsTheDownload) {
  logging::Capture capture;
  answer_dialog(dest("report.txt").string());
  auto url = base + "/to-signed?token=page-secret#frag-secret";
  std::string encoded;
  // Each byte is escaped (":" becomes %3A), so the address's own ? and # stay inside the u
  // parameter. The unsigned type keeps every escape at two digits.
  for (unsigned char c : url) encoded += fmt::format("%{:02X}", c);
  auto r = side_browser_blob::handle_sbdl_request(
      app.link(),
      {kDlLabel, "GET", "sbdl://localhost/url?name=r.txt&q=query-secret&u=" + encoded, ""});
  EXPECT_EQ(r.status, 200);
  auto closed = wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["success"], true) << *closed;
  auto start = capture.find("http download start");
  ASSERT_TRUE(start);
  std::vector<std::string> logged;
  // Messages and fields are both gathered, since a secret could slip into either.
  for (const auto& record : capture.records()) {
    logged.push_back(record.message);
    for (const auto& f : record.fields) logged.push_back(f.name + "=" + f.value);
  }
  // The two addresses must be logged, cut before the query. This keeps the search below from
  // passing merely because nothing was written.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "url=" + base + "/to-signed"), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "next=" + base + "/file"), logged.end());
  // The four secrets sit in the page's query, its fragment, the redirect's signature and the
  // bridge request's own query.
  for (const auto& text : logged)
    for (const char* secret : {"page-secret", "frag-secret", "hop-secret", "query-secret"})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace vorrel::side_browser_host::testing
