// What a client may hold of the loopback server skeleton: a browser's head with the cookies of
// every local app is read whole; clients that send nothing, send their request a byte at a time
// or never read the answer are dropped at their deadlines (which trickled bytes do not push
// back) while other clients are served meanwhile; and a WebSocket peer that stops reading is
// dropped once what waits for it passes its bound in bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "core/net/server.hpp"
#include "support/net_server_fixture.hpp"
#include "support/socket_read.hpp"

namespace vorrel::core::net::limits_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class NetServerLimitsTest : public vorrel::testing::NetServerFixture {
 protected:
  std::unique_ptr<tcp::socket> connect(std::size_t receive_buffer = 0) {
    auto socket = std::make_unique<tcp::socket>(client_);
    socket->open(tcp::v4());
    if (receive_buffer)
      socket->set_option(asio::socket_base::receive_buffer_size(static_cast<int>(receive_buffer)));
    socket->connect(endpoint());
    return socket;
  }
  // Sends `raw` and reads until the server closes.
  std::string exchange(const std::string& raw) {
    auto socket = connect();
    asio::write(*socket, asio::buffer(raw));
    std::string bytes;
    (void)vorrel::testing::read_until_seen(*socket, bytes, "\x01never\x01");
    return bytes;
  }

  asio::io_context client_;
};

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find('\r'));
}

// "a0=…; a1=…" of at least `bytes` bytes, as a browser joins the cookies of one host.
std::string cookies_of(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    if (!out.empty()) out += "; ";
    out += "app" + std::to_string(i) + "_session=" + std::string(60, 'v');
  }
  return out;
}

// Cookies are kept per host, not per port: this server gets those that other local apps set for
// 127.0.0.1, on top of the usual fields of a browser.
TEST_F(NetServerLimitsTest, ABrowsersHeadWithManyCookiesIsReadAndOnlyAnOversizedOneRefused) {
  listen(
      [](const HttpRequest& r) -> Outcome {
        return HttpResponse{200, {}, "cookie bytes " + std::to_string(r.header("Cookie").size())};
      },
      {.idle = 5s});
  const struct {
    std::size_t cookie_bytes;
    const char* status;
  } cases[] = {
      {4 * 1024, "HTTP/1.1 200 OK"},
      {16 * 1024, "HTTP/1.1 200 OK"},
      {32 * 1024, "HTTP/1.1 200 OK"},
      {48 * 1024, "HTTP/1.1 200 OK"},
      {96 * 1024, "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    const auto cookie = cookies_of(c.cookie_bytes);
    const auto answer = exchange(
        "GET /app/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-GB,en;q=0.9\r\nCookie: " +
        cookie + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(answer), c.status) << c.cookie_bytes;
    if (std::string_view(c.status).ends_with("OK")) {
      EXPECT_NE(answer.find("cookie bytes " + std::to_string(cookie.size())), std::string::npos)
          << c.cookie_bytes;
    }
  }
}

// Whether the server ended the connection within `wait`: the read sees its end or a reset
// rather than running out of time. What it sent before is read and dropped.
bool ended_within(tcp::socket& socket, std::chrono::seconds wait) {
  timeval tv{static_cast<time_t>(wait.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char sink[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(socket.native_handle(), sink, sizeof sink, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

// A client that sends its bytes one at a time, a few times a second, until the server ends the
// connection (or `limit` passes).
std::thread trickle(tcp::socket& socket, std::string bytes, std::chrono::seconds limit) {
  return std::thread([&socket, bytes = std::move(bytes), limit] {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
      const char c = bytes[i % bytes.size()];
      if (::send(socket.native_handle(), &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(200ms);
    }
  });
}

// Neither a silent client, nor one whose head or body comes a byte at a time, nor one that
// never reads its answer holds its connection past its deadline, and others are served at once
// meanwhile. The same for a server with a connection cap, whose places they take.
TEST_F(NetServerLimitsTest, SlowClientsAreDroppedAtTheirDeadlinesAndOthersServedMeanwhile) {
  for (const bool capped : {false, true}) {
    server_.reset();
    ServerOptions options{.idle = 2s};
    if (capped) {
      options.max_connections = 64;
      options.max_connections_per_source = 32;
      options.head_timeout = 1s;
    }
    listen(
        [](const HttpRequest& r) -> Outcome {
          if (r.path() == "/big") return HttpResponse{200, {}, std::string(8 << 20, 'b')};
          return HttpResponse{200, {}, "ok"};
        },
        options);
    std::vector<std::unique_ptr<tcp::socket>> silent, heads, bodies, deaf;
    std::vector<std::thread> trickles;
    for (int i = 0; i < 4; ++i) {
      silent.push_back(connect());
      heads.push_back(connect());
      trickles.push_back(trickle(*heads.back(), "GET / HTTP/1.1\r\nX-Slow: aaaa", 20s));
      bodies.push_back(connect());
      asio::write(*bodies.back(),
                  asio::buffer(
                      std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")));
      trickles.push_back(trickle(*bodies.back(), "b", 20s));
      deaf.push_back(connect(16 * 1024));
      asio::write(*deaf.back(), asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: x\r\n\r\n")));
    }
    for (int i = 0; i < 10; ++i) {
      const auto answer = exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << "capped " << capped << " #" << i;
    }
    for (auto* group : {&silent, &heads, &bodies, &deaf})
      for (auto& socket : *group)
        EXPECT_TRUE(ended_within(*socket, 10s))
            << "capped " << capped << ": still open after 10 s with an idle time of 2 s";
    for (auto& t : trickles) t.join();
  }
}

// A peer that stops reading while the host goes on sending frames of its answers: what waits for
// it is bounded in bytes, not only in frames, and the peer is dropped once the bound is reached.
TEST_F(NetServerLimitsTest, AWebSocketPeerThatStopsReadingIsDroppedOnceTooManyBytesWaitForIt) {
  std::promise<void> closed;
  auto closed_seen = closed.get_future();
  std::atomic<bool> ended{false};
  std::atomic<int> sent{0};
  std::thread producer;
  WsHandlers h;
  h.on_open = [&](const std::shared_ptr<WsConnection>& c) {
    producer = std::thread([c, &ended, &sent] {
      const std::string frame(256 * 1024, 'f');
      while (!ended && sent < 800) {
        c->send(frame);
        ++sent;
        std::this_thread::sleep_for(1ms);
      }
    });
  };
  h.on_close = [&](const std::shared_ptr<WsConnection>&) {
    ended = true;
    closed.set_value();
  };
  listen([h](const HttpRequest&) -> Outcome { return Upgrade{h}; }, {.max_queued_bytes = 4 << 20});
  auto socket = connect(16 * 1024);
  websocket::stream<tcp::socket&> ws(*socket);
  ws.handshake("127.0.0.1", "/ws");
  // Nothing more is read. 800 frames of 256 KiB are 200 MiB.
  const bool dropped = closed_seen.wait_for(30s) == std::future_status::ready;
  ended = true;
  if (producer.joinable()) producer.join();
  EXPECT_TRUE(dropped) << sent.load() << " frames sent, the peer still connected";
  EXPECT_LT(sent.load(), 800);
}

}  // namespace
}  // namespace vorrel::core::net::limits_test
