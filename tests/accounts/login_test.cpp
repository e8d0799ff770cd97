#include "accounts/login.hpp"

#include <signal.h>

#include <future>
#include <thread>

#include <fstream>

#include <gtest/gtest.h>

#include "accounts/profiles.hpp"
#include "platform/proxy.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::account {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The stand-in writes its own fields at the top level; the credentials entry the application
// reads sits under an identifier, as in the CLI's real file.
const json kEntry = {{"access_token", "standin-token"}, {"email", "standin@example.invalid"}};

class LoginTest : public testing::StandinTest {
 protected:
  void SetUp() override {
    standin.write_config({{"vorrel", {{"authJson", {{"standin-user", kEntry}}}}}});
  }
  std::optional<std::string> cli() { return (testing::standins_dir() / "vorrel").string(); }
};

TEST_F(LoginTest, DeviceSignInFindsTheCodeAndSavesTheAccount) {
  auto result = cli_login(cli(), "device-code");
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.method, "device");
  EXPECT_EQ(result.message, "Signed in as standin@example.invalid");
  EXPECT_EQ(result.device_code, "STAND-1234");
  EXPECT_EQ(result.device_url, "https://auth.standin.invalid/device?user_code=STAND-1234");
  ASSERT_TRUE(result.profile);
  auto j = login_result_to_json(result);
  EXPECT_EQ(j.begin().key(), "ok");
  EXPECT_FALSE(j["timedOut"]);
  auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back()["argv"], json({"login", "--device-auth"}));
  // The address was handed to the opener once.
  EXPECT_EQ(standin.events("start", "xdg-open").size(), 1u);
  EXPECT_EQ(account_profiles::load_index().profiles.size(), 1u);
}

// The sign-in child reaches the vendor through the proxy the user set, like every agent.
TEST_F(LoginTest, TheSignInChildGetsTheEffectiveProxy) {
  proxy::set_effective_proxy_resolver([] {
    return proxy::EffectiveProxy{.decision = proxy::ProxyDecision::Use,
                                 .source = proxy::ProxySource::Manual,
                                 .url = "http://127.0.0.1:3128"};
  });
  auto result = cli_login(cli(), "device-code");
  proxy::set_effective_proxy_resolver(nullptr);
  EXPECT_TRUE(result.ok) << result.message;
  auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  const json env = starts.back()["env"];
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    EXPECT_EQ(env.value(name, json()), "http://127.0.0.1:3128") << name;
  EXPECT_EQ(env.value("NO_PROXY", json()), "localhost,127.0.0.1,::1");
}

TEST_F(LoginTest, PastedCodeReachesTheWaitingCli) {
  auto running = std::async(std::launch::async, [&] { return cli_login(cli(), "oauth"); });
  std::expected<void, std::string> sent = std::unexpected("not sent");
  (void)vorrel::testing::eventually([&] {
    sent = submit_login_code("  PASTED-1 \n");
    return sent.has_value();
  });
  ASSERT_TRUE(sent) << sent.error();
  auto result = running.get();
  EXPECT_TRUE(result.ok) << result.message;
  auto codes = standin.events("login_code");
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0]["code"], "PASTED-1");
}

TEST_F(LoginTest, CodesAreCheckedBeforeAnythingIsWritten) {
  EXPECT_EQ(submit_login_code(" \n ").error(), "verification code is empty");
  EXPECT_EQ(submit_login_code("a\nb").error(), "verification code must be a single line");
  EXPECT_EQ(submit_login_code("abc").error(),
            "no active login waiting for a code — start Sign in first, then paste");
}

TEST_F(LoginTest, CancelEndsTheCliChild) {
  cancel_login();  // nobody waits: not remembered
  auto running = std::async(std::launch::async, [&] { return cli_login(cli(), "oauth"); });
  // At once when the CLI has started: the sign-in may not have looked at the cancel yet.
  standin.wait_for_events("start", 1, 10s);
  cancel_login();
  auto result = running.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Login cancelled. Try another sign-in method.");
  auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  int pid = starts.back()["pid"];
  EXPECT_NE(::kill(pid, 0), 0);  // no process left behind
}

TEST_F(LoginTest, TimeOutAndMissingCli) {
  standin.set_env("VORREL_APP_LOGIN_TIMEOUT_SECS", "+1");
  auto result = cli_login(cli(), "oauth");
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(result.message.starts_with("Sign-in timed out after 1s")) << result.message;
  auto missing = cli_login(std::string("/nonexistent/vorrel"), "Weird");
  if (!missing.ok && missing.message.starts_with("Vorrel Build CLI not found")) {
    EXPECT_EQ(missing.method, "Weird");
  }
}

TEST(LoginTextTest, TimeOutSetting) {
  testing::ScopedEnv env;
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"+5", 5}, {" 5", 120}, {"-5", 120}, {"0", 120}, {"abc", 120}, {"99999999999999999999", 120}};
  for (const auto& [text, secs] : cases) {
    env.set("VORREL_APP_LOGIN_TIMEOUT_SECS", text);
    EXPECT_EQ(login_timeout_secs(), secs) << text;
  }
}

TEST(LoginTextTest, HintsAndFailureMessages) {
  std::optional<std::string> url, code;
  find_device_hints(
      "  https://a.example/x  \ncode: A\nCode: B\nuser_code: C\nCODE: D\nhttp://second\n", url,
      code);
  EXPECT_EQ(url, "https://a.example/x");
  EXPECT_EQ(code, "C");
  EXPECT_EQ(normalize_login_method("Device"), "oauth");
  EXPECT_EQ(normalize_login_method("device-auth"), "device");
  EXPECT_EQ(failed_login_message(false, "\n"), "Login did not complete: login failed");
  EXPECT_TRUE(failed_login_message(false, "ACCESS Denied").starts_with("Login failed: "));
  std::string long_line = std::string(239, 'x') + "é" + std::string(60, 'y');
  EXPECT_EQ(failed_login_message(false, long_line + "\n"),
            "Login did not complete: " + std::string(239, 'x') + "…");
}

TEST(OpenUrlTest, OnlyPlainHttpAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "empty url"},
      {"HTTPS://x", "only http(s) URLs allowed"},
      {"file:///etc/passwd", "only http(s) URLs allowed"},
      {"https://x/\nrm", "invalid url"},
  };
  for (const auto& [url, message] : cases) EXPECT_EQ(open_url(url).error(), message) << url;
}

class LogoutTest : public testing::StandinTest {};

TEST_F(LogoutTest, SignsOutAndClearsTheAgentHomeCopy) {
  auto home_auth = standin.home() / ".vorrel" / "auth.json";
  fs::create_directories(home_auth.parent_path());
  std::ofstream(home_auth) << json{{"u", kEntry}}.dump();
  fs::create_directories(agent_home_auth_path().parent_path());
  std::ofstream(agent_home_auth_path()) << "{}";
  auto profile = cli_logout((testing::standins_dir() / "vorrel").string());
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->signed_in);
  EXPECT_FALSE(fs::exists(home_auth));
  EXPECT_FALSE(fs::exists(agent_home_auth_path()));
}

}  // namespace
}  // namespace vorrel::account
