/*
 * Runs the quota fetchers against a fake HTTP server and checks both the parsed result and the
 * requests the server recorded. One server plays both the gRPC-web billing endpoint and the CLI
 * proxy, so a test tells the two apart by path. Each test that needs answers calls serve() first,
 * because that call puts the server's address in the environment variables, and only then fetches.
 * The last tests go one level up, to the account status that joins quota, tier and heatmap and can
 * be read back from its cache.
 */
#include "accounts/quota.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "accounts/status.hpp"
#include "support/standin_env.hpp"

namespace vorrel::supervorrel_quota {
namespace {

using nlohmann::json;

const std::string kGrpcPath = "/vorrel_api_v2.VorrelBuildBilling/GetVorrelCreditsConfig";

// One data frame: field 1 { field 1 = 37.5f }.
std::string credits_frame() {
  // The lengths are passed explicitly because the second literal starts with a NUL, which would
  // otherwise end the string at once. The last four bytes are the float in little-endian order:
  // 0x42160000 is 37.5.
  std::string payload = std::string("\x0a\x05\x0d", 3) + std::string("\x00\x00\x16\x42", 4);
  // A gRPC-web frame is one flag byte, a four-byte big-endian length and the message. The four
  // zeros cover the flag and the three high length bytes, so the single size byte (7 here) is
  // enough only for payloads under 256 bytes.
  return std::string("\x00\x00\x00\x00", 4) + static_cast<char>(payload.size()) + payload;
}

std::string base64(const std::string& s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // bits is the number of bits not yet written, minus six, so zero or more means a full character
  // is ready. After one byte it is 2: one character goes out and bits falls to -4, leaving two
  // bits over.
  int val = 0, bits = -6;
  for (unsigned char c : s) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out += k[(val >> bits) & 0x3f];
      bits -= 6;
    }
  }
  // Two or four bits can be left over; they are shifted up and filled with zeros to make a last
  // character. With bits at -4 the net shift is four to the left.
  if (bits > -6) out += k[((val << 8) >> (bits + 8)) & 0x3f];
  while (out.size() % 4) out += '=';
  return out;
}

class QuotaTest : public testing::StandinTest {
 protected:
  // The caller must keep the returned pointer for the whole fetch, since both variables name a
  // server that ends with it. A later call points them at the newer server.
  std::unique_ptr<testing::FakeServer> serve(json routes) {
    auto server =
        std::make_unique<testing::FakeServer>(testing::FakeServerOptions{.routes = routes});
    standin.set_env("VORREL_APP_BILLING_URL", server->base_url());
    standin.set_env("VORREL_APP_CLI_PROXY_URL", server->base_url());
    return server;
  }
  std::size_t hits(const testing::FakeServer& s, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : s.requests())
      if (r.value("path", "") == path) ++n;
    return n;
  }
};

TEST_F(QuotaTest, GrpcAnswerIsUsedWithoutFallback) {
  // No route is given for /v1/billing, and the count of zero below shows that the fallback was not
  // even tried.
  auto server = serve(json::array(
      {{{"method", "POST"}, {"path", kGrpcPath}, {"bodyBase64", base64(credits_frame())}}}));
  auto q = fetch_quota("tok");
  EXPECT_EQ(q.source, "grpc-web");
  EXPECT_FLOAT_EQ(q.used_percent, 37.5f);
  EXPECT_FLOAT_EQ(q.remaining_percent, 62.5f);
  EXPECT_EQ(hits(*server, "/v1/billing"), 0u);
  auto request = server->requests().at(0);
  EXPECT_EQ(request["headers"]["authorization"], "Bearer tok");
  EXPECT_EQ(request["headers"]["content-type"], "application/grpc-web+proto");
  // An empty message is still framed: five zero bytes, the flag and a length of zero. The server
  // may record such a body as text or as base64, so either form passes.
  EXPECT_TRUE(request.value("body", "") == std::string(5, '\0') ||
              request.value("bodyBase64", "") == base64(std::string(5, '\0')))
      << request.dump();
}

TEST_F(QuotaTest, StatusHeaderFailsOverToTheCliProxy) {
  // The first answer carries its failure only in the grpc-status header, so the fetch has to look
  // there before it moves on to the proxy.
  auto server = serve(json::array(
      {{{"path", kGrpcPath},
        {"headers", {{"grpc-status", "16"}, {"grpc-message", "Unauthenticated%20user"}}}},
       {{"path", "/v1/billing"},
        {"json",
         {{"config",
           {{"creditUsagePercent", 12},
            {"productUsage",
             json::array(
                 {{{"product", "VorrelChat"}, {"usagePercent", 3}}, {{"usagePercent", 1}}, 7})},
            {"currentPeriod", {{"end", "2026-01-31T00:00:00+02:00"}}}}}}}}}));
  auto q = fetch_quota("tok");
  EXPECT_EQ(q.source, "cli-chat-proxy");
  EXPECT_FLOAT_EQ(q.used_percent, 12.0f);
  ASSERT_EQ(q.products.size(), 3u);
  // No entry is dropped. A known product gets its number, an object without a name becomes product
  // 0 with its own percentage, and the bare 7 becomes product 0 with zero usage.
  EXPECT_EQ(q.products[0], (ProductRow{"VorrelChat", 4, 3.0f}));
  EXPECT_EQ(q.products[1], (ProductRow{"Product 0", 0, 1.0f}));
  EXPECT_EQ(q.products[2], (ProductRow{"Product 0", 0, 0.0f}));
  EXPECT_FALSE(q.period_start);
  ASSERT_TRUE(q.period_end);
  // Midnight at +02:00 is 22:00 UTC on 30 January, so the offset has to be applied and not just
  // cut off.
  EXPECT_EQ(*q.period_end, std::chrono::system_clock::time_point(std::chrono::seconds(1769810400)));
}

TEST_F(QuotaTest, BothFailuresAreJoined) {
  // The 300-character body is cut to 200 and an ellipsis in the joined message. The proxy's body
  // counts as HTML despite its leading blanks, unlike the gRPC endpoint's in the next test.
  auto server =
      serve(json::array({{{"path", kGrpcPath}, {"status", 403}, {"body", std::string(300, 'x')}},
                         {{"path", "/v1/billing"}, {"body", "  <html>"}}}));
  auto q = fetch_quota("tok");
  EXPECT_EQ(q.source, "error");
  EXPECT_EQ(q.message,
            "quota HTTP 403: " + std::string(200, 'x') + "…; fallback: cli-proxy returned HTML");
  EXPECT_FLOAT_EQ(q.remaining_percent, 100.0f);
}

TEST_F(QuotaTest, HtmlBodyIsReportedOnlyWhenItStartsTheBody) {
  const std::pair<std::string, bool> cases[] = {
      {"<!DOCTYPE html>", true}, {"<!doctype html>", true}, {"<html>", true}, {" <html>", false}};
  for (const auto& [body, html] : cases) {
    // Only this one error text is compared, so the case with a leading space may still fail for
    // another reason.
    auto server = serve(json::array({{{"path", kGrpcPath}, {"body", body}}}));
    auto r = fetch_grpc_credits("tok");
    EXPECT_EQ(!r && r.error() == "quota endpoint returned HTML (blocked)", html) << body;
  }
}

TEST_F(QuotaTest, AccountStatusJoinsQuotaAndTierAndCachesTheResult) {
  // The 401 from /v1/settings must not fail the whole status; the tier then comes from /v1/user
  // and is normalized to its display name.
  auto server = serve(json::array(
      {{{"path", kGrpcPath}, {"bodyBase64", base64(credits_frame())}},
       {{"path", "/v1/settings"}, {"status", 401}},
       {{"path", "/v1/user"}, {"json", {{"subscriptionTier", "super_vorrel_heavy"}}}}}));
  auto auth = standin.home() / ".vorrel" / "auth.json";
  std::filesystem::create_directories(auth.parent_path());
  // The temporary stream closes at the end of the statement, so the token is on disk before the
  // fetch reads it.
  std::ofstream(auth) << json{{"u", {{"access_token", "tok"}, {"email", "me@x"}}}}.dump();
  auto s = account::fetch_account_status(std::nullopt, true, false);
  EXPECT_EQ(s.channel, "official_oauth");
  EXPECT_EQ(s.billing.source, "grpc-web");
  EXPECT_EQ(s.billing.subscription_tier, "SuperVorrel Heavy");
  EXPECT_TRUE(s.heatmap.empty());
  EXPECT_EQ(s.usage_manage_url, s.billing.manage_url);
  auto j = account::status_to_json(s);
  // Exact member counts make the test fail when a JSON member is added or lost.
  EXPECT_EQ(j["billing"].size(), 21u);
  EXPECT_EQ(j["profile"].size(), 11u);
  // Without refresh the cached snapshot comes back as stored, and nothing is requested.
  auto before = server->requests().size();
  auto cached = account::fetch_account_status(std::nullopt, false, true);
  EXPECT_EQ(cached.billing, s.billing);
  EXPECT_EQ(cached.heatmap.size(), 371u);
  EXPECT_EQ(server->requests().size(), before);
}

TEST_F(QuotaTest, NoTokenMeansNoRequest) {
  // No auth file is written here, so a refresh ends in no_token, while a call without refresh and
  // without a cached snapshot reports idle.
  auto s = account::fetch_account_status(std::nullopt, true, false);
  EXPECT_EQ(s.billing.source, "no_token");
  EXPECT_EQ(s.billing.message, "Sign in with official Vorrel Build to load quota.");
  EXPECT_EQ(account::fetch_account_status(std::nullopt, false, false).billing.source, "idle");
  EXPECT_EQ(account::choose_channel(false, false, true), "relay");
}

}  // namespace
}  // namespace vorrel::supervorrel_quota
