#include "remote_im/channels/weixin.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/standin_env.hpp"

namespace vorrel::remote_im::channels::weixin {
namespace {

using core::json::Json;

class WeixinStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = vorrel::testing::make_temp_dir("vorrel-weixin-");
    env_.set("VORREL_APP_HOME", home_.string());
    // Ids of their own per test: the token cache lives as long as the process.
    id_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::filesystem::path home_;
  vorrel::testing::ScopedEnv env_;
  std::string id_;
};

TEST_F(WeixinStateTest, LatestTokenIsKeptInTheFileAndFoundAfterARestart) {
  save_context_token(id_, "peer", "t1");
  save_context_token(id_, "peer", "t2");
  save_context_token(id_, "", "t3");
  save_context_token(id_, "other", "");
  const auto path = state_dir(id_) / "context_tokens.json";
  EXPECT_EQ(Json::parse(file_text(path)), Json({{"peer", "t2"}}));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Another instance id sees nothing of it; a "restart" is a file the cache has not seen.
  EXPECT_FALSE(lookup_context_token(id_ + "-b", "peer"));
  std::filesystem::create_directories(state_dir(id_ + "-c"));
  std::ofstream(state_dir(id_ + "-c") / "context_tokens.json") << R"({"p":"from-file"})";
  EXPECT_EQ(lookup_context_token(id_ + "-c", "p"), "from-file");
  std::filesystem::remove(state_dir(id_ + "-c") / "context_tokens.json");
  EXPECT_EQ(lookup_context_token(id_ + "-c", "p"), "from-file");  // from the cache now
  EXPECT_FALSE(std::filesystem::exists(state_dir(id_ + "-b")));
}

TEST_F(WeixinStateTest, DamagedFileReadsEmptyAndIsReplaced) {
  for (const char* content : {"[1,2]", R"({"a":1})"}) {
    const std::string id = id_ + std::to_string(content[0]);
    std::filesystem::create_directories(state_dir(id));
    std::ofstream(state_dir(id) / "context_tokens.json") << content;
    EXPECT_FALSE(lookup_context_token(id, "a"));
    save_context_token(id, "p", "t");
    EXPECT_EQ(Json::parse(file_text(state_dir(id) / "context_tokens.json")), Json({{"p", "t"}}));
  }
}

TEST_F(WeixinStateTest, IdThatCannotNameAFolderKeepsItsStateInMemory) {
  save_context_token("../x", "peer", "t");
  EXPECT_EQ(lookup_context_token("../x", "peer"), "t");
  save_cursor("../x", "c");
  EXPECT_EQ(load_cursor("../x"), "");
  save_context_token("", "peer", "t0");
  EXPECT_EQ(lookup_context_token("", "peer"), "t0");
  EXPECT_FALSE(std::filesystem::exists(home_ / "remote" / "x"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "remote" / "weixin" / "context_tokens.json"));
}

TEST_F(WeixinStateTest, CursorSurvivesARestart) {
  EXPECT_EQ(load_cursor(id_), "");
  save_cursor(id_, "buf-1");
  EXPECT_EQ(load_cursor(id_), "buf-1");
  save_cursor(id_, "");
  EXPECT_EQ(file_text(state_dir(id_) / "get_updates_buf.txt"), "");
}

TEST(WeixinPollTest, LongPollTimeout) {
  struct Case {
    std::optional<std::string> setting;
    Json options;
    std::uint64_t ms;
  };
  const Case cases[] = {{"+5000", Json::object(), 5000},
                        {"abc", {{"long_poll_timeout_ms", 20000}}, 20000},
                        {std::nullopt, {{"long_poll_timeout_ms", -1}}, 35000},
                        {" 5", Json::object(), 35000}};
  for (const auto& c : cases) EXPECT_EQ(long_poll_timeout_ms(c.setting, c.options), c.ms);
}

TEST(WeixinPollTest, MessagesToRecords) {
  ChannelInstance instance;
  instance.id = "wx";
  instance.channel = "weixin";
  auto text_item = [](const char* t) { return Json{{"type", 1}, {"text_item", {{"text", t}}}}; };
  struct Case {
    Json message;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{{"from_user_id", "u"}, {"item_list", {text_item("  hi  ")}}}, "hi"},
      {{{"from_user_id", "u"},
        {"item_list", {{{"type", 2}, {"image_item", {{"media_id", "m1"}}}}}}},
       "请查看附件 [media_type=2:m1]"},
      {{{"from_user_id", "u"}, {"item_list", {text_item("hi"), {{"type", 3}}, {{"type", 3}}}}},
       "hi\n[media_type=3:media]"},
      {{{"from_user_id", "u"}, {"text", " x "}}, "x"},
      {{{"from_user_id", "u"}}, std::nullopt},
      {{{"from_user_id", "u"}, {"message_type", 2}, {"text", "x"}}, std::nullopt},
      {{{"from_user_id", 5}, {"fromUserId", "u"}, {"text", "x"}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_message(instance, c.message);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.message;
    if (got) {
      EXPECT_EQ(got->message.text, *c.text);
    }
  }
  auto full = read_message(
      instance, {{"from_user_id", "u1"}, {"msg_id", 7}, {"context_token", "ct"}, {"text", "hey"}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->message.message_id, "7");
  EXPECT_EQ(full->message.chat_id, "u1");
  EXPECT_EQ(full->message.sender_id, "u1");
  EXPECT_EQ(full->context_token, "ct");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::weixin

#include "remote_im/channels/imfake.hpp"

namespace vorrel::remote_im::channels::weixin {
namespace {

class WeixinSendTest : public WeixinStateTest {
 protected:
  void SetUp() override {
    WeixinStateTest::SetUp();
    env_.set("VORREL_REMOTE_IM_CA_FILE", fake_.ca_path().string());
    secrets_ = {{"token", "bt"}, {"base_url", fake_.base_url() + "//"}, {"_instance_id", id_}};
  }
  remote_im::testing::ImFake fake_{{{"weixin"}}};
  std::map<std::string, std::string> secrets_;
};

TEST_F(WeixinSendTest, SendCarriesThePeersContextToken) {
  EXPECT_EQ(send_text(secrets_, "p", "x").error(),
            "weixin: missing context_token for peer p (instance=" + id_ +
                ") — 请先用该微信账号给机器人发一条消息");
  save_context_token(id_, "abc", "ctx");
  ASSERT_TRUE(send_text(secrets_, " abc ", "pong"));
  auto sent = fake_.records("http");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/ilink/bot/sendmessage");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer bt");
  auto msg = Json::parse(sent[0]["body"].get<std::string>())["msg"];
  EXPECT_EQ(msg["to_user_id"], "abc");
  EXPECT_EQ(msg["context_token"], "ctx");
  EXPECT_EQ(msg["item_list"][0]["text_item"]["text"], "pong");

  fake_.respond({{"path", "/ilink/bot/sendmessage"},
                 {"times", 1},
                 {"json", {{"ret", -2}, {"errmsg", "bad ctx"}}}});
  EXPECT_EQ(send_text(secrets_, "abc", "x").error(), "weixin send ret=-2: bad ctx");
  fake_.respond({{"path", "/ilink/bot/sendmessage"},
                 {"times", 1},
                 {"status", 500},
                 {"body", std::string(300, 'e')}});
  EXPECT_EQ(send_text(secrets_, "abc", "x").error(),
            "weixin send HTTP 500 Internal Server Error: " + std::string(200, 'e'));
  EXPECT_EQ(send_text({{"token", ""}}, "abc", "x").error(), "weixin: missing token");
}

TEST_F(WeixinSendTest, LongPollDeliversKeepsTheCursorAndStops) {
  fake_.respond({{"path", "/ilink/bot/getupdates"}, {"times", 1}, {"body", "not json"}});
  fake_.respond(
      {{"path", "/ilink/bot/getupdates"},
       {"times", 1},
       {"json",
        {{"ret", 0},
         {"get_updates_buf", "cur-1"},
         {"msgs",
          Json::array({{{"from_user_id", "u1"},
                        {"context_token", "ct1"},
                        {"item_list",
                         Json::array({{{"type", 1}, {"text_item", {{"text", "hi"}}}}})}}})}}}});
  ConnectorRun run;
  run.instance.id = id_;
  run.instance.channel = "weixin";
  run.instance.secrets = secrets_;
  run.instance.secrets["long_poll_timeout_ms"] = "+5000";
  run.channel = "weixin";
  run.inbound = std::make_shared<InboundQueue>(8);
  auto stop = std::make_shared<ShutdownSignal>();
  run.shutdown = stop;
  std::optional<std::expected<void, std::string>> ended;
  std::thread connector([&] { ended = run_long_poll(run); });
  auto message = run.inbound->pop();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "hi");
  EXPECT_EQ(message->chat_id, "u1");
  EXPECT_EQ(lookup_context_token(id_, "u1"), "ct1");
  auto polls = fake_.requests("/ilink/bot/getupdates", 3, std::chrono::seconds(10));
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(Json::parse(polls[0]["body"].get<std::string>())["get_updates_buf"], "");
  EXPECT_EQ(Json::parse(polls[2]["body"].get<std::string>())["get_updates_buf"], "cur-1");
  stop->fire();
  connector.join();
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(load_cursor(id_), "cur-1");

  ConnectorRun missing = run;
  missing.instance.secrets = {};
  EXPECT_EQ(run_long_poll(missing).error(), "weixin: missing token");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::weixin
