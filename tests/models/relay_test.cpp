// The relay: its stream cleaning, its refusals, and one request forwarded to a fake gateway.
#include "models/relay.hpp"

#include <gtest/gtest.h>

#include "models/relay_filter.hpp"
#include "store/store_fixture.hpp"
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

class RelayServerTest : public store::testing::DataRootTest {};

TEST_F(RelayServerTest, ForwardsToTheUpstreamAndRefusesOtherHosts) {
  testing::FakeServerOptions options;
  options.routes = {
      {"routes",
       {{{"path", "/api/chat/completions"},
         {"headers", {{"Content-Type", "text/event-stream; charset=utf-8"}}},
         {"body", "data: {\"type\":\"ping\"}\n\ndata: {\"id\":\"1\",\"choices\":[1]}\n\n"}},
        {{"path", "/api/models"}, {"status", 401}, {"json", {{"error", "nope"}}}}}}};
  testing::FakeServer upstream(options);
  write_file(root() / "agent-home" / "config.toml",
             "[model.gw]\nbase_url = \"http://127.0.0.1:1/r/gw/v1\"\napp_upstream_base_url = \"" +
                 upstream.base_url() +
                 "/api/\"\n[model.loop]\nbase_url = \"http://127.0.0.1:9/r/loop/v1\"\n");
  auto port = ensure_started();
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(ensure_started().value_or(0), *port);
  const std::string host = "127.0.0.1:" + std::to_string(*port);
  auto req = [&](std::string target, std::string h) {
    core::net::HttpRequest r{.method = "POST",
                             .target = std::move(target),
                             .headers = {{"Host", std::move(h)},
                                         {"X-Dup", "1"},
                                         {"X-Dup", "2"},
                                         {"Authorization", "Bearer sk-agent"}},
                             .body = "{}"};
    return handle_relay_request(r, *port);
  };
  auto streamed = req("/r/gw/v1/chat/completions?stream=true", host);
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.body, "data: {\"id\":\"1\",\"choices\":[1]}\n\n");
  auto sent = upstream.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"], "/api/chat/completions?stream=true");
  EXPECT_EQ(sent[0]["headers"]["x-dup"], "2");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer sk-agent");

  auto plain = req("/r/gw/v1/models", host);
  EXPECT_EQ(plain.status, 401);
  EXPECT_EQ(plain.body, "{\"error\": \"nope\"}");

  const struct {
    std::string target;
    std::string host;
    std::string message;
  } refusals[] = {
      {"/r/gw/v1/models", "evil.example",
       "relay accepts only requests for its own loopback address"},
      {"/x/y", host, "expected /r/{provider}/… got /x/y"},
      {"/r/gw", host, "missing provider id in path"},
      {"/r/none/v1", host, "unknown provider `none` for proxy"},
      {"/r/loop/v1", host, "provider `loop` missing app_upstream_base_url"},
  };
  for (const auto& c : refusals) {
    auto r = req(c.target, c.host);
    EXPECT_EQ(r.status, 502) << c.target;
    EXPECT_EQ(r.body,
              nlohmann::ordered_json({{"error", {{"message", c.message}, {"type", "proxy_error"}}}})
                  .dump())
        << c.target;
  }
  EXPECT_EQ(upstream.requests().size(), 2u);
}

}  // namespace
}  // namespace vorrel::relay_stream_proxy
