// The mirror's routes against the real server on loopback: the token gate, the guessing brake,
// the page with its token, the files of the front end and the health answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/logging.hpp"
#include "mirror/http.hpp"
#include "mirror_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::mirror {
namespace {

namespace fs = std::filesystem;
using testing::MirrorFixture;
using namespace testing;  // asio, bhttp, json

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class MirrorHttpTest : public MirrorFixture {
 protected:
  void SetUp() override {
    MirrorFixture::SetUp();
    root_ = vorrel::testing::make_temp_dir("vorrel-mirror-http-");
    dist_ = root_ / "dist";
    write(dist_ / "index.html",
          "<html><head><script src=\"/assets/app.js\"></script></head><body>"
          "<a href=\"/x\">x</a></body></html>");
    write(dist_ / "assets" / "app.JS", "console.log(1)");
    write(dist_ / "assets" / "app.js", "console.log(2)");
    write(dist_ / "notes.htm", "notes");
    write(dist_ / "favicon.ico", "ico");
    write(root_ / "secret.txt", "outside");
    fs::create_symlink(root_ / "secret.txt", dist_ / "link.txt");
    MirrorSettings s;
    s.no_tunnel = true;
    s.dist_dir = dist_.string();
    s.token = token_ = std::string(36, 'T');
    host_->replace_settings(s);
    start(false);
  }
  void TearDown() override {
    MirrorFixture::TearDown();
    fs::remove_all(root_);
  }
  fs::path root_, dist_;
};

TEST_F(MirrorHttpTest, TheGateTakesOnlyTheExactTokenAsReceived) {
  logging::Capture logs;
  struct Case {
    std::string target;
    int status;
  };
  const std::string t = token_;
  const std::vector<Case> cases = {
      {"/t/" + t + "/api/health", 200},
      {"/t/" + t + "?x=1", 200},
      {"/t/" + t, 200},
      {"/t/" + t + "/index.html", 200},
      {"/t/" + t.substr(0, 10) + "/api/health", 401},  // a prefix
      {"/t/" + t + "Z/api/health", 401},               // longer
      {"/t/%54" + t.substr(1) + "/api/health", 401},   // percent-encoded first letter
      {"/t/" + t + "/api/other", 404},
      {"/t/" + t + "/api/", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.target).status, c.status) << c.target;
  auto health = get("/t/" + t + "/api/health");
  EXPECT_EQ(health.body, R"({"ok":true})");
  EXPECT_EQ(health.headers["Content-Type"], "application/json");
  EXPECT_EQ(logs.count("mirror auth rejected: bad token"), 3u);

  const auto before = logs.records().size();
  for (const char* open : {"/", "/index.html", "/t", "/assets/"}) {
    auto a = get(open);
    EXPECT_EQ(a.status, 401) << open;
    EXPECT_EQ(a.body, "Unauthorized");
  }
  EXPECT_EQ(logs.records().size(), before);  // the fallback writes nothing
}

TEST_F(MirrorHttpTest, ARefusedPathIsLoggedRedactedAndPostIsRefused) {
  logging::Capture logs;
  get("/t/wrongtoken/assets/app.js");
  auto rec = logs.find("mirror auth rejected: bad token");
  ASSERT_TRUE(rec);
  ASSERT_FALSE(rec->fields.empty());
  EXPECT_EQ(rec->fields[0].value, "/t/<redacted>/assets/app.js");
  EXPECT_EQ(get("/t/wrongtoken/", bhttp::verb::post).status, 401);
  auto post = get(base(), bhttp::verb::post);
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["Allow"], "GET, HEAD");
}

TEST_F(MirrorHttpTest, TenWrongTokensHoldBackTheNextGuessesButNeverTheRightToken) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get("/t/guess" + std::to_string(i) + "/").status, 401);
  // Behind the tunnel every device comes from the loopback: the right token is still served.
  EXPECT_EQ(get(base() + "api/health").status, 200);
  EXPECT_EQ(upgrade_status(port_, base() + "ws"), 0);
  auto held = get("/t/guess-again/api/health");
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.body, "Too Many Requests");
  EXPECT_FALSE(held.headers["Retry-After"].empty());
  EXPECT_EQ(upgrade_status(port_, base() + "ws?token=nope"), 429);  // a wrong query token too
  EXPECT_EQ(get(base()).status, 200);
  EXPECT_EQ(get("/").status, 401);  // not a token route
  EXPECT_EQ(get("/t/guess-again/", bhttp::verb::get, {}, "127.0.0.2").status,
            401);  // another peer
}

// Outside the loopback a mirror on the LAN is open to every device there, token or not: one of
// them holding connections that ask nothing must not take the application's descriptors (its
// chats, files and agents need them) nor lock the phone with the link out.
TEST_F(MirrorHttpTest, APeerHoldingSilentConnectionsLeavesTheMirrorToTheOthers) {
  using namespace std::chrono_literals;
  asio::io_context io;
  auto connect_from = [&](const char* source) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->open(asio::ip::tcp::v4());
    socket->bind({asio::ip::make_address(source), 0});
    socket->connect({asio::ip::make_address("127.0.0.1"), port_});
    return socket;
  };
  // Whether the server closed the connection within `wait`, and what it sent before.
  auto closed_within = [](asio::ip::tcp::socket& socket, std::chrono::seconds wait,
                          std::string& got) {
    timeval tv{static_cast<time_t>(wait.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[512];
    for (;;) {
      const auto n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  };
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
  for (std::size_t i = 0; i < http::kMaxConnections; ++i)
    silent.push_back(connect_from("127.0.0.2"));
  // Past its share the silent peer is refused at once.
  std::string refused;
  ASSERT_TRUE(closed_within(*silent.back(), 5s, refused));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  // The device with the link is served meanwhile.
  EXPECT_EQ(get(base() + "api/health").status, 200);
  EXPECT_EQ(get(base()).status, 200);
  // A connection that asks nothing gives its place up after a short wait, not the idle time.
  std::string said;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_within(*silent.front(), 20s, said));
  EXPECT_EQ(said, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(MirrorHttpTest, ThePageCarriesTheTokenAndItsReferencesPointUnderIt) {
  auto page = get(base());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["Cache-Control"], "no-cache, no-store, must-revalidate");
  EXPECT_NE(page.body.find("<head>\n<script>window.__MIRROR__={token:\"" + token_ +
                           "\",protocol:1};</script>\n    <base href=\"/t/" + token_ + "/\">"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("src=\"/t/" + token_ + "/assets/app.js\""), std::string::npos);
  EXPECT_NE(page.body.find("href=\"/t/" + token_ + "/x\""), std::string::npos);
  auto head = get(base(), bhttp::verb::head);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST(MirrorPage, TheInjectionGoesAfterTheFirstHeadTagOrBeforeThePage) {
  const std::string inj =
      "<script>window.__MIRROR__={token:\"k\",protocol:1};</script>\n    "
      "<base href=\"/t/k/\">";
  EXPECT_EQ(http::render_page("<head>a<head x>", "k"), "<head>\n" + inj + "a<head x>");
  EXPECT_EQ(http::render_page("<head lang=\"x\">a", "k"), "<head lang=\"x\">\n" + inj + "a");
  EXPECT_EQ(http::render_page("<HEAD>a", "k"), inj + "\n<HEAD>a");
  EXPECT_EQ(http::render_page("<img src=\"//cdn/x\" data-src=\"/y\">", "k"),
            inj + "\n<img src=\"/t/k//cdn/x\" data-src=\"/t/k/y\">");
  auto placeholder = http::placeholder_page("k");
  EXPECT_NE(placeholder.find("{token:\"k\",protocol:1}"), std::string::npos);
  EXPECT_NE(placeholder.find("<base href=\"/t/k/\">"), std::string::npos);
}

TEST_F(MirrorHttpTest, FilesAreTypedCachedAndKeptInsideTheFrontEnd) {
  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string cache;
  };
  const std::string b = base();
  const std::vector<Case> cases = {
      {b + "assets/app.JS", 200, "text/javascript; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8",
       "public, max-age=31536000, immutable"},
      {b + "notes.htm", 200, "application/octet-stream", ""},
      {b + "favicon.ico", 200, "image/x-icon", ""},
      {b + "a..b.js", 404, "text/plain; charset=utf-8", ""},
      {b + "assets/../index.html", 404, "text/plain; charset=utf-8", ""},
      {b + "link.txt", 404, "text/plain; charset=utf-8", ""},  // a link out of the front end
      {"/assets/../secret.txt", 404, "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    auto a = get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.headers["Content-Type"], c.type) << c.target;
    EXPECT_EQ(a.headers["Cache-Control"], c.cache) << c.target;
  }
  EXPECT_EQ(get(b + "assets/app.js").body, get("/assets/app.js").body);
}

TEST_F(MirrorHttpTest, WithoutAFrontEndThePlaceholderIsServed) {
  fs::remove(dist_ / "index.html");
  logging::Capture logs;
  auto page = get(base());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Mirror host online (dist not found)"), std::string::npos);
  EXPECT_EQ(logs.count("mirror: cannot read index.html — is dist built? set VORREL_MIRROR_DIST"),
            1u);
  EXPECT_EQ(http::loggable_user_agent(std::string(200, 'a')), std::string(120, 'a'));
  EXPECT_EQ(http::loggable_user_agent("x\x7f"), "-");
  EXPECT_EQ(http::loggable_user_agent(""), "-");
}

}  // namespace
}  // namespace vorrel::mirror
