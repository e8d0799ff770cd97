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
