// The balance query against a fake vendor: its answers, the refusals that send nothing, and a
// stored key that never goes to the vendor when the provider is recognised by its id alone.
#include "providers/balance.hpp"

#include <gtest/gtest.h>

#include "providers_fixture.hpp"

namespace vorrel::providers {
namespace {

class BalanceTest : public fixture::ProvidersDataRootTest {
 protected:
  void SetUp() override {
    ProvidersDataRootTest::SetUp();
    // Makes the fake server's address count as the vendor's host, so that its base URL is
    // recognised.
    env.set("VORREL_APP_DEEPSEEK_API_HOST", "127.0.0.1");
    vorrel::testing::FakeServerOptions options;
    // Order matters: the route that asks for the good key stands first, and requests with another
    // key fall through to the 401.
    options.routes = {
        {"routes",
         {{{"path", "/user/balance"},
           {"requestHeaders", {{"authorization", "Bearer sk-good"}}},
           {"json",
            {{"is_available", true},
             {"balance_infos",
              {{{"currency", " CNY "}, {"total_balance", "110.00"}, {"granted_balance", 1.5}},
               {{"currency", "USD"}, {"total_balance", "  "}}}}}}},
          {{"path", "/user/balance"}, {"status", 401}, {"body", std::string(300, 'x')}}}}};
    server.emplace(options);
  }
  // Filled in SetUp, because the server needs its routes when it is built.
  std::optional<vorrel::testing::FakeServer> server;
};

TEST_F(BalanceTest, VendorAnswersBecomeResults) {
  const auto base = server->base_url() + "/v1";
  auto ok = query_balance(base, "sk-good", std::nullopt);
  // The texts are compared, so key order counts too. The currency is trimmed, the number 1.5
  // becomes text, a missing amount becomes an empty string, and the USD entry with a blank total
  // is dropped. The latency varies, so it is taken from the result.
  EXPECT_EQ(to_json(ok).dump(),
            nlohmann::ordered_json::parse(
                R"({"kind":"balance","provider":"deepseek","endpoint":")" + server->base_url() +
                R"(/user/balance","ok":true,"latencyMs":)" + std::to_string(ok.latency_ms) +
                R"(,"status":200,"isAvailable":true,"balances":[{"currency":"CNY",)"
                R"("totalBalance":"110.00","grantedBalance":"1.5","toppedUpBalance":""}]})")
                .dump());
  auto denied = query_balance(base, "sk-bad", std::nullopt);
  EXPECT_EQ(denied.error_kind, "auth");
  // The vendor sends 300 characters; the message keeps the first 200.
  EXPECT_EQ(denied.error, "balance HTTP 401: " + std::string(200, 'x'));

  auto other = query_balance("https://other.example/v1", "sk", "mine");
  EXPECT_EQ(other.kind, "unsupported");
  EXPECT_EQ(other.error, "Balance probe is only supported for DeepSeek (127.0.0.1)");
  auto nokey = query_balance(base, std::nullopt, std::nullopt);
  EXPECT_EQ(nokey.error, "api_key is required to query balance");
  // No status, since the refusal comes before a request.
  EXPECT_FALSE(nokey.status);
}

TEST_F(BalanceTest, AKeyStoredForAnotherHostIsNotSentToTheVendor) {
  // The id contains the vendor's name while the URL and the key belong to another host.
  write_file(config(),
             "[model.deepseek-mirror]\nbase_url = \"https://mirror.example/v1\"\napi_key = "
             "\"sk-mirror\"\n");
  const auto before = server->requests().size();
  auto r = query_balance(std::nullopt, std::nullopt, "deepseek-mirror");
  EXPECT_EQ(r.kind, "balance");  // recognised by its id
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_kind, "auth");
  EXPECT_EQ(server->requests().size(), before);
  // On the vendor's own host the scheme and port are kept, and the path and query are replaced.
  EXPECT_EQ(balance_endpoint("https://127.0.0.1:8443/path?q"),
            "https://127.0.0.1:8443/user/balance");
  // For another host the address is built from the vendor's host, without the mirror's path.
  EXPECT_EQ(balance_endpoint("https://mirror.example/v1"), "https://127.0.0.1/user/balance");
}

}  // namespace
}  // namespace vorrel::providers
