#include "remote_im/channels/feishu.hpp"

#include <gtest/gtest.h>

#include "remote_im/bridge.hpp"

namespace vorrel::remote_im::channels::feishu {
namespace {

using core::json::Json;

ChannelInstance instance() {
  ChannelInstance i;
  i.id = "fs1";
  i.channel = "feishu";
  return i;
}

Json chat_payload(const std::string& text, const std::string& chat_type, Json mentions) {
  Json message = {{"message_type", "text"},
                  {"content", Json{{"text", text}}.dump()},
                  {"chat_id", "oc_1"},
                  {"message_id", "om_1"},
                  {"chat_type", chat_type}};
  if (!mentions.is_null()) message["mentions"] = mentions;
  Json payload = Json::object();
  payload["header"]["event_type"] = "im.message.receive_v1";
  payload["event"]["sender"]["sender_id"]["open_id"] = "ou_u";
  payload["event"]["message"] = message;
  return payload;
}

TEST(FeishuEventTest, CardPressBecomesACardActionText) {
  Json payload = {{"header", {{"event_type", "card.action.trigger"}}},
                  {"event",
                   {{"action", {{"value", {{"kind", "project"}, {"id", "p1"}}}}},
                    {"operator", {{"open_id", "ou_op"}}},
                    {"context", {{"open_chat_id", "oc_9"}}}}}};
  auto m = card_action_message(instance(), payload);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, R"(__card_action__:{"id":"p1","kind":"project"})");
  EXPECT_EQ(m->chat_id, "oc_9");
  EXPECT_EQ(m->sender_id, "ou_op");
  EXPECT_EQ(m->chat_type, "p2p");
  EXPECT_TRUE(m->mentioned);

  struct Case {
    Json payload;
    std::optional<std::string> text, chat, sender;
  };
  const Case cases[] = {
      {{{"action", {{"value", "project:p1"}}}}, "__card_action__:project:p1", "card", ""},
      {{{"event", {{"action", {{"value", nullptr}}}}}}, std::nullopt, {}, {}},
      {{{"event", {{"action", {{"value", ""}}}}}}, std::nullopt, {}, {}},
      // A number under open_id gives an empty sender although user_id is text.
      {{{"event",
         {{"action", {{"value", "v"}}}, {"operator", {{"open_id", 5}, {"user_id", "u"}}}}}},
       "__card_action__:v",
       "card",
       ""},
      {{{"event", {{"action", {{"value", "v"}}}, {"operator", {{"user_id", "u7"}}}}}},
       "__card_action__:v",
       "u7",
       "u7"},
  };
  for (const auto& c : cases) {
    auto got = card_action_message(instance(), c.payload);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.payload.dump();
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text);
    EXPECT_EQ(got->chat_id, *c.chat);
    EXPECT_EQ(got->sender_id, *c.sender);
  }
}

TEST(FeishuEventTest, ChatTextLosesMentionsAndKeepsInnerBlanks) {
  auto m = chat_message(instance(), chat_payload("@_user_1 hello  world ", "group",
                                                 Json::array({{{"key", "@_user_1"}}})));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "hello  world");
  EXPECT_EQ(m->chat_type, "group");
  EXPECT_TRUE(m->mentioned);
  EXPECT_EQ(m->sender_id, "ou_u");
  EXPECT_EQ(m->message_id, "om_1");

  struct Case {
    std::string text, chat_type;
    Json mentions;
    std::optional<std::string> result;
    bool mentioned;
  };
  const Case cases[] = {
      {"@_user_1 hello", "group", nullptr, "hello", false},
      {"mail name@place now", "p2p", nullptr, "mail name now", true},
      {"hi", "public", Json::array({{{"name", "my 机器人"}}}), "hi", true},
      {"hi", "group", Json::array({{{"id", {{"open_id", "ou_b"}}}}}), "hi", true},
      {"hi", "group", Json::array({{{"id", {{"open_id", "on_b"}}}}}), "hi", false},
      {"hi", "", nullptr, "hi", true},
      {"  @a @b ", "p2p", nullptr, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto got = chat_message(instance(), chat_payload(c.text, c.chat_type, c.mentions));
    ASSERT_EQ(got.has_value(), c.result.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.result);
    EXPECT_EQ(got->mentioned, c.mentioned) << c.text;
  }
}

TEST(FeishuEventTest, MessageTextNamesAttachments) {
  struct Case {
    std::string type;
    Json content;
    std::string text;
  };
  const Case cases[] = {
      {"image", {{"image_key", "K"}}, "请查看附件 [image:K]"},
      {"file", {{"text", "see"}, {"file_key", "F"}}, "see\n[file:F]"},
      {"text", {{"text", "hi"}, {"image_key", "K"}}, "hi"},
      {"post", {{"title", "T"}, {"content", Json::array()}}, "T"},
      {"post", {{"title", ""}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(message_text(c.type, c.content), c.text) << c.type;

  // Content that is not JSON, a payload read through "data", and one whose root is the event.
  Json broken = chat_payload("x", "p2p", nullptr);
  broken["event"]["message"]["content"] = "{not json";
  EXPECT_FALSE(chat_message(instance(), broken));
  Json through_data = {{"data", {{"event", chat_payload("via data", "p2p", nullptr)["event"]}}}};
  EXPECT_EQ(chat_message(instance(), through_data)->text, "via data");
  EXPECT_EQ(chat_message(instance(), chat_payload("root", "p2p", nullptr)["event"])->text, "root");
}

TEST(FeishuEventTest, DeliverQueuesOneRecordAndSurvivesAClosedQueue) {
  InboundQueue queue(4);
  const std::string payload = chat_payload("hello", "p2p", nullptr).dump();
  deliver_event(instance(), payload, queue);
  deliver_event(instance(), payload, queue);
  deliver_event(instance(), "not json", queue);
  EXPECT_EQ(queue.pop()->text, "hello");
  EXPECT_EQ(queue.pop()->text, "hello");
  queue.close();
  EXPECT_FALSE(queue.pop());
  deliver_event(instance(), payload, queue);  // logged and dropped
}

TEST(FeishuEventTest, AckBodyIsAToastForCardPresses) {
  EXPECT_EQ(ack_body(R"({"header":{"event_type":"card.action.trigger"}})"),
            R"({"toast":{"content":"已收到","type":"info"}})");
  EXPECT_EQ(ack_body(R"({"action":{"value":"x"}})"), R"({"code":200})");
  EXPECT_EQ(ack_body(std::nullopt), R"({"code":200})");
}

TEST(FeishuLongConnectionTest, PartsJoinInIndexOrderWithinBounds) {
  PendingParts parts;
  EXPECT_FALSE(parts.add("m", 3, 2, "c"));
  EXPECT_FALSE(parts.add("m", 3, 0, "x"));
  EXPECT_FALSE(parts.add("m", 3, 0, "a"));  // a repeated part replaces the earlier copy
  EXPECT_FALSE(parts.add("m", 3, 3, "dropped"));
  EXPECT_EQ(parts.add("m", 3, 1, "b"), "abc");
  EXPECT_EQ(parts.pending(), 0u);
  EXPECT_EQ(parts.add("single", 1, 0, "whole"), "whole");

  // A declared count above the ceiling keeps nothing.
  EXPECT_FALSE(parts.add("huge", PendingParts::kMaxParts + 1, 0, "a"));
  EXPECT_EQ(parts.pending(), 0u);
  // The oldest incomplete message goes first.
  for (std::size_t i = 0; i <= PendingParts::kMaxPending; ++i)
    parts.add("p" + std::to_string(i), 2, 0, "a");
  EXPECT_EQ(parts.pending(), PendingParts::kMaxPending);
  EXPECT_FALSE(parts.add("p0", 2, 1, "b"));  // p0 was dropped: this starts it again (p1 goes)
  EXPECT_FALSE(parts.add("p1", 2, 1, "b"));
  EXPECT_EQ(parts.add("p3", 2, 1, "b"), "ab");
  // A joined payload over 8 MiB is dropped.
  EXPECT_FALSE(parts.add("big", 2, 0, std::string(PendingParts::kMaxJoined, 'x')));
  EXPECT_FALSE(parts.add("big", 2, 1, "y"));
}

TEST(FeishuLongConnectionTest, HostAndServiceId) {
  struct HostCase {
    std::string channel;
    Json options;
    std::string host;
  };
  const HostCase hosts[] = {
      {"feishu", {{"domain", " https://https://open.example.cn "}}, "open.example.cn"},
      {"feishu", {{"domain", "   "}}, "open.feishu.cn"},
      {"feishu", {{"domain", 5}}, "open.feishu.cn"},
      {"lark", Json::object(), "open.larksuite.com"},
      {"lark", {{"domain", "https://"}}, ""},
  };
  for (const auto& c : hosts) EXPECT_EQ(api_base(c.channel, c.options), c.host) << c.options;

  struct IdCase {
    std::string url;
    std::optional<std::int32_t> id;
  };
  const IdCase ids[] = {
      {"wss://h/ws?device_id=1&service_id=42", 42},
      {"wss://h/ws", std::nullopt},
      {"wss://h/ws?service_id=", std::nullopt},
      {"wss://h/ws?service_id=1=2", std::nullopt},
      {"wss://h/ws?service_id=2147483648", std::nullopt},
      {"wss://h/ws?service_id=-7&service_id=3", -7},
  };
  for (const auto& c : ids) EXPECT_EQ(service_id_from_url(c.url), c.id) << c.url;
}

TEST(FeishuLongConnectionTest, EndpointResponses) {
  struct Case {
    const char* response;
    std::optional<std::string> url;  // nothing: `error` is expected
    std::string error;
    std::int32_t service = 0;
    std::chrono::milliseconds interval{120'000};
  };
  const Case cases[] = {
      {R"({"code":5,"msg":"bad app"})", {}, "feishu endpoint code=5: bad app"},
      {R"({"msg":7})", {}, "feishu endpoint code=-1: endpoint error"},
      {R"({"code":18446744073709551615,"msg":"x"})", {}, "feishu endpoint code=-1: x"},
      {R"({"code":0,"data":{"URL":5,"url":"wss://h/ws"}})", {}, "missing WS URL"},
      {R"({"code":0})", {}, "missing WS URL"},
      {R"({"code":0,"data":{"URL":"wss://h/ws?device_id=1&service_id=42",
           "ClientConfig":{"PingInterval":5}}})",
       "wss://h/ws?device_id=1&service_id=42", "", 42, std::chrono::seconds(5)},
      {R"({"code":0,"data":{"url":"wss://h/ws","client_config":{"ping_interval":300}}})",
       "wss://h/ws", "", 0, std::chrono::seconds(300)},
      {R"({"code":0,"data":{"url":"wss://h/ws","ClientConfig":{"PingInterval":-1},
           "client_config":{"ping_interval":30}}})",
       "wss://h/ws", ""},
      {R"({"code":0,"data":{"url":"wss://h/ws","ClientConfig":{"PingInterval":2.5}}})",
       "wss://h/ws", ""},
  };
  for (const auto& c : cases) {
    auto endpoint = read_endpoint(Json::parse(c.response));
    if (!c.url) {
      EXPECT_EQ(endpoint.error(), c.error) << c.response;
      continue;
    }
    ASSERT_TRUE(endpoint) << c.response << ": " << endpoint.error();
    EXPECT_EQ(endpoint->url, *c.url);
    EXPECT_EQ(endpoint->service_id, c.service) << c.response;
    EXPECT_EQ(endpoint->ping_interval, c.interval) << c.response;
  }
  EXPECT_EQ(ping_period(std::chrono::seconds(5)), std::chrono::seconds(10));
  EXPECT_EQ(ping_period(std::chrono::seconds(300)), std::chrono::seconds(300));
}

pb_frame::PbFrame event_part(std::size_t seq, std::string payload,
                             std::optional<std::string> message_id = "m1") {
  pb_frame::PbFrame frame;
  frame.seq_id = 10 + seq;
  frame.log_id = 20 + seq;
  frame.service = 7;
  frame.method = 1;
  frame.headers = {{"type", "event"}, {"sum", "+3"}, {"seq", std::to_string(seq)}};
  if (message_id) frame.headers.push_back({"message_id", *message_id});
  frame.payload = std::move(payload);
  return frame;
}

TEST(FeishuLongConnectionTest, EventPartsAreEachAckedAndDeliveredOnceJoined) {
  PendingParts pending;
  const std::string whole = chat_payload("hello", "p2p", nullptr).dump();
  const std::string parts[] = {whole.substr(0, 5), whole.substr(5, 9), whole.substr(14)};
  int acks = 0;
  std::vector<std::string> delivered;
  for (std::size_t seq : {2u, 0u, 1u}) {
    const auto frame = event_part(seq, parts[seq]);
    auto outcome = handle_frame(frame, 42, pending);
    ASSERT_TRUE(outcome.ack);
    ++acks;
    auto ack = pb_frame::decode_frame(*outcome.ack);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->seq_id, frame.seq_id);
    EXPECT_EQ(ack->log_id, frame.log_id);
    EXPECT_EQ(ack->service, 42);  // the connection's, not the frame's
    EXPECT_EQ(ack->method, 1);
    auto expected_headers = frame.headers;
    expected_headers.push_back({"biz_rt", "1"});
    EXPECT_EQ(ack->headers, expected_headers);
    EXPECT_EQ(ack->payload, R"({"code":200})");
    if (outcome.payload) delivered.push_back(*outcome.payload);
  }
  EXPECT_EQ(acks, 3);
  EXPECT_EQ(delivered, std::vector<std::string>{whole});

  // A card press in one frame is answered with the toast.
  pb_frame::PbFrame card = event_part(0, R"({"header":{"event_type":"card.action.trigger"}})");
  card.headers = {{"type", "event"}};
  auto pressed = handle_frame(card, 42, pending);
  EXPECT_EQ(pb_frame::decode_frame(*pressed.ack)->payload,
            R"({"toast":{"content":"已收到","type":"info"}})");

  // Parts without a message id never join; other frames get no answer at all.
  EXPECT_FALSE(handle_frame(event_part(0, "a", std::nullopt), 42, pending).payload);
  EXPECT_FALSE(handle_frame(event_part(1, "b", std::nullopt), 42, pending).payload);
  pb_frame::PbFrame other = event_part(0, "x");
  other.headers = {{"type", "card"}};
  pb_frame::PbFrame control = other;
  control.method = 0;
  control.headers = {{"type", "pong"}};
  for (const auto& frame : {other, control}) {
    auto outcome = handle_frame(frame, 42, pending);
    EXPECT_FALSE(outcome.ack);
    EXPECT_FALSE(outcome.payload);
  }
}

TEST(FeishuOutboundTest, RenderChoosesTextCardOrPost) {
  EXPECT_EQ(render_reply("hello").msg_type, "text");
  EXPECT_EQ(render_reply("hello").content, R"({"text":"hello"})");
  EXPECT_EQ(render_reply("a **bold** word").msg_type, "interactive");
  EXPECT_EQ(render_reply("> quoted").msg_type, "interactive");

  auto card = render_reply("# T\nbody\n### keep\n## Sub\n");
  ASSERT_EQ(card.msg_type, "interactive");
  EXPECT_EQ(Json::parse(card.content)["body"]["elements"][0]["content"],
            "#### T\nbody\n### keep\n#### Sub");

  auto tables = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "| a | b |\n|---|---|\n\n";
    return text;
  };
  auto post = render_reply(tables(6));
  ASSERT_EQ(post.msg_type, "post");
  EXPECT_EQ(Json::parse(post.content)["zh_cn"]["content"][0][0]["text"], tables(6));
  EXPECT_EQ(render_reply(tables(5)).msg_type, "interactive");
  // A row that begins with "|" but does not end with it splits a table in two.
  std::string split;
  for (int i = 0; i < 3; ++i) split += "| a |\n| b\n| c |\n\n";
  EXPECT_EQ(render_reply(split).msg_type, "post");
}

TEST(FeishuOutboundTest, ReceiveIdType) {
  for (auto [id, type] :
       std::initializer_list<std::pair<const char*, const char*>>{{"ou_1", "open_id"},
                                                                  {"on_1", "open_id"},
                                                                  {"cli_1", "app_id"},
                                                                  {"oc_1", "chat_id"},
                                                                  {"ab", "chat_id"}})
    EXPECT_EQ(receive_id_type(id), type) << id;
}

}  // namespace
}  // namespace vorrel::remote_im::channels::feishu

#include "remote_im/channels/imfake.hpp"

namespace vorrel::remote_im::channels::feishu {
namespace {

class FeishuSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VORREL_REMOTE_IM_BASE_FEISHU_OPEN", fake_.base_url());
    env_.set("VORREL_REMOTE_IM_CA_FILE", fake_.ca_path().string());
    instance_.channel = "feishu";
    instance_.secrets = {{"app_id", "cli_a"}, {"app_secret", "s"}, {"_instance_id", "fs1"}};
  }
  std::vector<Json> message_requests() {
    std::vector<Json> out;
    for (auto& r : fake_.records("http"))
      if (r.value("path", "").starts_with("/open-apis/im/v1/messages")) out.push_back(r);
    return out;
  }
  remote_im::testing::ImFake fake_{{{"feishu"}}};
  vorrel::testing::ScopedEnv env_;
  OutboundInstance instance_;
};

TEST_F(FeishuSendTest, PlainTextIsCreatedInTheChat) {
  ASSERT_TRUE(send_message(instance_, "oc_1", "pong", std::nullopt));
  auto sent = message_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["query"]["receive_id_type"], "chat_id");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer t-1");
  auto body = Json::parse(sent[0]["body"].get<std::string>());
  EXPECT_EQ(body["msg_type"], "text");
  EXPECT_EQ(body["content"], R"({"text":"pong"})");
  EXPECT_EQ(body["receive_id"], "oc_1");
}

TEST_F(FeishuSendTest, RefusedCardGoesAgainAsTextWithAFreshToken) {
  fake_.respond({{"method", "POST"},
                 {"path", "/open-apis/im/v1/messages/om_1/reply"},
                 {"status", 400},
                 {"json", {{"code", 1}}}});
  fake_.respond({{"method", "POST"},
                 {"path", "/open-apis/im/v1/messages"},
                 {"times", 1},
                 {"status", 400},
                 {"json", {{"code", 230099}}}});
  ASSERT_TRUE(send_message(instance_, "oc_1", "**bold**", std::string("om_1")));
  auto sent = message_requests();
  ASSERT_EQ(sent.size(), 4u);  // card reply, card create, text reply, text create
  EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>())["msg_type"], "interactive");
  EXPECT_EQ(Json::parse(sent[3]["body"].get<std::string>())["msg_type"], "text");
  EXPECT_EQ(sent[3]["headers"]["authorization"], "Bearer t-2");

  fake_.reset();
  fake_.respond({{"method", "POST"},
                 {"path", "/open-apis/im/v1/messages"},
                 {"status", 400},
                 {"body", "nope"}});
  EXPECT_EQ(send_message(instance_, "oc_1", "**bold**", std::nullopt).error(),
            "feishu plain send: nope");
  EXPECT_EQ(send_message(instance_, "oc_1", "plain", std::nullopt).error(),
            "feishu send HTTP 400 Bad Request: nope");
}

TEST_F(FeishuSendTest, TokenFailures) {
  fake_.respond({{"path", "/open-apis/auth/v3/tenant_access_token/internal"},
                 {"times", 1},
                 {"status", 400},
                 {"json", {{"code", 0}, {"tenant_access_token", "still"}}}});
  EXPECT_EQ(tenant_access_token("feishu", instance_.secrets, Json::object()), "still");
  fake_.respond({{"path", "/open-apis/auth/v3/tenant_access_token/internal"},
                 {"times", 1},
                 {"json", {{"code", 10003}, {"msg", "bad app"}}}});
  EXPECT_EQ(tenant_access_token("feishu", instance_.secrets, Json::object()).error(),
            "token: bad app");
  EXPECT_EQ(tenant_access_token("feishu", {{"app_id", "a"}, {"app_secret", "  "}}, Json::object())
                .error(),
            "missing app_secret");
  EXPECT_TRUE(message_requests().empty());
}

}  // namespace
}  // namespace vorrel::remote_im::channels::feishu

#include <thread>

#include "core/clock.hpp"
#include "remote_im/channels/gateway_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::channels::feishu {
namespace {

// The long connection against the fake platform, on a manual clock.
class FeishuConnectorTest : public remote_im::testing::GatewayTest {
 protected:
  void SetUp() override { previous_ = core::set_clock(clock_); }
  void TearDown() override {
    GatewayTest::TearDown();
    core::set_clock(previous_);
  }
  void start_feishu(Json config = Json::object()) {
    auto& f = fake({"feishu"}, {{"feishu", std::move(config)}});
    env_.set("VORREL_REMOTE_IM_BASE_FEISHU_OPEN", f.base_url());
    start(instance("fs1", "feishu", {{"app_id", "cli_a"}, {"app_secret", "sec"}}), run_ws);
  }
  // The frames the connector sent that hold `contains`, waiting for `count` of them.
  std::vector<Json> frames(std::size_t count, const std::string& contains,
                           std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return fake_->records("feishu-frame", count, wait, contains);
  }
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<const core::Clock> previous_;
};

TEST_F(FeishuConnectorTest, PingsAckedPartsAndOneDelivery) {
  start_feishu({{"pingInterval", 5}});
  auto endpoint = fake_->requests("/callback/ws/endpoint", 1, std::chrono::seconds(20));
  ASSERT_EQ(endpoint.size(), 1u);
  EXPECT_EQ(endpoint[0]["body"], R"({"AppID":"cli_a","AppSecret":"sec"})");
  EXPECT_EQ(endpoint[0]["headers"]["locale"], "zh");
  auto pings = frames(1, "\"ping\"");
  ASSERT_EQ(pings.size(), 1u);  // at once after the handshake
  EXPECT_EQ(pings[0]["frame"], Json::parse(R"({"seq_id":0,"log_id":0,"service":42,"method":0,
                                              "headers":[["type","ping"]]})"));
  // 5 s in the settings is raised to a 10 s period.
  clock_->advance(std::chrono::seconds(9));
  EXPECT_EQ(frames(2, "\"ping\"", std::chrono::milliseconds(400)).size(), 1u);
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(frames(2, "\"ping\"").size(), 2u);

  auto pushed = fake_->event({{"kind", "feishu"},
                              {"text", "@_user_1 hello  world "},
                              {"chat_id", "oc_1"},
                              {"parts", 3},
                              {"order", {2, 0, 1}}});
  EXPECT_EQ(pushed["frames"], 3);
  auto acks = frames(3, "biz_rt");
  ASSERT_EQ(acks.size(), 3u);
  for (const auto& ack : acks) {
    const auto& headers = ack["frame"]["headers"];
    EXPECT_EQ(headers.back(), Json::parse(R"(["biz_rt","1"])"));
    EXPECT_EQ(headers[0], Json::parse(R"(["type","event"])"));
    EXPECT_EQ(ack["frame"]["payload"], R"({"code":200})");
    EXPECT_EQ(ack["frame"]["service"], 42);
  }
  auto message = next_message(std::chrono::seconds(10));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "hello  world");
  EXPECT_EQ(message->chat_id, "oc_1");
  EXPECT_EQ(message->channel, "feishu");
  EXPECT_FALSE(next_message(std::chrono::milliseconds(300)));  // delivered once

  // The platform's WebSocket ping gets a pong with its bytes.
  fake_->push({{"ping", "ab"}});
  auto pongs = fake_->records("ws-in", 1, std::chrono::seconds(10), R"("opcode": 10)");
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0]["text"], "ab");
  EXPECT_TRUE(stop());
}

TEST_F(FeishuConnectorTest, RefusedEndpointIsRetriedOnTheScheduleUntilTheStop) {
  auto& f = fake({"feishu"});
  f.respond({{"path", "/callback/ws/endpoint"}, {"json", {{"code", 5}, {"msg", "bad app"}}}});
  env_.set("VORREL_REMOTE_IM_BASE_FEISHU_OPEN", f.base_url());
  logging::Capture logs;
  env_.set("VORREL_REMOTE_IM_BASE_LARK_OPEN", f.base_url());
  start(instance("fs1", "lark", {{"app_id", "cli_a"}, {"app_secret", "sec"}}), run_ws);
  const std::string failure = "feishu ws error: feishu endpoint code=5: bad app";
  // The clock moves only once the connector logged the failure and went into its wait.
  auto logged = [&](std::size_t n) {
    (void)vorrel::testing::eventually([&] { return logs.count(failure) >= n; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return logs.count(failure);
  };
  std::size_t seen = 1;
  ASSERT_EQ(logged(seen), seen);
  for (int wait : {2, 4, 8}) {
    clock_->advance(std::chrono::seconds(wait - 1));
    EXPECT_EQ(f.requests("/callback/ws/endpoint", seen + 1, std::chrono::milliseconds(300)).size(),
              seen)
        << "before " << wait << " s";
    clock_->advance(std::chrono::seconds(1));
    ++seen;
    ASSERT_EQ(logged(seen), seen) << "after " << wait << " s";
  }
  EXPECT_EQ(f.requests("/callback/ws/endpoint").size(), seen);
  EXPECT_TRUE(stop());  // a stop during the wait is no failure

  ConnectorRun blank{instance("fs1", "feishu", {{"app_id", "a"}, {"app_secret", "   "}}), "feishu",
                     nullptr, std::make_shared<ShutdownSignal>()};
  EXPECT_EQ(run_ws(blank).error(), "missing app_secret");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::feishu
