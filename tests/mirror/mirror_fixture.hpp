// A mirror host started on loopback with an application handle whose commands are canned, and
// plain HTTP and WebSocket clients for it.
#pragma once

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/runtime.hpp"
#include "mirror/host.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::mirror::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// One command the mirror asked the application for.
struct Call {
  std::string command;
  json args;
};

class MirrorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<MirrorHost>();
    MirrorSettings s;
    s.no_tunnel = true;
    s.token = std::string(40, 'k');
    host_->replace_settings(s);
    set_command_invoker(
        [this](App&, std::string command, json args, std::function<void(bool, json)> done) {
          std::pair<bool, json> answer{false, json("no such command: " + command)};
          {
            std::lock_guard lock(mutex_);
            calls_.push_back({command, args});
            if (hold_ == command) {
              held_ = std::move(done);
              return;
            }
            if (auto it = canned_.find(command); it != canned_.end()) answer = it->second;
          }
          done(answer.first, answer.second);
        });
  }
  void TearDown() override {
    host_->stop();
    runtime_.stop();  // no client session outlives the application handle
    set_command_invoker(nullptr);
  }

  void start(bool attach = true) {
    if (attach) host_->attach(app_, session_manager::SessionManager::create());
    auto started = host_->start(runtime_.io());
    ASSERT_TRUE(started) << started.error();
    port_ = (*started)["localPort"].get<std::uint16_t>();
    token_ = (*started)["token"].get<std::string>();
  }

  void can(const std::string& command, json result, bool ok = true) {
    std::lock_guard lock(mutex_);
    canned_[command] = {ok, std::move(result)};
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // One request from `from`, an address of this machine: one of the loopback net, or its LAN
  // address standing for another machine.
  Answer get(const std::string& target, bhttp::verb verb = bhttp::verb::get,
             std::map<std::string, std::string> headers = {}, const char* from = "127.0.0.1") {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.socket().open(asio::ip::tcp::v4());
    stream.socket().bind({asio::ip::make_address(from), 0});
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    bhttp::request<bhttp::string_body> req{verb, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    for (auto& [k, v] : headers) req.set(k, v);
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    if (verb == bhttp::verb::head) parser.skip(true);
    parser.body_limit(64 * 1024 * 1024);
    bhttp::read(stream, buffer, parser);
    auto res = parser.release();
    Answer a{static_cast<int>(res.result_int()), {}, res.body()};
    for (const auto& f : res) a.headers[std::string(f.name_string())] = std::string(f.value());
    return a;
  }

  std::string base() const { return "/t/" + token_ + "/"; }

  asio::io_context client_io_;
  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  App app_{runtime_, states_, emitter_};
  std::shared_ptr<MirrorHost> host_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, std::pair<bool, json>> canned_;
  std::string hold_;  // a command whose answer waits in `held_`
  std::function<void(bool, json)> held_;
};

// A WebSocket client of the mirror.
class WsClient {
 public:
  // `from`: the local address the connection comes from (its destination is the loopback).
  WsClient(std::uint16_t port, const std::string& target, const char* from = nullptr) : ws_(io_) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    if (from) {
      beast::get_lowest_layer(ws_).socket().open(asio::ip::tcp::v4());
      beast::get_lowest_layer(ws_).socket().bind({asio::ip::make_address(from), 0});
    }
    beast::get_lowest_layer(ws_).connect(ep);
    ws_.handshake("127.0.0.1", target);
  }
  json read() {
    beast::flat_buffer b;
    ws_.read(b);
    return json::parse(beast::buffers_to_string(b.data()));
  }
  // The next frame, or false when the connection ended.
  bool read_text(std::string& out) {
    beast::flat_buffer b;
    beast::error_code ec;
    ws_.read(b, ec);
    if (ec) return false;
    out = beast::buffers_to_string(b.data());
    return true;
  }
  // Whether the host ends the connection before `deadline`, reading and dropping any frame
  // that comes meanwhile (a generous deadline: it only stops a test that would wait forever).
  bool ends_within(std::chrono::seconds deadline) {
    bool ended = false;
    beast::flat_buffer b;
    std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code ec,
                                                                      std::size_t) {
      if (ec) {
        ended = true;
        return;
      }
      b.consume(b.size());
      ws_.async_read(b, on_read);
    };
    ws_.async_read(b, on_read);
    io_.restart();
    io_.run_for(deadline);
    const bool result = ended;
    if (!result) {
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
    }
    return result;
  }
  // The raw socket under the WebSocket (to send what no WebSocket client would).
  asio::ip::tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  // False once the host has closed the connection.
  bool try_send(const std::string& text) {
    beast::error_code ec;
    ws_.write(asio::buffer(text), ec);
    return !ec;
  }
  // Sends a ping; `pongs` collects the payloads of the pongs seen while reading.
  void ping(const std::string& payload, std::vector<std::string>& pongs) {
    ws_.control_callback([&pongs](websocket::frame_type kind, beast::string_view data) {
      if (kind == websocket::frame_type::pong) pongs.emplace_back(data);
    });
    ws_.ping(websocket::ping_data(payload.c_str()));
  }
  json call(const std::string& method, json params, json id = "1") {
    send(json{{"type", "req"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    for (;;) {
      auto frame = read();
      if (frame["type"] == "res") return frame;
    }
  }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

// Status of a refused WebSocket upgrade (0 when it was accepted).
inline int upgrade_status(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, "127.0.0.1", target, ec);
  return ec ? static_cast<int>(res.result_int()) : 0;
}

}  // namespace vorrel::mirror::testing
