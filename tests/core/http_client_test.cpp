// The HTTP client's keep-going question: asked while a request waits on a silent server, and a
// false answer ends the request at once instead of at the time limit. A peer whose answer does
// not end (its body or its head) ends the request at the client's limit, not at the time limit.
#include "core/http_client.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/net/server.hpp"
#include "support/loopback_listener.hpp"

namespace vorrel::core::http {
namespace {

using namespace std::chrono_literals;

TEST(HttpClientKeepGoing, AFalseAnswerEndsAWaitOnASilentServer) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::shared_ptr<net::Responder> held;  // the server never answers while the test holds it
  auto server = net::Server::listen_loopback(io, [&](const net::HttpRequest&) -> net::Outcome {
    return net::Deferred{[&](std::shared_ptr<net::Responder> out) { held = std::move(out); }};
  });
  ASSERT_TRUE(server) << server.error();

  Options options;
  options.total_timeout = 60s;
  options.proxy = "";
  std::atomic<int> asked{0};
  const auto start = std::chrono::steady_clock::now();
  options.keep_going = [&] {
    ++asked;
    return std::chrono::steady_clock::now() - start < 1s;
  };
  auto r = get_streaming(
      {.url = "http://127.0.0.1:" + std::to_string((*server)->port()) + "/"}, options,
      [](const Response&) { return true; }, [](std::string_view) { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "aborted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_GT(asked.load(), 0);

  boost::asio::post(io, [&] { held.reset(); });
  (*server)->stop();
  server->reset();
  guard.reset();
  runner.join();
}

// A loopback peer that answers every request with `head`, then `filler` repeated until
// `bytes` of it are out, then closes: a body (or a head) as long as a test wants, bounded so that
// a client that does not stop still ends.
class LongAnswerPeer {
 public:
  LongAnswerPeer(std::string head, std::string filler, std::uint64_t bytes)
      : head_(std::move(head)), filler_(std::move(filler)), bytes_(bytes) {
    acceptor_.assign(boost::asio::ip::tcp::v4(),
                     vorrel::testing::loopback_listener({.backlog = SOMAXCONN}).fd);
    thread_ = std::thread([this] { serve(); });
  }
  ~LongAnswerPeer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }
  std::uint64_t sent() const { return sent_.load(); }

 private:
  void serve() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::asio::streambuf request;
      boost::asio::read_until(socket, request, "\r\n\r\n", ec);
      if (ec) continue;
      boost::asio::write(socket, boost::asio::buffer(head_), ec);
      std::string block;
      while (block.size() < 64 * 1024) block += filler_;
      std::uint64_t left = bytes_;
      while (!ec && left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        boost::asio::write(socket, boost::asio::buffer(block.data(), n), ec);
        if (!ec) sent_ += n;
        left -= n;
      }
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::string head_, filler_;
  std::uint64_t bytes_;
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

Options direct(std::optional<std::uint64_t> max_body = kDefaultMaxBody) {
  Options options;
  options.proxy = "";
  options.total_timeout = 60s;
  options.max_body = max_body;
  return options;
}

constexpr std::string_view kOpenEnded = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// Collected or streamed, an answer longer than the limit ends the request with an error that
// names the limit; one that declares a longer length is refused before its body is read.
TEST(HttpClientBodyLimit, AnAnswerOverTheLimitEndsTheRequestWithTheLimitNamed) {
  constexpr std::uint64_t kLimit = 256 * 1024;
  const struct {
    const char* what;
    std::string head;
    std::uint64_t body;
    std::optional<std::uint64_t> limit;
    bool streamed;
    std::string error;  // empty: the whole body arrives
  } cases[] = {
      {"no end, collected", std::string(kOpenEnded), 8 * kLimit, kLimit, false,
       "response body over the limit of 262144 bytes"},
      {"no end, streamed", std::string(kOpenEnded), 8 * kLimit, kLimit, true,
       "response body over the limit of 262144 bytes"},
      {"chunked without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 8 * kLimit,
       kLimit, false, "response body over the limit of 262144 bytes"},
      {"declared too long", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", 8 * kLimit,
       kLimit, false, "response body over the limit of 262144 bytes"},
      {"the default limit", std::string(kOpenEnded), kDefaultMaxBody + (8 << 20), kDefaultMaxBody,
       false, "response body over the limit of 33554432 bytes"},
      {"exactly the limit", std::string(kOpenEnded), kLimit, kLimit, false, ""},
      {"no limit, streamed", std::string(kOpenEnded), 8 * kLimit, std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    // A chunked answer's filler is one chunk after another.
    const bool chunked = c.head.find("chunked") != std::string::npos;
    LongAnswerPeer peer(c.head, chunked ? "400\r\n" + std::string(0x400, 'x') + "\r\n" : "x",
                        c.body);
    std::uint64_t streamed = 0;
    auto r = c.streamed
                 ? get_streaming(
                       {.url = peer.url()}, direct(c.limit), [](const Response&) { return true; },
                       [&](std::string_view piece) {
                         streamed += piece.size();
                         return true;
                       })
                 : get({.url = peer.url()}, direct(c.limit));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(c.streamed ? streamed : r->body.size(), c.body) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what << ": a body of " << r->body.size() << " bytes was taken";
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_LE(streamed, *c.limit) << c.what;
  }
}

// A head that never ends (lines without the blank line, or interim answers one after another)
// is cut by the client too, well before the time limit.
TEST(HttpClientBodyLimit, AHeadThatNeverEndsIsCutShort) {
  const struct {
    const char* what;
    std::string head, filler;
  } cases[] = {
      {"endless lines", "HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(90, 'p') + "\r\n"},
      {"endless interim answers", "", "HTTP/1.1 100 Continue\r\nX-Pad: pppppppp\r\n\r\n"},
  };
  for (const auto& c : cases) {
    LongAnswerPeer peer(c.head, c.filler, std::uint64_t{64} << 20);
    auto r = get({.url = peer.url()}, direct());
    ASSERT_FALSE(r) << c.what;
    EXPECT_FALSE(is_timeout_error(r.error())) << c.what << ": " << r.error();
    EXPECT_LT(peer.sent(), std::uint64_t{16} << 20) << c.what << ": " << r.error();
  }
}

}  // namespace
}  // namespace vorrel::core::http
