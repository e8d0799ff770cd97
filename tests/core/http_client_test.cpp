// The HTTP client's keep-going question: asked while a request waits on a silent server, and a
// false answer ends the request at once instead of at the time limit.
#include "core/http_client.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <thread>

#include "core/net/server.hpp"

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

}  // namespace
}  // namespace vorrel::core::http
