#include "accounts/billing.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/standin_env.hpp"

namespace vorrel::account {
namespace {

using nlohmann::json;

class BillingTest : public testing::StandinTest {
 protected:
  BillingSnapshot available(std::string tier) {
    supervorrel_quota::SuperVorrelQuota q;
    q.source = "grpc-web";
    q.used_percent = 33.3f;
    q.remaining_percent = 66.7f;
    q.products = {{"API", 1, 5.0f}};
    return snapshot_from_quota(q, tier);
  }
  BillingSnapshot failed(std::optional<std::string> message, std::optional<std::string> tier) {
    supervorrel_quota::SuperVorrelQuota q;
    q.source = "error";
    q.message = message;
    return snapshot_from_quota(q, tier);
  }
  std::string cache_text() {
    std::ifstream in(billing_cache_path());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(BillingTest, WrittenCacheHasAllKeysAndWidenedFloats) {
  ASSERT_TRUE(save_billing_cache(available("SuperVorrel")));
  auto text = cache_text();
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  auto doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(doc.size(), 21u);
  EXPECT_EQ(doc.begin().key(), "available");
  EXPECT_TRUE(doc["monthlyLimit"].is_null());
  EXPECT_NE(text.find("33.29999923706055"), std::string::npos);
  EXPECT_EQ(load_billing_cache(), available("SuperVorrel"));
}

TEST_F(BillingTest, DamagedCacheReadsAsAbsent) {
  auto good = json::parse(core::json::compact(snapshot_to_json(available("T"))));
  auto with = [&](auto change) {
    json d = good;
    change(d);
    return d.dump();
  };
  const std::string cases[] = {
      with([](json& d) { d.erase("products"); }),
      with([](json& d) { d.erase("source"); }),
      with([](json& d) { d["products"][0]["productId"] = -1; }),
      with([](json& d) { d["products"][0]["productId"] = 1.5; }),
      with([](json& d) { d["products"][0]["productId"] = 4294967296ull; }),
      with([](json& d) { d["products"][0]["usedPercent"] = nullptr; }),
      good.dump() + " x",
  };
  for (const auto& text : cases) {
    std::ofstream(billing_cache_path()) << text;
    EXPECT_FALSE(load_billing_cache()) << text;
  }
  std::ofstream(billing_cache_path()) << with([](json& d) { d["extra"] = 1; });
  EXPECT_TRUE(load_billing_cache());
}

TEST_F(BillingTest, ReconcileKeepsTheBestSnapshot) {
  // Available: stored and shown.
  EXPECT_EQ(reconcile_billing_cache(available("Old")).source, "grpc-web");
  // Failure without a tier: the cached one with the failure text.
  auto shown = reconcile_billing_cache(failed("boom", std::nullopt));
  EXPECT_EQ(shown.message, "Cached · boom");
  EXPECT_TRUE(shown.available);
  EXPECT_EQ(reconcile_billing_cache(failed(std::nullopt, std::nullopt)).message,
            "Cached · refresh failed");
  // Failure with a tier: cached numbers under the fresh tier; the file keeps the old tier.
  shown = reconcile_billing_cache(failed(std::nullopt, "SuperVorrel"));
  EXPECT_EQ(shown.subscription_tier, "SuperVorrel");
  EXPECT_EQ(shown.message, "Cached · quota refresh failed");
  EXPECT_EQ(load_billing_cache()->subscription_tier, "Old");
}

TEST_F(BillingTest, UnavailableWithTierIsKeptWhenNothingBetterExists) {
  reconcile_billing_cache(failed("x", "Premium"));
  auto next = reconcile_billing_cache(failed("y", std::nullopt));
  EXPECT_EQ(next.subscription_tier, "Premium");
  EXPECT_EQ(next.message, "Cached · y");
}

TEST_F(BillingTest, PeriodEndDoublesAsReset) {
  supervorrel_quota::SuperVorrelQuota q;
  q.source = "cli-chat-proxy";
  q.period_end = std::chrono::system_clock::time_point(std::chrono::seconds(1'769'810'400));
  auto s = snapshot_from_quota(q, std::nullopt);
  EXPECT_FALSE(s.billing_period_start);
  EXPECT_EQ(s.billing_period_end, "2026-01-30T22:00:00+00:00");
  EXPECT_EQ(s.resets_at, s.billing_period_end);
  EXPECT_EQ(s.manage_url, idle_snapshot().manage_url);
}

}  // namespace
}  // namespace vorrel::account
