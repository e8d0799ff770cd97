/*
 * Follows DingTalk traffic from a stream frame to a reply. read_frame turns a frame into an
 * acknowledgement, an inbound message or neither, and also hands out the session webhook that came
 * with a message. That webhook is stored per instance and conversation in a file under
 * VORREL_APP_HOME, where send_reply and send_card look it up, so a test has to record one before
 * it sends to it. The last test runs the entire path through run_stream against a fake server.
 */
#include "remote_im/channels/dingtalk.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/standin_env.hpp"

namespace vorrel::remote_im::channels::dingtalk {
namespace {

using core::json::Json;

ChannelInstance instance() {
  ChannelInstance i;
  i.id = "dt1";
  i.channel = "dingtalk";
  return i;
}

TEST(DingtalkStreamTest, SocketUrlCarriesTheTicket) {
  EXPECT_EQ(socket_url("wss://h/connect", "t"), "wss://h/connect?ticket=t");
  // An address that already has a query gets the ticket appended with an ampersand; an empty or
  // null ticket leaves the address as it was.
  EXPECT_EQ(socket_url("wss://h/connect?x=1", "t"), "wss://h/connect?x=1&ticket=t");
  EXPECT_EQ(socket_url("wss://h/connect", ""), "wss://h/connect");
  EXPECT_EQ(socket_url("wss://h/connect", nullptr), "wss://h/connect");
}

TEST(DingtalkStreamTest, SystemAndPingFramesAreAnsweredWithTheirHeaders) {
  auto system = read_frame(instance(), R"({"type":"SYSTEM","headers":{"topic":"disconnect"}})");
  EXPECT_EQ(Json::parse(*system.system_reply),
            Json::parse(R"({"code":200,"headers":{"topic":"disconnect"}})"));
  // The topic decides here, not the type: a CALLBACK frame with the topic ping is answered like a
  // system frame and yields no message. The extra header x has to come back as well, so the
  // headers are echoed whole.
  auto ping = read_frame(instance(), R"({"type":"CALLBACK","headers":{"topic":"ping","x":1}})");
  EXPECT_EQ(Json::parse(*ping.system_reply)["headers"]["x"], 1);
  EXPECT_FALSE(ping.message);
  auto garbage = read_frame(instance(), "not json");
  EXPECT_FALSE(garbage.system_reply);
  EXPECT_FALSE(garbage.message);
}

TEST(DingtalkStreamTest, RobotMessagesAndCardPresses) {
  Json data = {{"text", {{"content", "  hi "}}},
               {"conversationId", "c1"},
               {"conversationType", "2"},
               {"senderStaffId", "u1"},
               {"msgId", "m1"},
               {"sessionWebhook", "https://oapi.dingtalk.com/robot/sendBySession?s=1"}};
  // The payload is JSON text inside the frame's JSON, hence the inner dump; the cases further down
  // pass it as a plain object, and both forms are read.
  auto reading = read_frame(instance(), Json{{"data", data.dump()}}.dump());
  ASSERT_TRUE(reading.message);
  const auto& m = *reading.message;
  EXPECT_EQ(m.text, "hi");
  EXPECT_EQ(m.chat_id, "c1");
  EXPECT_EQ(m.chat_type, "group");
  EXPECT_EQ(m.sender_id, "u1");
  EXPECT_EQ(m.message_id, "m1");
  // Nothing in the payload speaks of a mention; a robot message in this group counts as one all
  // the same.
  EXPECT_TRUE(m.mentioned);
  EXPECT_EQ(reading.session_webhook, "https://oapi.dingtalk.com/robot/sendBySession?s=1");

  struct Case {
    Json message;
    std::optional<std::string> text;
    std::string chat, chat_type;
  };
  // Only the string "2" marks a group: the number 2 and "22" both fall back to p2p, and a numeric
  // conversationId gives an empty chat id. A picture code is appended to the text, or follows a
  // stock phrase when there is none, while an audio code is dropped. Blank text alone makes no
  // message. For a card press, an empty actionIds falls back to actionId, and a press without a
  // conversation gets the chat id "card".
  const Case cases[] = {
      {{{"msgtype", "picture"}, {"content", {{"pictureDownloadCode", "abc"}}}},
       "请查看附件 [picture:abc]",
       "",
       "p2p"},
      {{{"msgtype", "picture"}, {"text", {{"content", "see"}}}, {"downloadCode", "abc"}},
       "see\n[picture:abc]",
       "",
       "p2p"},
      {{{"msgtype", "audio"}, {"content", "x"}, {"downloadCode", "abc"}}, "x", "", "p2p"},
      {{{"text", {{"content", "  "}}}}, std::nullopt, "", ""},
      {{{"content", "x"}, {"conversationType", 2}, {"conversationId", 5}}, "x", "", "p2p"},
      {{{"content", "x"}, {"conversationType", "22"}}, "x", "", "p2p"},
      {{{"actionIds", {"approve"}}, {"conversationId", "c9"}},
       "__card_action__:approve",
       "c9",
       "p2p"},
      {{{"actionIds", Json::array()}, {"actionId", "a2"}}, "__card_action__:a2", "card", "p2p"},
  };
  for (const auto& c : cases) {
    auto got = read_frame(instance(), Json{{"data", c.message}}.dump());
    // Has to be fatal, because the text is dereferenced below once a message is present.
    ASSERT_EQ(got.message.has_value(), c.text.has_value()) << c.message;
    if (!got.message) continue;
    EXPECT_EQ(got.message->text, *c.text);
    EXPECT_EQ(got.message->chat_id, c.chat) << c.message;
    EXPECT_EQ(got.message->chat_type, c.chat_type);
  }
}

class DingtalkStoreTest : public ::testing::Test {
 protected:
  // The store's path derives from this variable, so a fresh directory gives each test an empty
  // store and keeps it off the real one.
  void SetUp() override {
    home_ = vorrel::testing::make_temp_dir("vorrel-dingtalk-");
    env_.set("VORREL_APP_HOME", home_.string());
  }
  std::filesystem::path home_;
  vorrel::testing::ScopedEnv env_;
};

TEST_F(DingtalkStoreTest, LatestWebhookPerConversation) {
  record_session_webhook("dt1", "c1", "https://oapi.dingtalk.com/a");
  record_session_webhook("dt1", "c1", "https://oapi.dingtalk.com/b");
  record_session_webhook("dt1", "c2", "https://x.oapi.dingtalk.com/c");
  // The second record for c1 replaced the first, while c2 keeps its own; the same chat under
  // another instance finds nothing.
  EXPECT_EQ(session_webhook("dt1", "c1"), "https://oapi.dingtalk.com/b");
  EXPECT_EQ(session_webhook("dt1", "c2"), "https://x.oapi.dingtalk.com/c");
  EXPECT_FALSE(session_webhook("dt1", "c3"));
  EXPECT_FALSE(session_webhook("dt2", "c1"));
  const auto path = webhook_store_path("dt1");
  EXPECT_EQ(path, home_ / "remote" / "dingtalk-webhooks" / "dt1.json");
  // The mode has to be exactly 0600, because whoever holds a session webhook's address can post to
  // the chat with it.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A damaged file is replaced by the next entry alone.
  std::ofstream(path) << "{broken";
  EXPECT_FALSE(session_webhook("dt1", "c1"));
  record_session_webhook("dt1", "c4", "https://oapi.dingtalk.com/d");
  std::ifstream in(path);
  // Nothing of the damaged file is carried over: the entries for c1 and c2 are gone and c4 stands
  // alone.
  EXPECT_EQ(Json::parse(in), Json({{"c4", "https://oapi.dingtalk.com/d"}}));
}

TEST_F(DingtalkStoreTest, OnlyHttpsWebhooksOfTheDingtalkHostAreKept) {
  for (const char* url :
       {"http://oapi.dingtalk.com/a", "https://evil.example/a",
        "https://oapi.dingtalk.com.evil.example/a", "https://user@evil.example/oapi.dingtalk.com",
        "https://eviloapi.dingtalk.com/"}) {
    EXPECT_FALSE(webhook_allowed(url)) << url;
    record_session_webhook("dt1", "c1", url);
    EXPECT_FALSE(session_webhook("dt1", "c1")) << url;
  }
  // A hand-edited file is not trusted either.
  std::filesystem::create_directories(webhook_store_path("dt1").parent_path());
  // Written past record_session_webhook, so this checks that the host rule is applied on reading
  // too.
  std::ofstream(webhook_store_path("dt1")) << R"({"c1":"https://evil.example/"})";
  EXPECT_FALSE(session_webhook("dt1", "c1"));
  // An id that fails the id rule writes nothing.
  record_session_webhook("../x", "c1", "https://oapi.dingtalk.com/a");
  // The lookup still answers although no file was written, so for such an id it does not rest on
  // the file. The path checked next is where "../x" would land if it were joined to the store's
  // directory.
  EXPECT_EQ(session_webhook("../x", "c1"), "https://oapi.dingtalk.com/a");
  EXPECT_FALSE(std::filesystem::exists(home_ / "remote" / "x.json"));
}

}  // namespace
}  // namespace vorrel::remote_im::channels::dingtalk

#include "remote_im/channels/imfake.hpp"

namespace vorrel::remote_im::channels::dingtalk {
namespace {

class DingtalkSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = vorrel::testing::make_temp_dir("vorrel-dingtalk-send-");
    env_.set("VORREL_APP_HOME", home_.string());
    // Makes the fake's address acceptable to the store, which otherwise keeps only DingTalk's own
    // host.
    env_.set("VORREL_REMOTE_IM_BASE_DINGTALK_WEBHOOK", fake_.base_url());
    env_.set("VORREL_REMOTE_IM_CA_FILE", fake_.ca_path().string());
    instance_.channel = "dingtalk";
    // send_reply gets only the secrets and the chat, so the instance id that selects the webhook
    // store travels among them.
    instance_.secrets = {{"_instance_id", "dt1"}};
  }
  remote_im::testing::ImFake fake_{{{"dingtalk"}}};
  std::filesystem::path home_;
  vorrel::testing::ScopedEnv env_;
  OutboundInstance instance_;
};

TEST_F(DingtalkSendTest, RepliesGoToTheSessionWebhookElseTheConfiguredOne) {
  record_session_webhook("dt1", "c1", fake_.base_url() + "/robot/sendBySession?session=s1");
  ASSERT_TRUE(send_reply(instance_.secrets, "c1", "pong"));
  // Chat c2 has no session webhook, so its reply has to take this configured address; c1 was
  // answered through its own.
  instance_.secrets["webhook"] = fake_.base_url() + "/robot/send?access_token=x";
  ASSERT_TRUE(send_reply(instance_.secrets, "c2", "other"));
  auto posts = fake_.records("http", 2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["path"], "/robot/sendBySession");
  EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()),
            Json::parse(R"({"msgtype":"text","text":{"content":"pong"}})"));
  EXPECT_EQ(posts[1]["path"], "/robot/send");

  // With the configured address gone, c3 has neither way out, and the error names the chat.
  instance_.secrets.erase("webhook");
  EXPECT_EQ(send_reply(instance_.secrets, "c3", "x").error(),
            "dingtalk: no sessionWebhook or webhook for chat c3");
}

TEST_F(DingtalkSendTest, CardIsAnActionCardAndFallsBackToItsText) {
  record_session_webhook("dt1", "c1", fake_.base_url() + "/robot/sendBySession?session=s1");
  const Json card = {
      {"header", {{"title", {{"type", "text"}, {"text", "Vorrel · /p"}}}}},
      {"contents",
       Json::array({{{"type", "markdown"}, {"text", "Pick"}},
                    {{"type", "action"},
                     {"actions", Json::array({{{"title", "A"}, {"actionId", "a1"}}})}}})}};
  ASSERT_TRUE(send_card(instance_, {"c1", card, std::nullopt, std::nullopt}));
  auto first = fake_.records("http");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(Json::parse(first[0]["body"].get<std::string>())["msgtype"], "actionCard");

  // Clears the recorded posts, so that the count of two below covers this send alone.
  fake_.reset();
  // Fails just the first post. The card is refused with a 500, the text that follows is accepted,
  // and send_card reports success for the pair.
  fake_.respond({{"path", "/robot/sendBySession"}, {"times", 1}, {"status", 500}});
  ASSERT_TRUE(send_card(instance_, {"c1", card, std::nullopt, std::nullopt}));
  auto posts = fake_.records("http", 2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(Json::parse(posts[1]["body"].get<std::string>())["msgtype"], "text");

  // A card whose post got no answer may be in the chat: it is not sent again as text.
  fake_.reset();
  fake_.respond({{"path", "/robot/sendBySession"}, {"times", 1}, {"close", true}});
  EXPECT_FALSE(send_card(instance_, {"c1", card, std::nullopt, std::nullopt}));
  // Asks for two posts with a limit of one second, which gives a wrongly repeated send time to
  // show up before the count is taken.
  EXPECT_EQ(fake_.records("http", 2, std::chrono::seconds(1)).size(), 1u) << "the card goes once";
}

// An expired session webhook answers 200 with its errcode: the reply did not go out.
TEST_F(DingtalkSendTest, AnErrcodeInASuccessfulAnswerIsAFailure) {
  record_session_webhook("dt1", "c1", fake_.base_url() + "/robot/sendBySession?session=s1");
  fake_.respond({{"path", "/robot/sendBySession"},
                 {"times", 1},
                 {"json", {{"errcode", 300001}, {"errmsg", "session webhook expired"}}}});
  const auto sent = send_reply(instance_.secrets, "c1", "pong");
  ASSERT_FALSE(sent);
  // The HTTP status is not enough to judge a send by: the body is read too, and its errcode and
  // errmsg make up the error.
  EXPECT_EQ(sent.error(), "dingtalk send: errcode 300001: session webhook expired");

  // A refused card is sent again as its text.
  const Json card = {{"header", {{"title", {{"type", "text"}, {"text", "Vorrel · /p"}}}}},
                     {"contents", Json::array({{{"type", "markdown"}, {"text", "Pick"}}})}};
  fake_.reset();
  fake_.respond({{"path", "/robot/sendBySession"},
                 {"times", 1},
                 {"json", {{"errcode", 400105}, {"errmsg", "bad card"}}}});
  // An errcode is a definite refusal, unlike a dropped connection, so sending the text cannot put
  // the card's content in the chat twice.
  ASSERT_TRUE(send_card(instance_, {"c1", card, std::nullopt, std::nullopt}));
  auto posts = fake_.records("http", 2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(Json::parse(posts[1]["body"].get<std::string>())["msgtype"], "text");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::dingtalk

#include <thread>

namespace vorrel::remote_im::channels::dingtalk {
namespace {

TEST_F(DingtalkSendTest, StreamDeliversAcknowledgesAndKeepsTheSessionWebhook) {
  env_.set("VORREL_REMOTE_IM_BASE_DINGTALK", fake_.base_url());
  ConnectorRun run;
  run.instance.id = "dt1";
  run.instance.channel = "dingtalk";
  run.instance.secrets = {{"client_id", "cid"}, {"client_secret", "cs"}};
  run.channel = "dingtalk";
  run.inbound = std::make_shared<InboundQueue>(8);
  // Kept in a variable of its own, so that the test can end the stream after handing the signal to
  // the run.
  auto stop = std::make_shared<ShutdownSignal>();
  run.shutdown = stop;
  std::optional<std::expected<void, std::string>> ended;
  // The thread works on run and ended by reference; both have to outlive the join, and ended may
  // be read only after it.
  std::thread connector([&] { ended = run_stream(run); });

  // The push below needs an open socket, so the connection is awaited first.
  auto sockets = fake_.sockets(1, std::chrono::seconds(20));
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0]["target"], "/connect?ticket=t1");
  const std::string hook = fake_.base_url() + "/robot/sendBySession?session=s9";
  const Json data = {{"text", {{"content", " hello "}}},
                     {"conversationId", "c1"},
                     {"senderStaffId", "u1"},
                     {"msgId", "m1"},
                     {"sessionWebhook", hook}};
  fake_.push({{"text", Json{{"type", "CALLBACK"}, {"data", data.dump()}}.dump()}});
  // Blocks until the connector has queued the message, which also orders the callback before the
  // ping that follows.
  auto message = run.inbound->pop();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "hello");
  EXPECT_EQ(message->chat_id, "c1");
  fake_.push({{"text", R"({"type":"SYSTEM","headers":{"topic":"ping","messageId":"p1"}})"}});
  auto replies = fake_.records("ws-in", 2, std::chrono::seconds(10));
  ASSERT_EQ(replies.size(), 2u);
  // The callback is acknowledged too, and as its frame had no headers, the answer is the bare
  // code; the ping's answer carries its headers back.
  EXPECT_EQ(Json::parse(replies[0]["text"].get<std::string>()), Json::parse(R"({"code":200})"));
  EXPECT_EQ(Json::parse(replies[1]["text"].get<std::string>()),
            Json::parse(R"({"code":200,"headers":{"topic":"ping","messageId":"p1"}})"));
  // The test never recorded this address: the stream stored it while reading the message, so a
  // later reply can find it.
  EXPECT_EQ(session_webhook("dt1", "c1"), hook);

  stop->fire();
  connector.join();
  // A stop is a normal end, so run_stream returns success and not an error.
  ASSERT_TRUE(ended && *ended);
  auto open = fake_.requests("/v1.0/gateway/connections/open");
  // One open request for the entire run shows that the stop did not lead to a reconnect.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(Json::parse(open[0]["body"].get<std::string>())["subscriptions"],
            Json::parse(R"([{"type":"CALLBACK","topic":"*"}])"));

  fake_.respond({{"path", "/v1.0/gateway/connections/open"},
                 {"times", 1},
                 {"status", 400},
                 {"json", {{"message", "bad secret"}}}});
  // Calls a single session directly, so the refused open comes back as its error. The stop in run
  // has already fired by now, yet the open is still tried and its failure reported.
  EXPECT_EQ(stream_session(run, "cid", "cs").error(),
            "dingtalk open HTTP 400 Bad Request: \"bad secret\"");
  ConnectorRun missing = run;
  missing.instance.secrets = {{"client_id", "x"}};
  // The check of the secrets ends the run with an error that names the absent key.
  EXPECT_EQ(run_stream(missing).error(), "missing client_secret");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::dingtalk
