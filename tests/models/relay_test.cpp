// The relay: its stream cleaning, its refusals, requests forwarded to a fake gateway, and event
// streams passed on record by record while the gateway is still sending; an answer kept whole
// has a size limit while an event stream has none, and a request in absolute form is judged by
// the authority it names.
#include "models/relay.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <thread>

#include "core/http_client.hpp"
#include "core/text.hpp"
#include "models/relay_filter.hpp"
#include "store/store_fixture.hpp"
#include "support/loopback_listener.hpp"
#include "support/socket_read.hpp"
#include "support/standin_env.hpp"

namespace vorrel::relay_stream_proxy {
namespace {

TEST(RelayFilter, PayloadRules) {
  const struct {
    const char* payload;
    bool keep;
  } cases[] = {
      {"", true},
      {"[DONE]", true},
      {"not json", true},
      {R"({"id":"c1","object":"chat.completion.chunk","choices":[{"delta":{}}]})", true},
      {R"({"object":"chat.completion.chunk","choices":[],"usage":{}})", false},
      {R"({"id":"c9","choices":[],"cost":1})", true},
      {R"({"type":"ping"})", false},
      {R"({"x-opencode-type":"x","id":"1"})", false},
      {R"({"normalizedUsage":{}})", false},
      {R"({"type":"response.output_text.delta","delta":"x"})", false},
      {R"({"type":"response.output_text.delta","delta":"x","sequence_number":3})", true},
      {R"({"type":"response.completed"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_data_payload(c.payload), c.keep) << c.payload;
  EXPECT_EQ(sanitize_event("data:{\"a\":1}\r\nid: 5\r\n\r\n"), "id: 5\ndata: {\"a\":1}\n\n");
  EXPECT_EQ(sanitize_event("event: ping\ndata: {\"type\":\"ping\"}\n\n"), "");
  EXPECT_EQ(sanitize_event(": keep-alive\n\n"), ": keep-alive\n\n");
  EXPECT_EQ(sanitize_event("Data: x\n\n"), "Data: x\n\n");
  EXPECT_EQ(stream_error_event("idle"),
            "event: error\ndata: "
            "{\"error\":{\"message\":\"idle\",\"type\":\"upstream_stream_error\"}}\n\n");
}

TEST(RelayFilter, EventsAcrossChunksAndBrokenBytes) {
  SseSanitizer s;
  std::vector<std::string> out;
  auto take = [&](std::vector<std::string> events) {
    for (auto& e : events) out.push_back(std::move(e));
  };
  take(s.feed("data: h\xC3"));
  take(s.feed("\xA9llo\n"));
  EXPECT_TRUE(out.empty());  // no separator yet
  take(s.feed("\na\r\n\r\nb\n\ndata: \xFF tail"));
  take(s.finish());
  EXPECT_EQ(out, (std::vector<std::string>{"data: h\xC3\xA9llo\n\n", "a\n\n", "b\n\n",
                                           "data: \xEF\xBF\xBD tail\n\n"}));
  SseSanitizer empty;
  EXPECT_TRUE(empty.finish().empty());
}

// A character cut by a read waits for the rest; a sequence that can no longer be one is a single
// replacement however the reads cut it, as everywhere else the host repairs text.
TEST(RelayFilter, CutCharactersWaitAndBrokenOnesAreOneReplacement) {
  struct Case {
    std::vector<std::string> feeds;
    std::string event;
  };
  const Case cases[] = {
      {{"data: \xF0\x9F", "\x98", "\x80\n\n"}, "data: \xF0\x9F\x98\x80\n\n"},
      {{"data: \xE2\x82", "z\n\n"}, "data: \xEF\xBF\xBDz\n\n"},
      {{"data: \xE2\x82z\n\n"}, "data: \xEF\xBF\xBDz\n\n"},
      {{"data: \xED\xA0\x80\n\n"}, "data: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n\n"},
  };
  for (const auto& c : cases) {
    SseSanitizer s;
    std::vector<std::string> out;
    for (const auto& f : c.feeds)
      for (auto& e : s.feed(f)) out.push_back(std::move(e));
    for (auto& e : s.finish()) out.push_back(std::move(e));
    EXPECT_EQ(out, std::vector<std::string>{c.event}) << c.feeds.front();
  }
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// One request to the relay as the agent sends it, answer read whole.
Reply relay_call(std::uint16_t port, const std::string& target, const std::string& host,
                 std::string body = "{}") {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, host);
  req.insert("X-Dup", "1");
  req.insert("X-Dup", "2");
  req.set(http::field::authorization, "Bearer sk-agent");
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);  // a long stream is read whole
  parser.get().body().reserve(1024);
  http::read(stream, buffer, parser);
  const auto& res = parser.get();
  return {static_cast<int>(res.result_int()), std::string(res[http::field::content_type]),
          res.body()};
}

// The body of a chunked answer.
std::string dechunk(std::string_view raw) {
  std::string out;
  raw.remove_prefix(raw.find("\r\n\r\n") + 4);
  for (;;) {
    const auto eol = raw.find("\r\n");
    if (eol == std::string_view::npos) return out;
    const auto size = std::stoul(std::string(raw.substr(0, eol)), nullptr, 16);
    if (size == 0) return out;
    out.append(raw.substr(eol + 2, size));
    raw.remove_prefix(eol + 2 + size + 2);
  }
}

// A gateway on loopback that sends its answer in the steps the test gives, one connection.
class ScriptedGateway {
 public:
  using Script = std::function<void(tcp::socket&)>;
  explicit ScriptedGateway(Script script)
      : acceptor_(io_, tcp::v4(), vorrel::testing::loopback_listener({.backlog = SOMAXCONN}).fd),
        thread_([this, script = std::move(script)] {
          beast::error_code ec;
          tcp::socket socket(io_);
          acceptor_.accept(socket, ec);
          if (ec) return;
          std::string head;
          asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", ec);
          request_ = head;
          script(socket);
          socket.shutdown(tcp::socket::shutdown_both, ec);
        }) {}
  ~ScriptedGateway() {
    beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  const std::string& request() const { return request_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string request_;
  std::thread thread_;
};

void send(tcp::socket& socket, std::string_view bytes) {
  beast::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nConnection: "
    "close\r\n\r\n";

using vorrel::testing::read_until_seen;

class RelayServerTest : public store::testing::DataRootTest {
 protected:
  void route(const std::string& upstream) {
    write_file(root() / "agent-home" / "config.toml",
               "[model.gw]\nbase_url = \"http://127.0.0.1:1/r/gw/v1\"\napp_upstream_base_url = \"" +
                   upstream +
                   "/api/\"\n[model.loop]\nbase_url = \"http://127.0.0.1:9/r/loop/v1\"\n");
  }
  // Sends a streamed request to the relay at `port`; the socket stays open for reading.
  void open_stream(tcp::socket& socket, std::uint16_t port) {
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string req =
        "POST /r/gw/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    asio::write(socket, asio::buffer(req));
  }
};

TEST_F(RelayServerTest, ForwardsToTheUpstreamAndRefusesOtherHosts) {
  testing::FakeServerOptions options;
  options.routes = {
      {"routes",
       {{{"path", "/api/chat/completions"},
         {"headers", {{"Content-Type", "text/event-stream; charset=utf-8"}}},
         {"body", "data: {\"type\":\"ping\"}\n\ndata: {\"id\":\"1\",\"choices\":[1]}\n\n"}},
        {{"path", "/api/models"}, {"status", 401}, {"json", {{"error", "nope"}}}}}}};
  testing::FakeServer upstream(options);
  route(upstream.base_url());
  auto port = ensure_started();
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(ensure_started().value_or(0), *port);
  const std::string host = "127.0.0.1:" + std::to_string(*port);

  auto streamed = relay_call(*port, "/r/gw/v1/chat/completions?stream=true", host);
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.content_type, "text/event-stream");
  EXPECT_EQ(streamed.body, "data: {\"id\":\"1\",\"choices\":[1]}\n\n");
  auto sent = upstream.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"], "/api/chat/completions?stream=true");
  EXPECT_EQ(sent[0]["headers"]["x-dup"], "2");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer sk-agent");

  auto plain = relay_call(*port, "/r/gw/v1/models", host);
  EXPECT_EQ(plain.status, 401);
  EXPECT_EQ(plain.content_type, "application/json");
  EXPECT_EQ(plain.body, "{\"error\": \"nope\"}");

  const struct {
    std::string target;
    std::string host;
    std::string message;
    std::size_t body = 2;
  } refusals[] = {
      {"/r/gw/v1/models", "evil.example",
       "relay accepts only requests for its own loopback address"},
      {"/x/y", host, "expected /r/{provider}/… got /x/y"},
      {"/r/gw", host, "missing provider id in path"},
      {"/r/none/v1", host, "unknown provider `none` for proxy"},
      {"/r/loop/v1", host, "provider `loop` missing app_upstream_base_url"},
      {"/r/gw/v1/models", host, "read body: length limit exceeded", kMaxBodyBytes + 1},
  };
  for (const auto& c : refusals) {
    auto r = relay_call(*port, c.target, c.host, std::string(c.body, 'x'));
    EXPECT_EQ(r.status, 502) << c.target;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(r.body,
              nlohmann::ordered_json({{"error", {{"message", c.message}, {"type", "proxy_error"}}}})
                  .dump())
        << c.target;
  }
  EXPECT_EQ(upstream.requests().size(), 2u);
}

TEST_F(RelayServerTest, AStreamIsPassedOnRecordByRecordWhileTheGatewayStillSends) {
  std::promise<void> first_seen;
  auto seen = first_seen.get_future().share();
  std::atomic<bool> second_sent{false};
  ScriptedGateway gateway([&, seen](tcp::socket& s) {
    send(s, kStreamHead);
    send(s,
         "data: {\"id\":\"1\",\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
         "data: {\"type\":\"ping\"}\n\n");
    if (seen.wait_for(10s) != std::future_status::ready) return;
    second_sent = true;
    send(s, "data: {\"id\":\"2\",\"choices\":[{\"delta\":{\"content\":\"\xC3");
    std::this_thread::sleep_for(200ms);  // the character arrives in two pieces
    send(s,
         "\xA9\"}}]}\r\n\r\ndata: {\"object\":\"chat.completion.chunk\",\"choices\":[]}\n\n"
         "data: [DONE]\n\n");
  });
  route(gateway.base_url());
  auto port = ensure_started();
  ASSERT_TRUE(port) << port.error();

  asio::io_context io;
  tcp::socket socket(io);
  open_stream(socket, *port);
  std::string bytes;
  const std::string first =
      "data: {\"id\":\"1\",\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
  ASSERT_TRUE(read_until_seen(socket, bytes, first));
  EXPECT_FALSE(second_sent.load()) << "the first record came before the second existed";
  first_seen.set_value();
  ASSERT_TRUE(read_until_seen(socket, bytes, "\r\n0\r\n\r\n"));
  EXPECT_NE(bytes.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_EQ(dechunk(bytes),
            first +
                "data: {\"id\":\"2\",\"choices\":[{\"delta\":{\"content\":\"\xC3\xA9\"}}]}\n\n"
                "data: [DONE]\n\n");
  EXPECT_NE(gateway.request().find("POST /api/chat/completions HTTP/1.1"), std::string::npos);
}

TEST_F(RelayServerTest, AGatewayThatFallsSilentGetsTheIdleErrorEventThenThePartialEvent) {
  std::promise<void> done;
  auto finished = done.get_future().share();
  ScriptedGateway gateway([finished](tcp::socket& s) {
    send(s, kStreamHead);
    send(s, "data: {\"id\":\"1\",\"choices\":[1]}\n\ndata: tail");
    finished.wait_for(10s);
  });
  route(gateway.base_url());
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto port_cell = std::make_shared<std::atomic<std::uint16_t>>(0);
  auto server = core::net::Server::listen_loopback(
      io,
      [port_cell](const core::net::HttpRequest& r) {
        return handle_relay_request(r, port_cell->load(), {.idle = 1s});
      },
      {.max_body = kMaxBodyBytes, .handler_answers_too_large = true});
  ASSERT_TRUE(server) << server.error();
  port_cell->store((*server)->port());

  asio::io_context client;
  tcp::socket socket(client);
  const auto start = std::chrono::steady_clock::now();
  open_stream(socket, (*server)->port());
  std::string bytes;
  EXPECT_TRUE(read_until_seen(socket, bytes, "\r\n0\r\n\r\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(dechunk(bytes), "data: {\"id\":\"1\",\"choices\":[1]}\n\n" +
                                stream_error_event("upstream SSE idle timeout") + "data: tail\n\n");
  done.set_value();
  socket.close();
  std::this_thread::sleep_for(200ms);  // the request's own thread lets go of its answer
  (*server)->stop();
  server->reset();
  guard.reset();
  runner.join();
}

TEST_F(RelayServerTest, AnAgentThatHangsUpDropsTheGatewaysAnswer) {
  std::promise<std::chrono::steady_clock::time_point> dropped;
  ScriptedGateway gateway([&](tcp::socket& s) {
    send(s, kStreamHead);
    for (int i = 0; i < 200; ++i) {  // a record every 50 ms, for ten seconds at most
      beast::error_code ec;
      const std::string record = "data: {\"id\":\"" + std::to_string(i) + "\"}\n\n";
      asio::write(s, asio::buffer(record), ec);
      if (ec) break;
      std::this_thread::sleep_for(50ms);
    }
    dropped.set_value(std::chrono::steady_clock::now());
  });
  route(gateway.base_url());
  auto port = ensure_started();
  ASSERT_TRUE(port) << port.error();
  asio::io_context io;
  tcp::socket socket(io);
  open_stream(socket, *port);
  std::string bytes;
  ASSERT_TRUE(read_until_seen(socket, bytes, "data: {\"id\":\"0\"}\n\n"));
  socket.close();
  const auto hung_up = std::chrono::steady_clock::now();
  auto when = dropped.get_future();
  ASSERT_EQ(when.wait_for(15s), std::future_status::ready);
  EXPECT_LT(when.get() - hung_up, 5s) << "the upstream request ends soon after the agent left";
}

TEST_F(RelayServerTest,
       TheUpstreamGetsNoneOfTheRelaysOwnHeadersAndAnAnswerWithoutTypeKeepsItsBytes) {
  ScriptedGateway gateway([](tcp::socket& s) {
    send(s, "HTTP/1.1 203 Odd\r\nContent-Length: 5\r\nX-Up: 1\r\n\r\n\x01\x02xyz");
  });
  route(gateway.base_url());
  auto port = ensure_started();
  ASSERT_TRUE(port) << port.error();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *port));
  asio::write(socket, asio::buffer("GET /r/gw/v1/models?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(*port) +
                                   "\r\nAccept-Encoding: gzip\r\nConnection: close\r\nX-Agent: "
                                   "a\r\n\r\n"));
  std::string bytes;
  read_until_seen(socket, bytes, "never");  // to the end: the relay closes
  EXPECT_TRUE(bytes.starts_with("HTTP/1.1 203")) << bytes;
  EXPECT_NE(bytes.find("Content-Type: \r\n"), std::string::npos) << "an empty type, as received";
  EXPECT_EQ(bytes.find("X-Up"), std::string::npos) << "no other upstream header";
  EXPECT_TRUE(bytes.ends_with("\r\n\r\n\x01\x02xyz")) << "the body unchanged";
  auto sent = core::text::ascii_lower(gateway.request());
  EXPECT_TRUE(sent.starts_with("get /api/models?x=1 http/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("x-agent: a\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("host: 127.0.0.1:" + std::to_string(*port)), std::string::npos);
  EXPECT_EQ(sent.find("accept-encoding: gzip"), std::string::npos);
  EXPECT_EQ(sent.find("content-length"), std::string::npos) << "an empty body is not sent";
}

// Sends `bytes` of `filler` after `head`, in large writes, as fast as the relay takes them.
void send_long(tcp::socket& socket, std::string_view head, std::string_view filler,
               std::uint64_t bytes) {
  send(socket, head);
  std::string block;
  while (block.size() < 256 * 1024) block += filler;
  beast::error_code ec;
  while (!ec && bytes > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
    asio::write(socket, asio::buffer(block.data(), n), ec);
    bytes -= n;
  }
}

// A gateway whose answer goes on past the client's usual limit: kept whole, it is refused at the
// limit; as an event stream, it reaches the agent whole.
TEST_F(RelayServerTest, AnAnswerKeptWholeStopsAtItsLimitWhileAnEventStreamGoesOn) {
  constexpr std::uint64_t kLong = core::http::kDefaultMaxBody + (4 << 20);
  const std::string event = "data: " + std::string(1000, 'e') + "\n\n";
  {
    ScriptedGateway gateway([&](tcp::socket& s) {
      send_long(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
                "x", kLong);
    });
    route(gateway.base_url());
    auto port = ensure_started();
    ASSERT_TRUE(port) << port.error();
    auto r = relay_call(*port, "/r/gw/v1/models", "127.0.0.1:" + std::to_string(*port));
    EXPECT_EQ(r.status, 502) << r.body.size() << " bytes passed on";
    EXPECT_EQ(
        r.body.substr(0, 200),
        nlohmann::ordered_json({{"error",
                                 {{"message", "upstream body: over the limit of 33554432 bytes"},
                                  {"type", "proxy_error"}}}})
            .dump());
  }
  {
    const std::uint64_t events = kLong / event.size() + 1;
    ScriptedGateway gateway(
        [&](tcp::socket& s) { send_long(s, kStreamHead, event, events * event.size()); });
    route(gateway.base_url());
    auto port = ensure_started();
    ASSERT_TRUE(port) << port.error();
    auto r = relay_call(*port, "/r/gw/v1/chat/completions", "127.0.0.1:" + std::to_string(*port));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), events * event.size()) << "the whole stream, past the limit";
  }
}

// The relay's own-address check judges the authority of an absolute target, not a Host field
// that says otherwise.
TEST_F(RelayServerTest, AnAbsoluteTargetIsForwardedForItsOwnAddressOnly) {
  testing::FakeServerOptions options;
  options.routes = {{"routes", {{{"path", "/api/models"}, {"json", nlohmann::json::array()}}}}};
  testing::FakeServer upstream(options);
  route(upstream.base_url());
  auto port = ensure_started();
  ASSERT_TRUE(port) << port.error();
  const std::string own = "127.0.0.1:" + std::to_string(*port);
  auto refused = relay_call(*port, "http://attacker.example/r/gw/v1/models", own);
  EXPECT_EQ(refused.status, 502);
  EXPECT_NE(refused.body.find("relay accepts only requests for its own loopback address"),
            std::string::npos)
      << refused.body;
  auto r = relay_call(*port, "http://" + own + "/r/gw/v1/models?x=1", "attacker.example");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "[]");
  const auto sent = upstream.requests();
  ASSERT_EQ(sent.size(), 1u) << "only the request for the relay's own address went on";
  EXPECT_EQ(sent[0]["target"], "/api/models?x=1");
}

}  // namespace
}  // namespace vorrel::relay_stream_proxy
