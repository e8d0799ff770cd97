// Accounts from chats: admins list them with their quota and switch; nobody else reaches them.
#include <fstream>

#include <gtest/gtest.h>

#include "accounts/auth_file.hpp"
#include "accounts/profiles.hpp"
#include "remote_im/app_sessions.hpp"
#include "remote_im/engine_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::remote_im::testing {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

const std::string kGrpcPath = "/vorrel_api_v2.VorrelBuildBilling/GetVorrelCreditsConfig";

std::string base64(const std::string& s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : s) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out += k[(val >> bits) & 0x3f];
      bits -= 6;
    }
  }
  if (bits > -6) out += k[((val << 8) >> (bits + 8)) & 0x3f];
  while (out.size() % 4) out += '=';
  return out;
}

// One gRPC-web data frame whose credit use is 62.5 %.
std::string used_62_5_frame() {
  std::string payload = std::string("\x0a\x05\x0d", 3) + std::string("\x00\x00\x7a\x42", 4);
  return std::string("\x00\x00\x00\x00", 4) + static_cast<char>(payload.size()) + payload;
}

class AccountEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    server_ = std::make_unique<vorrel::testing::FakeServer>(vorrel::testing::FakeServerOptions{
        .routes = json::array(
            {{{"path", kGrpcPath}, {"bodyBase64", base64(used_62_5_frame())}},
             {{"path", "/v1/settings"}, {"status", 401}},
             {{"path", "/v1/user"}, {"json", {{"subscriptionTier", "super_vorrel_heavy"}}}}})});
    standin_.set_env("VORREL_APP_BILLING_URL", server_->base_url());
    standin_.set_env("VORREL_APP_CLI_PROXY_URL", server_->base_url());
    account_profiles::AccountsIndex index;
    index.active_id = "a2";
    index.profiles = {{"a1", std::string("one@x"), std::nullopt, "One", ""},
                      {"a2", std::string("two@x"), std::nullopt, "two@x", ""}};
    ASSERT_TRUE(account_profiles::save_index(index));
    write_file(account_profiles::profile_auth_path("a1"),
               json{{"u", {{"access_token", "tok1"}, {"email", "one@x"}}}}.dump());
    auto hooks = std::make_shared<app_sessions::AppHooks>();
    hooks->emit = [this](core::RawEvent event) {
      events_.push_back(event.name() + " " + event.payload().dump());
    };
    hooks->recycle_all_agents = [this](std::string_view reason) {
      events_.push_back("recycle " + std::string(reason));
    };
    app_sessions::register_app_hooks(std::move(hooks));
    add_instance("sl", "slack", {{"allowFrom", "*"}, {"adminFrom", "admin"}});
  }
  void TearDown() override {
    app_sessions::register_app_hooks(nullptr);
    EngineTest::TearDown();
  }
  InboundMessage on_slack(std::string text, std::string sender = "admin") {
    return ImChannel::message(std::move(text), std::move(sender), "c1", "sl", "slack");
  }
  std::optional<std::string> cli_auth() const {
    std::ifstream in(account::default_cli_auth_path());
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  vorrel::testing::StandinEnv standin_;
  std::unique_ptr<vorrel::testing::FakeServer> server_;
  std::vector<std::string> events_;
};

TEST_F(AccountEngineTest, AdminsListAccountsWithTheirQuota) {
  send(on_slack("/account"));
  EXPECT_EQ(channel_.texts(),
            (Texts{"Loading accounts & quota…",
                   "**Vorrel accounts & SuperVorrel quota**\n\n"
                   "1. One · one@x — remaining **38%** · used 62%\n"
                   "2. ★ two@x — snapshot missing token\n\n"
                   "Reply with a number to switch · `0` cancel · or `/account <n>`"}));
  // The listing leaves a pick: "5" of two accounts is out of range, "1" switches.
  channel_.clear();
  send(on_slack("5"));
  EXPECT_EQ(channel_.texts(),
            Texts{"Invalid pick `5`. Send number (1–2) or label, or 0 to cancel."});
  channel_.clear();
  send(on_slack("1"));
  ASSERT_EQ(channel_.texts().size(), 1u);
  EXPECT_EQ(channel_.texts()[0],
            "Switched to **one@x**\nQuota: **38% remaining** · used 62% · plan SuperVorrel "
            "Heavy\nNext Remote IM / App turns use this account.");
  EXPECT_EQ(events_,
            (Texts{"recycle account_auth", R"(account://changed {"source":"remote_im"})"}));
  ASSERT_TRUE(cli_auth());
  EXPECT_NE(cli_auth()->find("tok1"), std::string::npos);
}

TEST_F(AccountEngineTest, TelegramGetsTheAccountMenu) {
  send(ImChannel::message("/account", "admin"));
  const auto calls = channel_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "send_card");
  const auto menu = json::parse(calls[1].text);
  EXPECT_EQ(menu["reply_markup"]["inline_keyboard"][0][0]["callback_data"], "account:a1");
  EXPECT_EQ(menu["reply_markup"]["inline_keyboard"][1][0]["text"], "2. two@x");
  EXPECT_TRUE(menu["text"].get<std::string>().starts_with("**Vorrel accounts"));

  // Its page button edits the card for an admin and is refused to anyone else.
  auto press = ImChannel::message("__card_action__:page:account:0", "admin");
  press.message_id = "7";
  channel_.clear();
  send(press);
  ASSERT_EQ(channel_.calls().size(), 1u);
  EXPECT_EQ(channel_.calls()[0].method, "edit_card");
  EXPECT_EQ(channel_.calls()[0].reply_to, "7");
  press.sender_id = "u1";
  channel_.clear();
  send(press);
  EXPECT_EQ(channel_.texts(), Texts{"Only an admin (adminFrom) can list or switch accounts."});
}

TEST_F(AccountEngineTest, NonAdminsReachNoAccountPath) {
  const std::string refusal = "Only an admin (adminFrom) can list or switch accounts.";
  const std::vector<std::string> attempts = {"/account", "/account 1", "/switch 1",
                                             "__card_action__:account:a1", "1"};
  for (const auto& text : attempts) {
    SCOPED_TRACE(text);
    // A pick of accounts left in the conversation ("1" answers it).
    engine::set_pending_pick(engine_, key_of(on_slack("", "bob")), on_slack("", "bob"),
                             PendingPick{PendingPick::Kind::Account, {}, {{"a1", "One", {}, {}}}});
    channel_.clear();
    send(on_slack(text, "bob"));
    EXPECT_EQ(channel_.texts(), Texts{refusal});
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(cli_auth());
  EXPECT_TRUE(server_->requests().empty());
  language_ = "zh";
  channel_.clear();
  send(on_slack("/quota", "bob"));
  EXPECT_EQ(channel_.texts(), Texts{"只有管理员（adminFrom）可以查看或切换账号。"});
  channel_.clear();
  send(on_slack("/account"));
  ASSERT_EQ(channel_.texts().size(), 2u);
  EXPECT_NE(channel_.texts()[1].find("2. ★ two@x — 快照无 token"), std::string::npos)
      << channel_.texts()[1];
}

TEST_F(AccountEngineTest, AFailedSwitchSaysWhyAndChangesNothing) {
  send(on_slack("/account 2"));
  EXPECT_EQ(channel_.texts(), Texts{"Switch failed: account snapshot not found: a2"});
  EXPECT_TRUE(events_.empty());
  channel_.clear();
  send(on_slack("__card_action__:account:zz"));
  EXPECT_EQ(channel_.texts(), Texts{"Account not found. Send /account again."});
}

TEST(AccountTextTest, ListingAndQuotaLines) {
  using engine::AccountRow;
  AccountRow cli;
  cli.account = {"_current", std::string("me@x"), std::nullopt, "me@x", ""};
  cli.active = true;
  cli.error = "not signed in / no token";
  AccountRow forty;
  forty.account = {"a", std::string(""), std::nullopt, " Forty ", ""};
  forty.remaining_percent = 40;
  forty.plan = "Pro";
  EXPECT_EQ(engine::account_list_text({}, "en").substr(0, 29), "No Vorrel account signed in, ");
  EXPECT_EQ(engine::account_list_text({cli}, "en"),
            "**Vorrel accounts & SuperVorrel quota**\n\n1. ★ me@x — not signed in / no token\n\n"
            "Only the current CLI session is shown (no multi-account snapshots).\nAdd more "
            "accounts in Vorrel App → Settings → Account to enable `/account n` switching.");
  EXPECT_NE(engine::account_list_text({forty}, "en").find("\n1. Forty — remaining **40%** · Pro\n"),
            std::string::npos);

  struct Case {
    account::BillingSnapshot billing;
    std::string line;
  };
  account::BillingSnapshot both;
  both.remaining_percent = 37.5;
  both.credit_usage_percent = 62.5;
  both.subscription_tier = "Pro";
  account::BillingSnapshot remaining;
  remaining.remaining_percent = 2.5;
  account::BillingSnapshot loaded;
  loaded.available = true;
  loaded.subscription_tier = "";
  account::BillingSnapshot down;
  down.message = "HTTP 500";
  const std::vector<Case> cases = {
      {both, "Quota: **38% remaining** · used 62% · plan Pro"},
      {remaining, "Quota: **2% remaining** · plan -"},
      {loaded, "Quota loaded · plan -"},
      {down, "Quota: unavailable (HTTP 500)"},
      {account::BillingSnapshot{}, "Quota: unavailable (no data)"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::quota_line(c.billing, "en"), c.line);
  EXPECT_EQ(engine::quota_line(both, "de"), "额度：**剩余 38%** · 已用 62% · 套餐 Pro");
}

}  // namespace
}  // namespace vorrel::remote_im::testing
