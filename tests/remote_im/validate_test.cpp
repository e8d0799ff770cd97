// Connection tests: the offline checks per kind, the platform probes against a local TLS fake, and
// the scan set-up's Weixin login.
#include "remote_im/validate.hpp"
#include "core/clock.hpp"
#include "remote_im/bridge_fixture.hpp"
#include "remote_im/scan.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using validate::test_connection;

class ValidateTest : public BridgeTest {
 protected:
  void with(const std::string& id, SecretMap secrets, Json options = Json::object()) {
    auto dto = instance(id, "generic", "me");
    dto.options = std::move(options);
    auto list = load_channels_file();
    list.push_back(dto);
    ASSERT_TRUE(save_channels_file(list).has_value());
    auto all = load_channel_secrets();
    all[id] = std::move(secrets);
    ASSERT_TRUE(save_channel_secrets(all).has_value());
  }

  std::string message(const std::string& channel, const std::string& id) {
    auto result = test_connection(channel, id);
    return result ? result->message : "error: " + result.error();
  }

  // A TLS fake that every platform host points at.
  vorrel::testing::FakeServer& fake(Json routes) {
    vorrel::testing::FakeServerOptions options;
    options.routes = std::move(routes);
    options.tls = true;
    server_.emplace(options);
    standin.set_env("VORREL_REMOTE_IM_CA_FILE", server_->ca_path().string());
    for (const char* name :
         {"TELEGRAM", "DISCORD", "QQBOT_TOKEN", "SLACK", "FEISHU_OPEN", "LARK_OPEN", "ILINK"})
      standin.set_env(std::string("VORREL_REMOTE_IM_BASE_") + name, server_->base_url());
    return *server_;
  }

  std::optional<vorrel::testing::FakeServer> server_;
};

TEST_F(ValidateTest, OfflineChecksGiveTheirCodes) {
  struct Case {
    std::string channel;
    SecretMap secrets;
    Json options;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"generic", {{"token", "x"}}, Json::object(), "credentials_stored"},
      {"Telegram", {{"token", "x"}}, Json::object(), "credentials_stored"},
      {"dingtalk",
       {{"client_id", ""}, {"client_secret", "s"}},
       Json::object(),
       "credentials_present_stream"},
      {"dingtalk", {{"x", "y"}}, Json::object(), "missing_dingtalk:client_id,client_secret"},
      {"wecom",
       {{"connect_mode", " "}, {"mode", "webhook"}, {"corp_id", "c"}},
       Json::object(),
       "missing_wecom_webhook:corp_secret,agent_id,callback_token"},
      {"wecom",
       {{"connect_mode", "Webhook"}, {"bot_id", "b"}},
       Json::object(),
       "missing_wecom_ws:bot_secret"},
      {"weixin", {{"token", "t"}, {"proxy", " http://p"}}, Json::object(), "invalid_weixin_proxy"},
      {"weixin", {{"token", "t"}}, Json::object(), "weixin_ilink_credentials_present"},
      {"qq", {{"ws_url", "WSS://host/x"}}, Json::object(), "qq_forward_ws_url_present"},
      {"qq", {{"ws_url", "ws:///x"}}, Json::object(), "invalid_qq_ws_url"},
      {"line",
       {{"channel_secret", "s"}, {"channel_access_token", "t"}, {"port", "+8081"}},
       Json::object(),
       "line_webhook_credentials_present_custom_port"},
      {"line", {{"port", "65536"}}, Json::object(), "invalid_line_port"},
      {"line",
       {{"channel_secret", "s"}},
       Json{{"port", 8081}},
       "missing_line_fields:channel_access_token"},
      {"matrix",
       {{"homeserver", "https://m.org"}, {"access_token", std::string(15, 'a')}},
       Json::object(),
       "invalid_matrix_access_token_format"},
      {"matrix",
       {{"homeserver", "https://m.org"},
        {"access_token", std::string(16, 'a')},
        {"user_id", "@a:m.org:8448"}},
       Json::object(),
       "invalid_matrix_user_id"},
      {"weibo",
       {{"app_id", "ab"}, {"app_secret", "s"}},
       Json::object(),
       "invalid_weibo_app_id_format"},
      {"telegram",
       {{"token", "1234:abcdefghijklmnopqrstuvwxyz"}},
       Json::object(),
       "invalid_telegram_token_format"},
      {"discord", {{"token", "a.b.c"}}, Json::object(), "invalid_discord_token_format"},
      {"slack",
       {{"bot_token", "xoxb-short"}, {"app_token", "xapp-1234567890123"}},
       Json::object(),
       "invalid_slack_bot_token_format"},
      {"feishu",
       {{"app_id", "cli_1"}},
       Json{{"domain", "custom"}, {"custom_domain", " "}},
       "missing_feishu_custom_domain"},
      {"qqbot", {{"app_secret", "s"}}, Json::object(), "missing_qqbot_app_id"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto id = "i" + std::to_string(n++);
    with(id, c.secrets, c.options);
    EXPECT_EQ(message(c.channel, id), c.expect) << c.channel << " " << id;
  }
  EXPECT_EQ(message("telegram", "nobody"), "missing_credentials");
}

TEST_F(ValidateTest, ProbesSendTheNormalisedTokenAndMaskItInErrors) {
  const std::string token = "123456:ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto& server = fake(
      Json::array({{{"path", "/bot" + token + "/getMe"},
                    {"json", {{"ok", false}, {"description", "token " + token + " was revoked"}}}},
                   {{"path", "/app/getAppAccessToken"}, {"status", 502}, {"json", Json::object()}},
                   {{"path", "/api/v10/users/@me"}, {"status", 401}, {"json", Json::object()}}}));
  with("tg", {{"token", "  bot" + token + " "}});
  EXPECT_EQ(message("telegram", "tg"), "token [REDACTED] was revoked");
  with("qq", {{"app_id", "app-1"}, {"app_secret", "sec"}});
  EXPECT_EQ(message("qqbot", "qq"), "qqbot_token_http_502");
  const std::string discord =
      std::string(24, 'a') + "." + std::string(6, 'b') + "." + std::string(27, 'c');
  with("dc", {{"token", "Bot " + discord}});
  EXPECT_EQ(message("discord", "dc"), "http_401");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/bot" + token + "/getMe");
  EXPECT_EQ(Json::parse(requests[1]["body"].get<std::string>()),
            Json::parse(R"({"appId":"app-1","clientSecret":"sec"})"));
  EXPECT_EQ(requests[2]["headers"]["authorization"], "Bot " + discord);
}

TEST_F(ValidateTest, ScanSupportsOnlyItsThreeKinds) {
  auto begun = scan::begin("telegram", {});
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(), "scan not supported for channel telegram; use paste credentials");
  EXPECT_EQ(scan::poll("Feishu", "x").error(), "scan poll not supported for channel Feishu");
  EXPECT_EQ(scan::poll("lark", "  ").error(), "missing device_code");
}

TEST_F(ValidateTest, WeixinRenewsItsCodeAfterNinetySecondsAndHandsOverTheToken) {
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  scan::weixin_reg::forget_pending_login();
  EXPECT_EQ(scan::poll("weixin", "").error(), "weixin: no active QR session");
  auto& server = fake(Json::array(
      {{{"path", "/ilink/bot/get_bot_qrcode"},
        {"times", 1},
        {"json", {{"qrcode", "q 1"}, {"qrcode_img_content", "https://scan/1"}}}},
       {{"path", "/ilink/bot/get_bot_qrcode"},
        {"json", {{"qrcode", "q2"}, {"qrcode_img_content", "https://scan/2"}}}},
       {{"path", "/ilink/bot/get_qrcode_status"},
        {"json", {{"status", "confirmed"}, {"bot_token", "tok"}, {"ilink_user_id", "u"}}}}}));
  auto begun = scan::begin("weixin", {});
  ASSERT_TRUE(begun.has_value()) << begun.error();
  EXPECT_EQ(begun->verification_uri, "https://scan/1");
  EXPECT_EQ(begun->interval_sec, 2u);
  clock->advance(std::chrono::seconds(91));
  auto renewed = scan::poll("weixin", "ignored");
  ASSERT_TRUE(renewed.has_value()) << renewed.error();
  EXPECT_EQ(renewed->error, "qr_refreshed");
  EXPECT_EQ(renewed->device_code, "q2");
  auto done = scan::poll("weixin", "");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->status, "completed");
  EXPECT_EQ(done->app_id, "default");
  EXPECT_EQ(done->app_secret, "tok");
  EXPECT_EQ(scan::poll("weixin", "").error(), "weixin: no active QR session");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["target"], "/ilink/bot/get_bot_qrcode?bot_type=3");
  EXPECT_EQ(requests[2]["target"], "/ilink/bot/get_qrcode_status?qrcode=q2");
  EXPECT_EQ(requests[2]["headers"]["ilink-app-clientversion"], "1");
}

TEST_F(ValidateTest, FeishuRegistrationFollowsALarkTenantToTheLarkService) {
  auto& server = fake(Json::array(
      {{{"path", "/oauth/v1/app/registration"},
        {"bodyContains", "action=init"},
        {"json", Json::object()}},
       {{"path", "/oauth/v1/app/registration"},
        {"bodyContains", "action=begin"},
        {"json",
         {{"device_code", "dc"}, {"verification_uri_complete", "https://v/1"}, {"interval", 3.5}}}},
       {{"path", "/oauth/v1/app/registration"},
        {"bodyContains", "action=poll"},
        {"times", 1},
        {"json", {{"user_info", {{"tenant_brand", "Lark"}}}}}},
       {{"path", "/lark/oauth/v1/app/registration"},
        {"bodyContains", "action=poll"},
        {"json",
         {{"client_id", "cli"},
          {"client_secret", "sec"},
          {"user_info", {{"tenant_brand", "lark"}, {"open_id", "ou"}}}}}}}));
  standin.set_env("VORREL_REMOTE_IM_BASE_FEISHU_ACCOUNTS", server.base_url());
  standin.set_env("VORREL_REMOTE_IM_BASE_LARK_ACCOUNTS", server.base_url() + "/lark/");
  auto begun = scan::begin("feishu", {});
  ASSERT_TRUE(begun.has_value()) << begun.error();
  EXPECT_EQ(begun->interval_sec, 5u);
  EXPECT_EQ(begun->expire_in_sec, 600u);
  auto polled = scan::poll("feishu", " dc ");
  ASSERT_TRUE(polled.has_value()) << polled.error();
  EXPECT_EQ(*polled,
            core::json::OrderedJson::parse(
                R"({"status":"completed","appId":"cli","appSecret":"sec","ownerOpenId":"ou",
                             "platform":"lark","error":null,"verificationUri":null,"deviceCode":null})"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(
      requests[1]["body"],
      "action=begin&archetype=PersonalAgent&auth_method=client_secret&request_user_info=open_id");
  EXPECT_EQ(requests[3]["body"], "action=poll&device_code=dc");
  EXPECT_EQ(requests[3]["path"], "/lark/oauth/v1/app/registration");
}

}  // namespace
}  // namespace vorrel::remote_im::testing
