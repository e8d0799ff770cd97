// Weibo: frames into records, the socket connector against the fake's WebSocket side, and the
// direct-message sender's form.
#include "remote_im/channels/weibo.hpp"

#include "core/logging.hpp"
#include "remote_im/channels/channel_fixture.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using namespace std::chrono_literals;
namespace weibo = channels::weibo;

TEST(WeiboFrames, TextAndSenderComeFromTheTopOrFromData) {
  channels::ConnectorRun run;
  run.instance.id = "wb-1";
  run.instance.channel = "weibo";
  struct Case {
    const char* frame;
    std::optional<std::string> text;
    std::string sender;
    std::string id;
  };
  const std::vector<Case> cases = {
      {R"({"text":"hi","sender_id":123,"id":9})", "hi", "123", "9"},
      {R"({"data":{"text":"deep","sender_id":"u7"}})", "deep", "u7", ""},
      {R"({"text":5,"data":{"text":"hidden"}})", std::nullopt, "", ""},
      {R"({"text":""})", std::nullopt, "", ""},
      {R"({"text":"no sender"})", "no sender", "", ""},
      {"not json", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const auto record = weibo::frame_record(run, c.frame);
    ASSERT_EQ(record.has_value(), c.text.has_value());
    if (!record) continue;
    EXPECT_EQ(record->text, *c.text);
    EXPECT_EQ(record->sender_id, c.sender);
    EXPECT_EQ(record->chat_id, c.sender);
    EXPECT_EQ(record->message_id, c.id);
    EXPECT_EQ(record->chat_type, "p2p");
    EXPECT_TRUE(record->mentioned);
  }
  EXPECT_EQ(weibo::socket_url("wss://h/chat", "t"), "wss://h/chat?access_token=t");
  EXPECT_EQ(weibo::socket_url("wss://h/chat?v=2", "t"), "wss://h/chat?v=2&access_token=t");
}

class WeiboTest : public ChannelTest {};

TEST_F(WeiboTest, TheSocketDeliversMessagesAndReconnectsAfterAClose) {
  auto& f = start_fake({"weibo"}, {"WEIBO_WS"}, {{"weibo", {{"token", "wb-token-1"}}}});
  run_connector(weibo::run_ws, make_instance("wb-1", "weibo", {{"token", "wb-token-1"}}));
  const auto sockets = f.sockets(1, 10s);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0]["target"], "/chat?access_token=wb-token-1");
  f.push({{"json", {{"text", "hello"}, {"sender_id", 42}, {"id", 1}}}});
  f.push({{"ping", "p"}});
  auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "hello");
  EXPECT_EQ(got[0].chat_id, "42");
  EXPECT_EQ(f.records("ws-in", 1, 3s, "\"opcode\": 10").size(), 1u) << "the ping is answered";

  // The server closes; the connector comes back after its 2 s delay.
  f.push({{"close", 1000}});
  EXPECT_EQ(f.records("ws-open", 2, 6s).size(), 2u);
  // A message over 8 MiB is a read error: logged, and the connector comes back (after 4 s).
  logging::Capture logs;
  f.push({{"bigText", 9 * 1024 * 1024}});
  EXPECT_EQ(f.records("ws-open", 3, 10s).size(), 3u);
  bool logged = false;
  for (const auto& r : logs.records())
    logged = logged ||
             (r.message.starts_with("weibo: ") && r.message.find("8 MiB") != std::string::npos);
  EXPECT_TRUE(logged);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_connector(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(WeiboTest, TheSenderPostsAFormWithTheAccessToken) {
  auto& f = start_fake({"weibo"}, {"WEIBO"}, {{"weibo", {{"token", "good"}}}});
  const auto sender = weibo::sender();
  ASSERT_TRUE(
      sender.send_text({"weibo", Json::object(), {{"token", "good"}}}, {"u 1", "a&b=c", {}, {}}));
  const auto sent = f.requests("/2/direct_messages/new.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["form"], (Json{{"access_token", "good"}, {"uid", "u 1"}, {"text", "a&b=c"}}));
  const auto refused = sender.send_text(
      {"weibo", Json::object(), {{"access_token", "bad"}, {"token", "good"}}}, {"u1", "x", {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "weibo send: 401 Unauthorized");
}

}  // namespace
}  // namespace vorrel::remote_im::testing
