// The side browser: label and address rules, create and reuse with their page-load events,
// scripts with results, the download bridge's replies, the view's own downloads, the title
// markers and blob pulls, and the names files are saved under.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "core/text.hpp"

#include "side_browser/blob.hpp"
#include "side_browser/bridge.hpp"
#include "side_browser/http_names.hpp"
#include "side_browser/side_browser_fixture.hpp"
#include "support/file_size_limit.hpp"

namespace vorrel::side_browser_host::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLabel = "resource-browser:one";

// A file that can't be opened gives an empty string, so a comparison with real content fails for
// it.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(SideBrowserTest, CreateRefusesBadLabelsAndAddresses) {
  // Each row has one mistake. The prefix is compared with its case and without trimming, so a
  // capital R or a leading space is refused. The blank label and the overlong one fail as invalid
  // before the prefix matters, and a dot is not an accepted character. "http:a.test" has an
  // allowed scheme but lacks the two slashes, so it is turned away with the others.
  struct Case {
    std::string label, url, window, error;
  } cases[] = {
      {"resource-browse", "https://a.test/", "main",
       "side browser label must start with resource-browser"},
      {"Resource-browser", "https://a.test/", "main",
       "side browser label must start with resource-browser"},
      {"resource-browser" + std::string(81, 'x'), "https://a.test/", "main",
       "invalid webview label"},
      {"   ", "https://a.test/", "main", "invalid webview label"},
      {"resource-browser.1", "https://a.test/", "main", "invalid webview label chars"},
      {" resource-browser", "https://a.test/", "main",
       "side browser label must start with resource-browser"},
      {kLabel, "javascript:x", "main", "url scheme not allowed"},
      {kLabel, "file:///etc/passwd", "main", "url scheme not allowed"},
      {kLabel, "data:text/html,x", "main", "url scheme not allowed"},
      {kLabel, "ftp://a.test/", "main", "url scheme not allowed"},
      {kLabel, "http:a.test", "main", "url scheme not allowed"},
      {kLabel, "  ", "main", "url empty"},
      {kLabel, "https://a.test/", "  ", "window_label empty"},
      {kLabel, "https://a.test/", "other", "window not found: other"},
  };
  for (const auto& c : cases) {
    auto got = call("side_browser_create", {{"label", c.label},
                                            {"url", c.url},
                                            {"windowLabel", c.window},
                                            {"x", 0},
                                            {"y", 0},
                                            {"width", 10},
                                            {"height", 10}});
    ASSERT_FALSE(got) << c.label << " " << c.url;
    EXPECT_EQ(got.error(), c.error) << c.label << " " << c.url;
  }
  auto bare = call("side_browser_create", {{"label", kLabel},
                                           {"url", "https://"},
                                           {"windowLabel", "main"},
                                           {"x", 0},
                                           {"y", 0},
                                           {"width", 10},
                                           {"height", 10}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().rfind("bad url: ", 0), 0u) << bare.error();
  // No refused create may leave a view behind or announce a page load.
  EXPECT_TRUE(views->labels().empty());
  EXPECT_TRUE(payloads("side-browser://page-load").empty());
  // The prefix has 16 characters, so 80 more make 96, the longest label accepted; the row above
  // with 81 makes 97.
  EXPECT_TRUE(validate_webview_label("resource-browser" + std::string(80, 'x')));
}

TEST_F(SideBrowserTest, ACreateReportsStartedTwiceThenFinishedAndAReuseOnlyMoves) {
  create(kLabel, "HTTPS://Example.TEST");
  // The command itself reports the first start with the address as typed. The other two events
  // come from the view's load and carry the normalized form, with lower-case scheme and host and a
  // final slash.
  auto loads = payloads("side-browser://page-load");
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(
      loads[0],
      nlohmann::json({{"phase", "started"}, {"label", kLabel}, {"url", "HTTPS://Example.TEST"}}));
  EXPECT_EQ(
      loads[1],
      nlohmann::json({{"phase", "started"}, {"label", kLabel}, {"url", "https://example.test/"}}));
  EXPECT_EQ(
      loads[2],
      nlohmann::json({{"phase", "finished"}, {"label", kLabel}, {"url", "https://example.test/"}}));
  auto info = views->info(kLabel);
  EXPECT_EQ(info->width, 300);
  auto scripts = views->scripts(kLabel);
  ASSERT_EQ(scripts.size(), 1u) << "the hook runs again after the load";
  EXPECT_NE(scripts[0].find("__vorrelSbdlInstalled"), std::string::npos);

  // The address equals the normalized one the view already shows, so the view is kept and only its
  // bounds change. A negative x is passed on, while a width of 0 is raised to the minimum of 40.
  auto got = call("side_browser_create", {{"label", kLabel},
                                          {"url", "https://example.test/"},
                                          {"windowLabel", "main"},
                                          {"x", -5},
                                          {"y", 1},
                                          {"width", 0},
                                          {"height", 90}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(payloads("side-browser://page-load").size(), 3u) << "the same page is not loaded again";
  info = views->info(kLabel);
  EXPECT_EQ(info->x, -5);
  EXPECT_EQ(info->width, 40);
  EXPECT_EQ((*call("side_browser_list"))[0],
            commands::Json({{"label", kLabel}, {"url", "https://example.test/"}, {"shown", true}}));
}

TEST_F(SideBrowserTest, NavigateKeepsApplicationWindowsOnTheFrontEnd) {
  create(kLabel, "https://a.test/");
  // The address is fine here, so the refusal comes from the label alone: the application's own
  // window can't be navigated through this command.
  auto main = call("side_browser_navigate", {{"label", "main"}, {"url", "https://evil.test/"}});
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error(), "side browser label must start with resource-browser");
  // Both arguments are wrong, and the address is the one reported: it is checked before the label.
  auto empty = call("side_browser_navigate", {{"label", "bad label"}, {"url", ""}});
  EXPECT_EQ(empty.error(), "url empty");
  ASSERT_TRUE(call("side_browser_navigate", {{"label", kLabel}, {"url", "https://b.test/x"}}));
  EXPECT_EQ(*call("side_browser_url", {{"label", kLabel}}), "https://b.test/x");
  auto closed = call("side_browser_close", {{"label", "main"}});
  EXPECT_EQ(closed.error(), "side browser label must start with resource-browser");
  ASSERT_TRUE(call("side_browser_close", {{"label", kLabel}}));
  // A second close is a success with a null result, so callers needn't know whether the view is
  // still there. Asking for the address of a closed view is an error.
  EXPECT_TRUE(call("side_browser_close", {{"label", kLabel}})->is_null());
  EXPECT_EQ(call("side_browser_url", {{"label", kLabel}}).error(),
            std::string("side browser webview not found: ") + kLabel);
}

TEST_F(SideBrowserTest, EvaluationAnswersTheCompletionTextWithinItsLimits) {
  create(kLabel, "https://a.test/");
  // The reply is the JSON text of the value, so the string abc comes back with its quotes. The
  // script "never" gets no callback at all.
  views->answer = [](const std::string&, const std::string& script) -> std::optional<std::string> {
    if (script == "never") return std::nullopt;
    return std::string("\"abc\"");
  };
  EXPECT_EQ(*call("side_browser_eval", {{"label", kLabel}, {"script", "'abc'"}}), "\"abc\"");
  EXPECT_EQ(call("side_browser_eval", {{"label", kLabel}, {"script", "   "}}).error(),
            "script empty");
  // 512000 characters is the largest script accepted, as the next check shows; one more is
  // refused.
  EXPECT_EQ(
      call("side_browser_eval", {{"label", kLabel}, {"script", std::string(512001, 'x')}}).error(),
      "script too large");
  EXPECT_TRUE(call("side_browser_eval", {{"label", kLabel}, {"script", std::string(512000, 'x')}}));
  // Called directly, not through the command, so the test can set a wait of 200 ms.
  auto timed_out = eval_with_result(kLabel, "never", 200ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "eval timeout");
  EXPECT_EQ(call("side_browser_snapshot", {{"label", "resource-browser:none"}}).error(),
            "side browser webview not found: resource-browser:none");
}

// Where nothing shows the pages, the list says so and a script fails at once with that reason
// instead of waiting out its time for an answer that cannot come.
TEST_F(SideBrowserTest, WithoutAWebViewThatShowsPagesTheListSaysSoAndScriptsFailAtOnce) {
  create(kLabel, "https://a.test/");
  EXPECT_EQ((*call("side_browser_list"))[0]["shown"], true);
  views->renders = false;
  // The function would never answer, so if the script were really sent, the error would be a
  // timeout after 2 s and not kNoRenderer.
  views->answer = [](const std::string&, const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  };
  EXPECT_EQ((*call("side_browser_list"))[0]["shown"], false);
  auto failed = eval_with_result(kLabel, "document.title", 2s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kNoRenderer);
  EXPECT_EQ(call("side_browser_snapshot", {{"label", kLabel}}).error(), kNoRenderer);
}

TEST_F(SideBrowserTest, TheBridgeAnswersOnlyItsOwnSideBrowser) {
  using platform::child_views::SchemeRequest;
  // Calls the bridge directly. No view is created in this test, so these replies rest on the label
  // text and the request alone.
  auto reply = [&](std::string label, std::string method, std::string uri, std::string body = "") {
    return side_browser_blob::handle_sbdl_request(app.link(),
                                                  SchemeRequest{label, method, uri, body});
  };
  // The bare 204 has no body, and therefore must not name a content type.
  auto options = reply(kLabel, "OPTIONS", "sbdl://localhost/x");
  EXPECT_EQ(options.status, 204);
  EXPECT_TRUE(options.body.empty());
  for (const auto& [k, v] : options.headers) EXPECT_NE(k, "Content-Type");
  // The ready rows with an empty id or a negative length, and the url row without an address, are
  // still answered as queued; the check after the loop shows that nothing was started for them. A
  // label parameter must equal the calling view's label, and an empty one counts as a mismatch,
  // not as absent.
  struct Case {
    std::string label, method, uri, body;
    int status;
    std::string reply;
  } cases[] = {
      {kLabel, "GET", "sbdl://localhost/ping", "", 200, R"({"ok":true,"pong":true})"},
      {kLabel, "GET", "sbdl://localhost/ready?id=&len=5", "", 200,
       R"({"ok":true,"queued":"blob"})"},
      {kLabel, "GET", "sbdl://localhost/ready?id=1&len=-3", "", 200,
       R"({"ok":true,"queued":"blob"})"},
      {kLabel, "GET", "sbdl://localhost/url?name=a", "", 200, R"({"ok":true,"queued":"url"})"},
      {kLabel, "POST", "sbdl://localhost/up?name=a.txt", "", 400,
       R"({"ok":false,"error":"empty"})"},
      {kLabel, "PUT", "sbdl://localhost/", "x", 405, R"({"ok":false,"error":"method"})"},
      {"main", "GET", "sbdl://localhost/ping", "", 403, R"({"ok":false,"error":"label"})"},
      {kLabel, "GET", "sbdl://localhost/ping?label=resource-browser:two", "", 403,
       R"({"ok":false,"error":"label"})"},
      {kLabel, "GET", "sbdl://localhost/ping?label=", "", 403, R"({"ok":false,"error":"label"})"},
  };
  for (const auto& c : cases) {
    auto r = reply(c.label, c.method, c.uri, c.body);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.body, c.reply) << c.uri;
  }
  EXPECT_TRUE(payloads("side-browser://download").empty()) << "nothing was queued";

  // The folder is not made here, so the save has to create it.
  auto dest = standin.root() / "saved" / "up.txt";
  answer_dialog(dest.string());
  // The name decodes to /etc/up.txt, and only its last part, up.txt, reaches the dialog. A page
  // can suggest a file name but not a folder.
  auto saved = reply(kLabel, "POST", "sbdl://localhost/up?name=%2Fetc%2Fup.txt", "uploaded bytes");
  EXPECT_EQ(saved.status, 200);
  // An ordered object keeps "ok" ahead of "path"; the plain json type would sort the keys, and
  // this compares exact text.
  EXPECT_EQ(saved.body, nlohmann::ordered_json({{"ok", true}, {"path", dest.string()}}).dump());
  EXPECT_EQ(read_file(dest), "uploaded bytes");
  EXPECT_EQ(dialogs.back(), "up.txt");
  EXPECT_EQ(revealed.back(), dest.string());
  auto closed = wait_closed();
  ASSERT_TRUE(closed);
  // An upload has no address of its own, so the event's url is built from the saved path.
  EXPECT_EQ(*closed, nlohmann::json({{"phase", "finished"},
                                     {"label", kLabel},
                                     {"url", "download:" + dest.string()},
                                     {"path", dest.string()},
                                     {"success", true},
                                     {"fileName", "up.txt"}}));
  // A cancel is neither a success nor an error: the reply has "cancelled" and no error text.
  answer_dialog(std::nullopt);
  EXPECT_EQ(reply(kLabel, "POST", "sbdl://localhost/up", "x").body,
            R"({"ok":false,"cancelled":true})");
}

// A save cut short by a full disk keeps the file the user chose to replace, and leaves no
// half-written one beside it.
TEST_F(SideBrowserTest, ASaveCutShortKeepsTheFileItWasToReplace) {
  auto folder = standin.root() / "saved";
  std::filesystem::create_directories(folder);
  auto dest = folder / "report.pdf";
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the save starts.
  std::ofstream(dest, std::ios::binary) << "the old report";
  answer_dialog(dest.string());
  platform::child_views::SchemeReply r;
  {
    // The limit stops the 4096-byte body early, as a full disk would. The block ends it before the
    // checks below.
    vorrel::testing::FileSizeLimit limit(16);
    r = side_browser_blob::handle_sbdl_request(
        app.link(),
        {kLabel, "POST", "sbdl://localhost/up?name=report.pdf", std::string(4096, 'n')});
  }
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find(R"("ok":false)"), std::string::npos) << r.body;
  // This holds only if the new bytes go to another file first and replace the chosen one once they
  // are complete. Writing straight into the chosen file would already have destroyed the old
  // report.
  EXPECT_EQ(read_file(dest), "the old report");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // The old file is the folder's one entry, so the partial file was removed after the failure.
  EXPECT_EQ(names, std::vector<std::string>{"report.pdf"});
  EXPECT_TRUE(payloads("side-browser://download").empty()) << "nothing was saved";
}

TEST_F(SideBrowserTest, CreatingASideBrowserHandsTheSchemeToTheBridge) {
  create(kLabel, "https://a.test/");
  // The test never registers the bridge; creating the view is what puts it in place as the
  // scheme's handler.
  auto handler = platform::child_views::scheme_handler();
  ASSERT_TRUE(handler);
  // The reply comes through a callback, possibly from another thread, so a promise carries it
  // back. Waiting with a limit makes a missing reply a failure, where a plain get would hang.
  std::promise<platform::child_views::SchemeReply> replied;
  auto reply = replied.get_future();
  handler({kLabel, "GET", "sbdl://localhost/ping", ""},
          [&](platform::child_views::SchemeReply r) { replied.set_value(std::move(r)); });
  ASSERT_EQ(reply.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reply.get().body, R"({"ok":true,"pong":true})");
}

TEST_F(SideBrowserTest, TheViewsOwnDownloadIsStagedThenMovedWhereTheUserSays) {
  create(kLabel, "https://a.test/");
  auto handler = views->handlers(kLabel).download;
  // The destination goes in as the view's suggestion and comes out as the path the handler wants
  // written, so it is read again after the call.
  platform::child_views::DownloadEvent req{platform::child_views::DownloadEvent::Kind::Requested,
                                           "https://a.test/files/r.pdf",
                                           "/tmp/ a:b?.pdf ",
                                           {},
                                           false};
  EXPECT_TRUE(handler(kLabel, req));
  auto staged = fs::path(req.destination);
  EXPECT_EQ(staged.parent_path(), standin.data_root() / "cache" / "side-browser-downloads");
  // Of "/tmp/ a:b?.pdf " the last part is kept, its outer spaces are trimmed, and ":" and "?"
  // become "_". Something unique to the staging step stands before the dash.
  EXPECT_TRUE(staged.filename().string().ends_with("-a_b_.pdf")) << staged;
  // Plays the view's part, which would write the bytes to the staged path between the two events.
  std::ofstream(staged) << "pdf bytes";
  auto dest = standin.root() / "out" / "chosen.pdf";
  answer_dialog(dest.string());
  // This event names no path, so the handler has to find the staged file by the address it saw in
  // the requested event.
  platform::child_views::DownloadEvent fin{platform::child_views::DownloadEvent::Kind::Finished,
                                           req.url, "", std::nullopt, true};
  handler(kLabel, fin);
  EXPECT_EQ(read_file(dest), "pdf bytes");
  EXPECT_FALSE(fs::exists(staged));
  auto events = payloads("side-browser://download");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["phase"], "requested");
  EXPECT_EQ(events[0]["fileName"], "a_b_.pdf");
  // The outcome isn't known yet, so success is null here and not false.
  EXPECT_TRUE(events[0]["success"].is_null());
  // The finished event takes its file name from what the user chose, no longer from the page's
  // suggestion.
  EXPECT_EQ(events[1], nlohmann::json({{"phase", "finished"},
                                       {"label", kLabel},
                                       {"url", req.url},
                                       {"path", dest.string()},
                                       {"success", true},
                                       {"fileName", "chosen.pdf"}}));

  // A cancelled dialog removes the staged file.
  platform::child_views::DownloadEvent again{platform::child_views::DownloadEvent::Kind::Requested,
                                             "https://a.test/files/",
                                             "",
                                             {},
                                             false};
  handler(kLabel, again);
  // Neither the address nor the suggestion has a name, so the fallback "download" is used.
  EXPECT_TRUE(again.destination.ends_with("-download"));
  std::ofstream(again.destination) << "x";
  answer_dialog(std::nullopt);
  // This time the event does carry the path, the other form a finished download may arrive in.
  platform::child_views::DownloadEvent end{platform::child_views::DownloadEvent::Kind::Finished,
                                           again.url, "", again.destination, true};
  handler(kLabel, end);
  EXPECT_FALSE(fs::exists(again.destination));
  EXPECT_EQ(payloads("side-browser://download").back()["phase"], "cancelled");
  EXPECT_EQ(payloads("side-browser://download").back()["success"], false);
}

TEST_F(SideBrowserTest, ADownloadCopiedFromAnotherDiskKeepsTheFileItWasToReplaceWhenCutShort) {
  // The staged file is under the data root; the chosen place is in a folder of this test's own
  // on another file system, so the move is a copy.
  std::string own = "/dev/shm/vorrel-side-browser-XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so own holds the real folder name from here
  // on.
  if (::mkdtemp(own.data()) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  // Removes the folder however the test ends, including the skip below. The error_code form of
  // remove_all reports a failure without throwing, which matters inside a destructor.
  struct Own {
    fs::path dir;
    ~Own() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{own};
  struct stat staged_fs {
  }, chosen_fs{};
  ::stat(standin.data_root().c_str(), &staged_fs);
  ::stat(own.c_str(), &chosen_fs);
  // A rename works only within one file system. If both places were on the same one, the move
  // would copy nothing and the test would prove nothing.
  if (staged_fs.st_dev == chosen_fs.st_dev) GTEST_SKIP() << "/dev/shm is not another file system";
  create(kLabel, "https://a.test/");
  auto handler = views->handlers(kLabel).download;
  const auto dest = fs::path(own) / "chosen.pdf";
  std::ofstream(dest, std::ios::binary) << "the old report";
  // Stages the bytes and queues the dialog's answer, but returns the finished event undelivered.
  // The caller can then deliver it under a size limit that did not apply while the staged file was
  // written.
  const auto download = [&](const std::string& url, const std::string& bytes) {
    platform::child_views::DownloadEvent req{
        platform::child_views::DownloadEvent::Kind::Requested, url, "r.pdf", {}, false};
    EXPECT_TRUE(handler(kLabel, req));
    std::ofstream(req.destination, std::ios::binary) << bytes;
    answer_dialog(dest.string());
    return platform::child_views::DownloadEvent{
        platform::child_views::DownloadEvent::Kind::Finished, url, "", std::nullopt, true};
  };
  auto cut = download("https://a.test/files/big.pdf", std::string(4096, 'n'));
  {
    // Only the copy to the chosen place runs under the limit; the 4096 staged bytes are already
    // complete.
    vorrel::testing::FileSizeLimit limit(16);
    handler(kLabel, cut);
  }
  EXPECT_EQ(read_file(dest), "the old report");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(own)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"chosen.pdf"}) << "no part file is left beside it";
  EXPECT_EQ(payloads("side-browser://download").back()["success"], false);

  // The same steps without the limit replace the file, so it was the limit, not the set-up, that
  // made the first download fail.
  auto whole = download("https://a.test/files/new.pdf", "the new report");
  handler(kLabel, whole);
  EXPECT_EQ(read_file(dest), "the new report");
  EXPECT_EQ(payloads("side-browser://download").back()["success"], true);
}

TEST_F(SideBrowserTest, ATitleMarkerPullsTheBlobOutOfThePageInSlices) {
  create(kLabel, "https://a.test/");
  std::string payload(700000, 'A');  // Base64 of 525000 zero-ish bytes ('A' is 0)
  std::vector<std::string> slices;
  // Plays the page: a script with ".slice(a,b)" gets that range of the payload as a JSON string,
  // and the range is noted. Other scripts get an empty answer.
  views->answer = [&](const std::string&, const std::string& script) -> std::optional<std::string> {
    auto at = script.find(".slice(");
    if (at == std::string::npos) return std::string();
    std::size_t a = 0, b = 0;
    std::sscanf(script.c_str() + at, ".slice(%zu,%zu)", &a, &b);
    slices.push_back(fmt::format("{}..{}", a, b));
    return nlohmann::json(payload.substr(a, b - a)).dump();
  };
  auto dest = standin.root() / "blob.bin";
  answer_dialog(dest.string());
  auto title = views->handlers(kLabel).title_changed;
  // The fields are id, length and name. A plus sign before the length is accepted, and everything
  // after the third separator belongs to the name, so "my|file.txt" stays whole until its "|" is
  // turned into "_".
  title(kLabel, "__VORREL_SBDL__|abc|+700000|my|file.txt");
  title(kLabel, "__VORREL_SBDL__|abc|700000|my|file.txt");  // the same blob signalled again
  // A marker with an empty id, or with a length that isn't a number, is ignored; neither opens a
  // dialog nor sends an event.
  title(kLabel, "__VORREL_SBDL__||42|x");
  title(kLabel, "__VORREL_SBDL__|abc|4x|y");
  auto closed = wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["success"], true) << *closed;
  // The slice size is 524288 characters, and the second slice takes the remaining 175712. As
  // 524288 is a multiple of 4, the cut falls between Base64 groups: the parts decode to 393216 and
  // 131784 bytes, 525000 together.
  EXPECT_EQ(slices, (std::vector<std::string>{"0..524288", "524288..700000"}));
  EXPECT_EQ(fs::file_size(dest), 525000u);
  EXPECT_EQ(dialogs, std::vector<std::string>{"my_file.txt"});
  auto requested = payloads("side-browser://download");
  EXPECT_EQ(requested.front()["url"], "blob-download:my_file.txt");
  // One requested event for two equal markers: the repeated signal did not start a second pull.
  EXPECT_EQ(std::count_if(requested.begin(), requested.end(),
                          [](auto& e) { return e["phase"] == "requested"; }),
            1);
  auto scripts = views->scripts(kLabel);
  // The last script sent frees the page's copy, which must not happen before the final slice has
  // been read.
  EXPECT_NE(scripts.back().find("delete window.__vorrelSbdlData[\"abc\"]"), std::string::npos);
}

TEST(SideBrowserNames, FileNamesAreMadeSafe) {
  using side_browser_blob::sanitize_download_name;
  // The blob rule takes what follows the last slash or backslash, while the native rule turns a
  // slash into "_" and leaves cutting the path to its caller. Spaces are trimmed before dots and
  // not again afterwards, so ". x" ends as " x". Each rule has its own fallback, download.bin or
  // download, for names that end up empty.
  struct Case {
    std::string in, out;
  } blob[] =
      {{"   ", "download.bin"}, {"dir/", "download.bin"},       {"..", "download.bin"},
       {"a/b\\c.txt", "c.txt"}, {"report?.pdf", "report_.pdf"}, {" .archive.zip. ", "archive.zip"},
       {". x", " x"},           {"tab\there", "tab_here"}},
    native[] = {{" a:b?.pdf ", "a_b_.pdf"},
                {"a/b.txt", "a_b.txt"},
                {"  ...  ", "download"},
                {"", "download"}};
  for (const auto& c : blob) EXPECT_EQ(sanitize_download_name(c.in), c.out) << c.in;
  for (const auto& c : native) EXPECT_EQ(sanitize_native_download_name(c.in), c.out) << c.in;
  std::string long_name;
  // Each é is two bytes in UTF-8. The limit of 200 is counted in characters, so the cut can't
  // split one in half.
  for (int i = 0; i < 250; ++i) long_name += "é";
  EXPECT_EQ(core::text::char_count(sanitize_download_name(long_name)), 200u);
}

TEST(SideBrowserNames, UrlsAndHeadersNameTheirFiles) {
  using namespace side_browser_blob;
  // The value is encoded twice. Reading the parameter gives attachment; filename="r%201.pdf", and
  // the name inside is then decoded once more.
  EXPECT_EQ(
      file_name_from_url(
          "https://h/x?response-content-disposition=attachment%3B%20filename%3D%22r%25201.pdf%22"),
      "r 1.pdf");
  EXPECT_EQ(file_name_from_url("https://h/dl?filename=a+b.zip"), "a b.zip");
  // A name from the path is left encoded, unlike one from the query. It counts only with certain
  // extensions: .zip gives a name, while .mp4 or no extension gives none.
  EXPECT_EQ(file_name_from_url("https://h/files/%20x.zip"), "%20x.zip");
  EXPECT_EQ(file_name_from_url("https://h/files/out.mp4"), std::nullopt);
  EXPECT_EQ(file_name_from_url("https://h/files/noext"), std::nullopt);
  EXPECT_EQ(content_disposition_file_name("attachment; filename*=UTF-8''na%C3%AFve.txt"),
            "naïve.txt");
  // With both forms present, the plain filename listed first is taken.
  EXPECT_EQ(content_disposition_file_name("attachment; filename=\"plain.txt\"; filename*=UTF-8''x"),
            "plain.txt");
  EXPECT_EQ(content_disposition_file_name("inline"), std::nullopt);
  // Strict decoding turns "+" into a space and lets a lone "%" at the end stand, but rejects the
  // whole text for a bad escape such as %zz, or for bytes that aren't valid UTF-8, such as a
  // single %ff.
  EXPECT_EQ(core::text::percent_decode_strict("a+b%20c%", kQueryDecode), "a b c%");
  EXPECT_EQ(core::text::percent_decode_strict("%zz", kQueryDecode), std::nullopt);
  EXPECT_EQ(core::text::percent_decode_strict("%ff", kQueryDecode), std::nullopt);
  // A parameter that can't be decoded is not lost: the bad escape stays as written and only the
  // "+" becomes a space.
  EXPECT_EQ(query_param("sbdl://localhost/url?u=%zz+1&name=a%20b", "u"), "%zz 1");
  EXPECT_EQ(query_param("sbdl://localhost/url?u=%zz+1&name=a%20b", "name"), "a b");
  // Present but empty differs from absent. The bridge depends on this to refuse "?label=" while
  // accepting a request without a label.
  EXPECT_EQ(query_param("sbdl://localhost/url?label=", "label"), "");
  EXPECT_EQ(query_param("sbdl://localhost/url", "label"), std::nullopt);
}

TEST(SideBrowserKeys, OneJobPerKey) {
  EXPECT_TRUE(side_browser_blob::claim_in_flight("url:a:x"));
  EXPECT_FALSE(side_browser_blob::claim_in_flight("url:a:x"));
  // The prefix is part of the key, so a blob job and an address job with the same ending don't
  // block each other.
  EXPECT_TRUE(side_browser_blob::claim_in_flight("blob:a:x"));
  side_browser_blob::release_in_flight("url:a:x");
  EXPECT_TRUE(side_browser_blob::claim_in_flight("url:a:x"));
  // The claims belong to the process and not to a fixture, so any key left held would block a
  // later test that uses it.
  side_browser_blob::release_in_flight("url:a:x");
  side_browser_blob::release_in_flight("blob:a:x");
}

}  // namespace
}  // namespace vorrel::side_browser_host::testing
