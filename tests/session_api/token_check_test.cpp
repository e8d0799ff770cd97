// The session API's token check: only the whole token opens it, in either header; a token short
// of its last character, or with one more, is answered 401 over HTTP as well.
#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "fake_road.hpp"
#include "published_server.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/http_api.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::session_api {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(SessionApiToken, OnlyTheWholeTokenPassesInEitherHeader) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string shorter = token.substr(0, token.size() - 1);
  const std::string first_changed = "1" + token.substr(1);
  const std::string last_changed = shorter + "0";
  struct Case {
    std::string name;
    Headers headers;
    bool passes;
  } cases[] = {
      {"bearer token", {{"Authorization", "Bearer " + token}}, true},
      {"token header", {{"x-vorrel-token", token}}, true},
      {"bearer token less its last character", {{"Authorization", "Bearer " + shorter}}, false},
      {"token header less its last character", {{"x-vorrel-token", shorter}}, false},
      {"bare token less its last character", {{"Authorization", shorter}}, false},
      {"bearer token with one more character", {{"Authorization", "Bearer " + token + "f"}}, false},
      {"token header with one more character", {{"x-vorrel-token", token + "f"}}, false},
      {"first character changed", {{"x-vorrel-token", first_changed}}, false},
      {"last character changed", {{"Authorization", "Bearer " + last_changed}}, false},
      {"empty token header", {{"x-vorrel-token", ""}}, false},
      {"bearer and nothing", {{"Authorization", "Bearer "}}, false},
      {"a short token in one header, the whole in the other",
       {{"Authorization", "Bearer " + shorter}, {"x-vorrel-token", token}},
       true},
      {"no header", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_token(c.headers, token), c.passes) << c.name;
}

class SessionApiTokenHttp : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    auto started = testing::start_published(
        road.context(), {.threads = 1, .drain_every = std::chrono::milliseconds(0)});
    ASSERT_TRUE(started) << started.error();
    server = started->server;
    url = started->url;
    token = started->token;
  }
  void TearDown() override {
    server.reset();
    DataRootTest::TearDown();
  }
  long status_of(const std::string& header, const std::string& value) {
    core::http::Request request{.url = url + "/v1/sessions", .headers = {{header, value}}};
    auto reply = core::http::get(request, {.total_timeout = std::chrono::seconds(20),
                                           .max_redirects = 0,
                                           .proxy = "",
                                           .no_proxy = "*"});
    EXPECT_TRUE(reply) << reply.error();
    return reply ? reply->status : 0;
  }

  testing::FakeRoad road;
  std::shared_ptr<SessionApiServer> server;
  std::string url, token;
};

TEST_F(SessionApiTokenHttp, ATokenLessItsLastCharacterIsRefusedWith401) {
  ASSERT_GT(token.size(), 1u);
  const std::string shorter = token.substr(0, token.size() - 1);
  EXPECT_EQ(status_of("Authorization", "Bearer " + shorter), 401);
  EXPECT_EQ(status_of("x-vorrel-token", shorter), 401);
  EXPECT_EQ(status_of("Authorization", "Bearer " + token), 200);
  EXPECT_EQ(status_of("x-vorrel-token", token), 200);
}

}  // namespace
}  // namespace vorrel::session_api
