// The loopback server skeleton for the suites of core/net: one context run on a thread of its
// own, a server listening on 127.0.0.1 at a free port, and its end before the context stops.
#pragma once

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <thread>

#include "core/net/server.hpp"

namespace vorrel::testing {

class NetServerFixture : public ::testing::Test {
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
  void listen(core::net::RequestHandler handler, core::net::ServerOptions options = {}) {
    auto s = core::net::Server::listen_loopback(io_, std::move(handler), options);
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }
  boost::asio::ip::tcp::endpoint endpoint() const {
    return {boost::asio::ip::make_address("127.0.0.1"), server_->port()};
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ =
      boost::asio::make_work_guard(io_);
  std::thread runner_;
  std::unique_ptr<core::net::Server> server_;
};

}  // namespace vorrel::testing
