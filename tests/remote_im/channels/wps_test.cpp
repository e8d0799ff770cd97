#include <gtest/gtest.h>

#include "remote_im/channels/imfake.hpp"
#include "remote_im/channels/wps_xiezuo.hpp"

namespace vorrel::remote_im::channels::wps_xiezuo {
namespace {

using core::json::Json;

TEST(WpsSendTest, TokenThenMessageAndRefusalsAreFailures) {
  remote_im::testing::ImFake fake({{"wps"}});
  vorrel::testing::ScopedEnv env;
  env.set("VORREL_REMOTE_IM_CA_FILE", fake.ca_path().string());
  const std::map<std::string, std::string> secrets = {
      {"app_id", "a"}, {"app_secret", "s&1"}, {"base_url", fake.base_url() + "/"}};
  ASSERT_TRUE(send_text(secrets, "u1", "pong"));
  auto token = fake.requests("/oauth2/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0]["body"], "grant_type=client_credentials&client_id=a&client_secret=s%261");
  auto sent = fake.requests("/kopen/woa/v1/messages/send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer wps-t");
  EXPECT_EQ(
      Json::parse(sent[0]["body"].get<std::string>()),
      Json::parse(R"({"app_id":"a","to_user":"u1","msg_type":"text","content":{"text":"pong"}})"));

  fake.respond({{"path", "/kopen/woa/v1/messages/send"}, {"times", 1}, {"status", 403}});
  EXPECT_EQ(send_text(secrets, "u1", "x").error(), "wps send: 403 Forbidden");
  EXPECT_EQ(send_text({{"app_id", "a"}}, "u1", "x").error(), "missing app_secret");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::wps_xiezuo

#include <thread>

#include "core/clock.hpp"

namespace vorrel::remote_im::channels::wps_xiezuo {
namespace {

TEST(WpsSocketTest, FramesToRecords) {
  ChannelInstance instance;
  instance.id = "w1";
  instance.channel = "wps-agentspace";
  struct Case {
    std::string frame;
    std::optional<std::string> text;
    std::string chat, sender;
  };
  const Case cases[] = {
      {R"({"content":{"text":"hi"},"from":{"user_id":"u1"},"chat_id":"c1"})", "hi", "c1", "u1"},
      {R"({"text":"hi","user_id":"u2","chat_id":5})", "hi", "u2", "u2"},
      {R"({"text":"hi","from":{"user_id":7},"conversation_id":"v1"})", "hi", "v1", ""},
      {R"({"content":{"text":""},"text":"hi"})", std::nullopt, "", ""},
      {"not json", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    auto got = socket_message(instance, c.frame);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.frame;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text);
    EXPECT_EQ(got->chat_id, c.chat) << c.frame;
    EXPECT_EQ(got->sender_id, c.sender) << c.frame;
    EXPECT_EQ(got->channel, "wps-agentspace");
  }
}

TEST(WpsSocketTest, BothSocketsRefusedGiveTheRestHealthLoop) {
  remote_im::testing::ImFake fake({{"wps"}});
  vorrel::testing::ScopedEnv env;
  env.set("VORREL_REMOTE_IM_CA_FILE", fake.ca_path().string());
  env.set("VORREL_REMOTE_IM_BASE_WPS", "https://127.0.0.1:1");
  env.set("VORREL_REMOTE_IM_BASE_WPS_SOCKET", "wss://127.0.0.1:1");
  auto clock = std::make_shared<core::ManualClock>();
  auto previous = core::set_clock(clock);
  ConnectorRun run;
  run.instance.id = "w1";
  run.instance.channel = "wps-xiezuo";
  run.instance.secrets = {{"app_id", "a"}, {"app_secret", "s"}, {"base_url", fake.base_url()}};
  run.channel = "wps-xiezuo";
  run.inbound = std::make_shared<InboundQueue>(8);
  auto stop = std::make_shared<ShutdownSignal>();
  run.shutdown = stop;
  std::optional<std::expected<void, std::string>> ended;
  std::thread connector([&] { ended = run_ws(run); });
  EXPECT_EQ(fake.requests("/oauth2/userinfo", 1, std::chrono::seconds(20)).size(), 1u);
  // The next check comes only once 60 s have passed on the clock.
  EXPECT_EQ(fake.requests("/oauth2/userinfo", 2, std::chrono::milliseconds(500)).size(), 1u);
  std::vector<Json> checks;
  for (int i = 0; i < 100 && checks.size() < 2; ++i) {
    clock->advance(std::chrono::seconds(60));
    checks = fake.requests("/oauth2/userinfo", 2, std::chrono::milliseconds(200));
  }
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1]["query"]["access_token"], "wps-t");
  EXPECT_EQ(fake.requests("/oauth2/token").size(), 1u);  // the loop keeps its token
  stop->fire();
  connector.join();
  core::set_clock(previous);
  ASSERT_TRUE(ended && *ended);
  ConnectorRun missing = run;
  missing.instance.secrets = {};
  EXPECT_EQ(run_ws(missing).error(), "wps-xiezuo: missing app_id");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::wps_xiezuo
