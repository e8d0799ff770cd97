// The silent token refresh: when it is due, what it sends, and that callers at once spend the
// refresh token only once.
#include "mcp_oauth/refresh.hpp"

#include <thread>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "mcp_oauth/oauth_fixture.hpp"

namespace vorrel::mcp_oauth::test {
namespace {

class RefreshTest : public OAuthTest {
 protected:
  void SetUp() override {
    OAuthTest::SetUp();
    // Expiry is judged to the second against the five-minute window: the wall clock stands still
    // here, so that a slow run cannot carry a token across the window between two lines.
    previous_clock_ = core::set_clock(std::make_shared<core::ManualClock>());
    start_fake(oauth_routes());
  }
  // The clock is process-wide, so the previous one has to be put back for the tests that follow.
  void TearDown() override {
    core::set_clock(previous_clock_);
    OAuthTest::TearDown();
  }
  // Overwrites the agent home's file with this one entry. The stream is a temporary and closes at
  // the end of the statement, so the text is on file before the next call reads it.
  void store(json entry) {
    std::filesystem::create_directories(agent_home());
    std::ofstream(agent_home() / "mcp_credentials.json") << json{{"remote", entry}}.dump();
  }
  // A complete entry, from which a refresh can be sent without discovery. It takes its addresses
  // from the running fake, so it is built after `start_fake`.
  json expiring(std::uint64_t expires_at) const {
    return {{"access_token", "old"},
            {"refresh_token", "r0"},
            {"client_id", "cid"},
            {"expires_at", expires_at},
            {"token_endpoint", fake->base_url() + "/token"},
            {"resource", fake->base_url() + "/mcp"}};
  }
  std::shared_ptr<const core::Clock> previous_clock_;
  std::vector<json> token_posts() const {
    std::vector<json> out;
    for (const auto& r : fake->requests())
      if (r["path"] == "/token") out.push_back(r);
    return out;
  }
};

// The limit itself belongs to the window: 301 seconds left is still fresh, 300 is due.
TEST_F(RefreshTest, ATokenWithinFiveMinutesOfItsExpiryIsRenewed) {
  store(expiring(unix_now() + 301));
  EXPECT_EQ(refresh_stored_token("remote", false), RefreshOutcome::Fresh);
  EXPECT_TRUE(token_posts().empty());
  store(expiring(unix_now() + 300));
  EXPECT_EQ(refresh_stored_token(" remote ", false), RefreshOutcome::Refreshed);
  const auto posts = token_posts();
  ASSERT_EQ(posts.size(), 1u);
  // The body is compared as a whole, so the order of the fields and the encoding of the resource
  // are fixed too.
  EXPECT_EQ(posts[0]["body"], "grant_type=refresh_token&refresh_token=r0&client_id=cid&resource=" +
                                  core::text::percent_encode(fake->base_url() + "/mcp"));
  EXPECT_FALSE(posts[0]["headers"].contains("authorization"));
  const auto stored = load_credential("remote");
  EXPECT_EQ(stored->access_token, "tok2");
  EXPECT_EQ(stored->refresh_token, "r0") << "an answer without a new refresh token keeps the old";
  // The answer's 3600 seconds were stored as the new expiry, so the next call finds nothing to do.
  EXPECT_EQ(refresh_stored_token("remote", false), RefreshOutcome::Fresh);
  EXPECT_NE(read_text(config_files()[0]).find("Bearer tok2"), std::string::npos);
}

TEST_F(RefreshTest, CallersAtOnceSendOneRequest) {
  store(expiring(unix_now() + 10));
  // One slot for each thread: they write to different elements, so no lock is needed.
  std::vector<RefreshOutcome> outcomes(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] { outcomes[i] = refresh_token_if_needed("remote", false); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(token_posts().size(), 1u);
  // Which thread sends the request is left open, so only the counts are checked. The other two
  // find the token already renewed and report it as fresh.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), RefreshOutcome::Refreshed), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), RefreshOutcome::Fresh), 2);
}

TEST_F(RefreshTest, AnImpossibleRefreshAsksForANewSignIn) {
  const auto soon = unix_now() + 10;
  auto without = [&](const char* key) {
    auto e = expiring(soon);
    e.erase(key);
    return e;
  };
  auto with = [&](const char* key, json value) {
    auto e = expiring(soon);
    e[key] = std::move(value);
    return e;
  };
  // An entry without an expiry is not due unless forced. Lacking a refresh token or client id, or
  // having an endpoint that is refused or fails, calls for a new sign-in, and force does not help.
  // A credential for another address counts as none at all.
  const struct {
    json entry;
    bool force;
    RefreshOutcome outcome;
  } cases[] = {
      {expiring(unix_now() + 7200), true, RefreshOutcome::Refreshed},
      {with("expires_at", nullptr), false, RefreshOutcome::Fresh},
      {without("refresh_token"), false, RefreshOutcome::ReauthRequired},
      {without("refresh_token"), true, RefreshOutcome::ReauthRequired},
      {without("client_id"), false, RefreshOutcome::ReauthRequired},
      {with("token_endpoint", "http://login.example/token"), false, RefreshOutcome::ReauthRequired},
      {with("token_endpoint", fake->base_url() + "/missing"), false,
       RefreshOutcome::ReauthRequired},
      // signed in at another address than the server of that name has now
      {with("resource", "https://elsewhere.example/mcp"), true, RefreshOutcome::NoCredential},
  };
  for (const auto& c : cases) {
    // Each case writes its own entry anew, so the token renewed by the first does not carry over
    // to the others.
    store(c.entry);
    EXPECT_EQ(refresh_stored_token("remote", c.force), c.outcome) << c.entry.dump();
  }
  EXPECT_EQ(refresh_stored_token("  ", true), RefreshOutcome::NoCredential);
  EXPECT_EQ(refresh_stored_token("other", true), RefreshOutcome::NoCredential);
  // Only the path "/token" is counted, so a request to "/missing" does not show up here.
  EXPECT_EQ(token_posts().size(), 1u) << "only the forced refresh of a valid token was sent";
}

TEST_F(RefreshTest, AMissingEndpointIsDiscoveredAndASecretTravelsAsBasicAuth) {
  auto entry = expiring(unix_now() + 10);
  // With no endpoint stored, the refresh has to find it through the fake's metadata before it can
  // send anything.
  entry.erase("token_endpoint");
  entry["client_secret"] = "sec";
  store(entry);
  EXPECT_EQ(refresh_stored_token("remote", false), RefreshOutcome::Refreshed);
  const auto posts = token_posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["headers"]["authorization"], basic_authorization("cid", "sec"));
  // The line above compares with the helper's own result; this literal pins down the helper
  // itself.
  EXPECT_EQ(basic_authorization("cid", "sec"), "Basic Y2lkOnNlYw==");
  // The secret is sent in the form as well as in the header, as its last field.
  EXPECT_TRUE(posts[0]["body"].get<std::string>().ends_with("&client_secret=sec"));
}

}  // namespace
}  // namespace vorrel::mcp_oauth::test
