// The loopback media server over real HTTP on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "media/media_fixture.hpp"
#include "media/media_server.hpp"

namespace vorrel::media_server {
namespace {

namespace fs = std::filesystem;
namespace http = core::http;

// Every test here talks to a server of its own, started in SetUp over real sockets. The helpers
// divide the work: url() builds a media address, fetch() sends it through the project's HTTP
// client, and raw_head() goes around that client to see the bytes as sent.
class MediaServerTest : public media_testing::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    auto started = start(runtime);
    // A failed start ends SetUp here, before the result is dereferenced for the handle.
    ASSERT_TRUE(started) << started.error();
    handle = std::move(*started);
  }
  void TearDown() override {
    // The server goes down before the base fixture's teardown, so it is no longer running on the
    // test's folders when that begins.
    handle.reset();
    MediaTest::TearDown();
  }
  // Percent-encodes the path byte by byte and keeps slashes, so a space becomes %20 and a UTF-8 é
  // becomes %C3%A9. The unsigned char matters: isalnum has undefined behaviour for negative
  // values. The token goes in as it is, because its alphabet needs no escaping in a URL.
  std::string url(const std::string& token, const fs::path& p) const {
    std::string encoded;
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_')
        encoded.push_back(static_cast<char>(c));
      else
        encoded += fmt::format("%{:02X}", c);
    }
    return handle->base_url + "/v1/media?t=" + token + "&p=" + encoded;
  }
  // A transport failure is recorded without ending the test, and a default Response is returned,
  // so the caller's own checks still run.
  http::Response fetch(const std::string& target, std::vector<http::Header> headers = {},
                       std::string method = "GET") {
    http::Options options;
    options.proxy = "";
    auto r = http::send({target, std::move(headers), std::move(method)}, options);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : http::Response{};
  }

  // HEAD over a plain socket: the answer's head, read to the closed connection.
  std::string raw_head(const std::string& full_url) const {
    const std::string target = full_url.substr(handle->base_url.size());
    const int port = std::stoi(handle->base_url.substr(handle->base_url.rfind(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      // This text fails the caller's check on the status line and is printed with it.
      return "no connection";
    }
    // "Connection: close" is what ends the read loop below: read returns 0 once the server hangs
    // up. On a kept-open connection it would go on waiting.
    const std::string req =
        "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }

  // Declared before the handle, so it is destroyed after it; the server was started on this
  // runtime.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  std::unique_ptr<MediaServerHandle> handle;
};

TEST_F(MediaServerTest, HealthAndUnknownPaths) {
  auto health = fetch(handle->base_url + "/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  auto other = fetch(handle->base_url + "/nothing");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "not found");
  // The request has no token and no query, yet the answer is 405, so the method is judged before
  // the query.
  EXPECT_EQ(fetch(handle->base_url + "/v1/media", {}, "PUT").status, 405);
  EXPECT_EQ(handle->token.size(), 32u);
  EXPECT_EQ(handle->token.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

// Several cases break two rules at once, and the answer shows which is checked first. A foreign
// origin without `t` gets 400, so the query is parsed before the origin is judged. A missing file
// outside the allowed folder gets 403 and not 404, so the answer doesn't tell whether it exists.
TEST_F(MediaServerTest, GatesInTheirOrder) {
  const auto file = make_file(inside_ / "a.png", 100);
  const auto outside = make_file(outside_ / "b.png", 100);
  fs::create_directories(inside_ / "dir");
  // A correct prefix of the token, one character short, must not pass.
  const std::string short_token = handle->token.substr(0, handle->token.size() - 1);
  struct Case {
    std::string target;
    std::vector<http::Header> headers;
    long status;
    std::string body;
  } cases[] = {
      {handle->base_url + "/v1/media?p=/x",
       {{"Origin", "http://evil.example"}},
       400,
       "Failed to deserialize query string: missing field `t`"},
      {handle->base_url + "/v1/media",
       {},
       400,
       "Failed to deserialize query string: missing field `t`"},
      {url(handle->token, file) + "&t=x",
       {},
       400,
       "Failed to deserialize query string: duplicate field `t`"},
      {url(handle->token, file), {{"Origin", "http://localhost:9999"}}, 403, "origin not allowed"},
      {url(handle->token, file), {{"Origin", "HTTP://LOCALHOST"}}, 403, "origin not allowed"},
      {url(short_token, file), {}, 401, "unauthorized"},
      {handle->base_url + "/v1/media?t=" + handle->token + "&p=+++", {}, 400, "missing path"},
      {url(handle->token, outside), {}, 403, "path not allowed"},
      {url(handle->token, outside_ / "missing.png"), {}, 403, "path not allowed"},
      {url(handle->token, inside_ / "missing.png"), {}, 404, "file not found"},
      {url(handle->token, inside_ / "dir"), {}, 404, "file not found"},
  };
  for (auto& c : cases) {
    auto r = fetch(c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(MediaServerTest, ImagesAreCacheableAndVideosComeInChunks) {
  // 30 MiB is 31457280 bytes, the number inside the weak tag. An image of this size comes whole
  // with status 200, unlike the video below.
  const auto png = make_file(inside_ / "big.png", 30 * 1024 * 1024);
  auto r = fetch(url(handle->token, png), {{"Origin", "http://localhost"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 30u * 1024 * 1024);
  EXPECT_EQ(r.header("cache-control"), "private, max-age=604800, immutable");
  EXPECT_EQ(r.header("etag"), "W/\"31457280\"");
  EXPECT_EQ(r.header("access-control-allow-origin"), "http://localhost");
  EXPECT_EQ(r.header("vary"), "Origin");

  // Without a Range header a video still answers 206 with its first 2 MiB: 2097152 bytes, numbered
  // 0 to 2097151.
  const auto video = make_file(inside_ / "v.mp4", 10 * 1024 * 1024);
  auto first = fetch(url(handle->token, video));
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body.size(), 2097152u);
  EXPECT_EQ(first.header("content-range"), "bytes 0-2097151/10485760");
  EXPECT_EQ(first.header("cache-control"), "no-cache");
  // Starting at 8 MiB of a 10 MiB file leaves exactly one chunk, so the range ends at the last
  // byte, 10485759. The first body byte is compared with the fixture's pattern at that offset, to
  // prove the data matches the header.
  auto tail = fetch(url(handle->token, video), {{"Range", "bytes=8388608-"}});
  EXPECT_EQ(tail.header("content-range"), "bytes 8388608-10485759/10485760");
  ASSERT_FALSE(tail.body.empty());
  EXPECT_EQ(tail.body[0], byte_at(8388608));
  // The last 3000000 bytes are more than one 2097152-byte chunk. Such a suffix is refused, not
  // shortened.
  auto suffix = fetch(url(handle->token, video), {{"Range", "bytes=-3000000"}});
  EXPECT_EQ(suffix.status, 500);
  EXPECT_EQ(suffix.body, "chunk too large");
  // The unit is case-sensitive: two bytes would fit, but "Bytes" is answered with 416 and not
  // ignored.
  auto bad = fetch(url(handle->token, video), {{"Range", "Bytes=0-1"}});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.body, "range not satisfiable");

  // The image limit lies somewhere from 30 MiB, served above, up to 45 MiB.
  const auto huge = make_file(inside_ / "huge.png", 45 * 1024 * 1024);
  auto refused = fetch(url(handle->token, huge));
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "file too large");
}

TEST_F(MediaServerTest, HeadAndEmptyFilesCarryNoTag) {
  const auto img = make_file(inside_ / "k.png", 1000);
  // Content-Length names the 1000 bytes a GET would bring, while the answer ends at the blank
  // line. Reading the raw socket makes any stray body bytes visible.
  const std::string head = raw_head(url(handle->token, img));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("ETag"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body follows: " << head;
  const auto empty = make_file(inside_ / "e.txt", 0);
  auto e = fetch(url(handle->token, empty));
  EXPECT_EQ(e.status, 200);
  EXPECT_TRUE(e.body.empty());
  EXPECT_FALSE(e.header("etag"));
  // An empty file has no byte 0, so even an open range from the start can't be satisfied.
  EXPECT_EQ(fetch(url(handle->token, empty), {{"Range", "bytes=0-"}}).status, 416);
}

// A preflight must name an allowed origin, while the plain GETs in the other tests pass without
// one.
TEST_F(MediaServerTest, PreflightNeedsAnAllowedOrigin) {
  auto ok = fetch(handle->base_url + "/v1/media", {{"Origin", "http://localhost:1421"}}, "OPTIONS");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
  auto none = fetch(handle->base_url + "/v1/media", {}, "OPTIONS");
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.body, "origin not allowed");
}

}  // namespace
}  // namespace vorrel::media_server
