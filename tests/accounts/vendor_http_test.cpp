/*
 * Checks which route vendor requests take and how large an answer may be. Each test starts a fake
 * server, which acts as the proxy or as the service, and sends one or more requests with
 * send_vendor_request. The route is chosen by a resolver function that outlives a test unless it
 * is reset, so the fixture clears it on teardown.
 */
#include "accounts/vendor_http.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/proxy.hpp"
#include "support/standin_env.hpp"

namespace vorrel::account {
namespace {

using nlohmann::json;

// The vendor's requests go where every other client goes: a fake server on loopback stands in
// for the proxy and answers for a host that does not exist.
class VendorHttpTest : public testing::StandinTest {
 protected:
  void TearDown() override {
    proxy::set_effective_proxy_resolver(nullptr);
    StandinTest::TearDown();
  }
  static void route_through(const std::string& url) {
    // The URL is captured by value because the resolver is called after this function has
    // returned.
    proxy::set_effective_proxy_resolver([url] {
      return proxy::EffectiveProxy{
          .decision = proxy::ProxyDecision::Use, .source = proxy::ProxySource::Manual, .url = url};
    });
  }
};

TEST_F(VendorHttpTest, RequestsGoThroughTheEffectiveProxy) {
  testing::FakeServer proxy_server(
      {.routes = json::array({{{"path", "/v1/quota"}, {"body", "{\"ok\":true}"}}})});
  route_through(proxy_server.base_url());
  // Names under .invalid never resolve, so an answer can only have come through the proxy.
  auto got = send_vendor_request({.url = "http://vendor.invalid/v1/quota"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "{\"ok\":true}");
  const auto requests = proxy_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A client sends the full URL to a proxy but only the path to a server it reaches directly, so
  // this value proves the route.
  EXPECT_EQ(requests[0].value("target", ""), "http://vendor.invalid/v1/quota");
}

TEST_F(VendorHttpTest, ADirectRouteIgnoresTheInheritedProxyVariables) {
  testing::FakeServer service({.routes = json::array({{{"path", "/x"}, {"body", "direct"}}})});
  // These point at a loopback port where no server is expected, so using them would make the
  // request fail. Both spellings are set because clients differ in which they read, and no_proxy
  // is emptied so that loopback gets no exemption that would hide the mistake.
  standin.set_env("http_proxy", "http://127.0.0.1:9");
  standin.set_env("HTTP_PROXY", "http://127.0.0.1:9");
  standin.set_env("no_proxy", "");
  standin.set_env("NO_PROXY", "");
  proxy::set_effective_proxy_resolver(
      [] { return proxy::EffectiveProxy{.decision = proxy::ProxyDecision::Direct}; });
  auto got = send_vendor_request({.url = service.base_url() + "/x"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "direct");
}

TEST_F(VendorHttpTest, AnAnswerPastTheCapEndsTheRequest) {
  const auto big = standin.root() / "big.bin";
  // One byte over the cap and exactly the cap: together the two files show that the limit itself
  // is still allowed. Each temporary stream closes at its semicolon, so the files are complete
  // before they are served.
  std::ofstream(big, std::ios::binary) << std::string(kMaxVendorBodyBytes + 1, 'x');
  const auto exact = standin.root() / "exact.bin";
  std::ofstream(exact, std::ios::binary) << std::string(kMaxVendorBodyBytes, 'y');
  testing::FakeServer service(
      {.routes = json::array({{{"path", "/big"}, {"bodyFile", big.string()}},
                              {{"path", "/exact"}, {"bodyFile", exact.string()}}})});
  auto refused = send_vendor_request({.url = service.base_url() + "/big"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "response body larger than " + std::to_string(kMaxVendorBodyBytes) + " bytes");
  auto taken = send_vendor_request({.url = service.base_url() + "/exact"});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->body.size(), kMaxVendorBodyBytes);
}

}  // namespace
}  // namespace vorrel::account
