// A server with a connection cap is open to sources it does not know (a webhook listener): one
// source holding connections without asking cannot lock the others out. Its places are counted
// per source address, and a connection that has sent no complete request head gives its place
// up after a short wait, while a request whose body is on its way keeps the idle time.
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <thread>

#include "core/net/server.hpp"
#include "support/net_server_fixture.hpp"

namespace vorrel::core::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class NetServerSourcesTest : public vorrel::testing::NetServerFixture {
 protected:
  void listen(ServerOptions options) {
    NetServerFixture::listen(
        [](const HttpRequest& r) -> Outcome {
          return HttpResponse{200, {}, "ok:" + r.body};
        },
        options);
  }
  // A connection to the server from the loopback address `source`.
  std::unique_ptr<tcp::socket> connect_from(const std::string& source) {
    auto socket = std::make_unique<tcp::socket>(client_);
    socket->open(tcp::v4());
    socket->bind({asio::ip::make_address(source), 0});
    socket->connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    return socket;
  }
  // Everything the server sends until it closes, or what came within `wait`.
  static std::string answer(tcp::socket& socket, std::string_view request,
                            std::chrono::seconds wait = 5s) {
    if (!request.empty()) asio::write(socket, asio::buffer(request.data(), request.size()));
    timeval tv{static_cast<time_t>(wait.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  static std::string status_of(const std::string& reply) {
    return reply.size() >= 12 ? reply.substr(9, 3) : reply;
  }

  asio::io_context client_;
};

constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST_F(NetServerSourcesTest, OneSourceHoldingConnectionsLeavesPlacesForAnother) {
  listen({.idle = 30s, .max_connections = 8, .head_timeout = 30s});
  // A silent source tries to take every place: it gets its quarter, the rest is refused.
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(connect_from("127.0.0.1"));
  EXPECT_EQ(status_of(answer(*silent.back(), "")), "503");
  // Another source is answered at once, several times over.
  for (int i = 0; i < 3; ++i) {
    auto other = connect_from("127.0.0.2");
    EXPECT_EQ(status_of(answer(*other, kRequest)), "200");
  }
  // The whole cap still holds across sources.
  std::vector<std::unique_ptr<tcp::socket>> more;
  silent.resize(2);
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < 2; ++i) more.push_back(connect_from(source));
  auto past_cap = connect_from("127.0.0.6");
  // The three sources' connections may still be on their way to the accept: wait for the cap.
  std::string reply;
  for (int tries = 0; tries < 50 && status_of(reply) != "503"; ++tries) {
    reply = answer(*past_cap, kRequest);
    if (status_of(reply) != "503") past_cap = connect_from("127.0.0.6");
  }
  EXPECT_EQ(status_of(reply), "503");
}

TEST_F(NetServerSourcesTest, AConnectionWithoutACompleteHeadGivesItsPlaceUpSoon) {
  listen({.idle = 30s, .max_connections = 64, .head_timeout = 300ms});
  auto slow = connect_from("127.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answer(*slow, "GET / HTTP/1.1\r\nHost:", 10s), "");
  const auto held = std::chrono::steady_clock::now() - start;
  EXPECT_LT(held, 5s) << "held for the idle time, not the head's";
  EXPECT_GE(held, 250ms);
  // A body on its way is given the idle time.
  auto posting = connect_from("127.0.0.1");
  const std::string head =
      "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 4\r\n\r\n";
  asio::write(*posting, asio::buffer(head));
  std::this_thread::sleep_for(600ms);
  const std::string reply = answer(*posting, "body");
  EXPECT_EQ(status_of(reply), "200");
  EXPECT_NE(reply.find("ok:body"), std::string::npos) << reply;
}

}  // namespace
}  // namespace vorrel::core::net
