// The loopback server skeleton in process: the handler's response reaches the client, an
// upgrade opens a WebSocket whose messages reach the handler and whose end is reported with the
// descriptor already closed, and an idle HTTP connection is held no longer than its time-out.
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/net/server.hpp"

namespace vorrel::core::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

std::size_t own_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class NetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    server_.reset();
    guard_.reset();
    io_.stop();
    runner_.join();
  }
  void listen(RequestHandler handler, ServerOptions options = {}) {
    auto s = Server::listen_loopback(io_, std::move(handler), options);
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }
  asio::ip::tcp::endpoint endpoint() const {
    return {asio::ip::make_address("127.0.0.1"), server_->port()};
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread runner_;
  std::unique_ptr<Server> server_;
};

TEST_F(NetServerTest, TheHandlerAnswersEachRequestOnAKeptAliveConnection) {
  listen([](const HttpRequest& req) -> Outcome {
    return HttpResponse{
        req.path() == "/a" ? 200 : 404,
        {{"X-Query", std::string(req.query())}, {"X-Host", std::string(req.header("host"))}},
        "path=" + std::string(req.path())};
  });
  asio::io_context client;
  beast::tcp_stream stream(client);
  stream.connect(endpoint());
  for (const char* target : {"/a?x=1", "/b"}) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "here");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    const bool a = std::string_view(target) == "/a?x=1";
    EXPECT_EQ(res.result_int(), a ? 200 : 404);
    EXPECT_EQ(res["X-Query"], a ? "x=1" : "");
    EXPECT_EQ(res["X-Host"], "here");
    EXPECT_EQ(res.body(), a ? "path=/a" : "path=/b");
  }
}

TEST_F(NetServerTest, AnUpgradeOpensAWebSocketAndItsEndIsReportedWithTheDescriptorClosed) {
  std::atomic<int> opened{0}, closed{0};
  listen([&](const HttpRequest& req) -> Outcome {
    if (!req.websocket_upgrade) return HttpResponse{400, {}, "no"};
    WsHandlers h;
    h.on_open = [&](const std::shared_ptr<WsConnection>&) { ++opened; };
    h.on_message = [](const std::shared_ptr<WsConnection>& c, std::string text) {
      c->send("echo:" + text);
    };
    h.on_close = [&](const std::shared_ptr<WsConnection>&) { ++closed; };
    return Upgrade{std::move(h)};
  });
  const auto before = own_descriptors();
  for (int i = 0; i < 20; ++i) {
    asio::io_context client;
    websocket::stream<asio::ip::tcp::socket> ws(client);
    ws.next_layer().connect(endpoint());
    ws.handshake("127.0.0.1", "/ws");
    ws.write(asio::buffer(std::string("hi")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo:hi");
    beast::error_code ec;
    ws.next_layer().close(ec);
  }
  for (int i = 0; i < 300 && (closed < 20 || own_descriptors() > before); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(opened.load(), 20);
  EXPECT_EQ(closed.load(), 20);
  EXPECT_LE(own_descriptors(), before) << "the server side of every closed socket is gone";
}

TEST_F(NetServerTest, AnIdleConnectionIsClosedAfterItsTimeOut) {
  ServerOptions options;
  options.idle = 1s;
  listen([](const HttpRequest&) -> Outcome { return HttpResponse{}; }, options);
  asio::io_context client;
  asio::ip::tcp::socket socket(client);
  socket.connect(endpoint());
  char c;
  beast::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  socket.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(NetSecretTest, SecretsAreLongRandomAndComparedWhole) {
  auto a = random_secret(32), b = random_secret(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(equal_secret(*a, std::string(*a)));
  EXPECT_FALSE(equal_secret(*a, *b));
  EXPECT_FALSE(equal_secret(*a, a->substr(0, 63)));
  EXPECT_FALSE(equal_secret("", "")) << "an empty secret opens nothing";
}

}  // namespace
}  // namespace vorrel::core::net
