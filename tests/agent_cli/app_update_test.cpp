/*
 * Checks the lookup of the newest release against local fake HTTP servers. A test describes the
 * server's routes, points the environment variables at them and calls check_latest_release, then
 * looks at the returned record or at the requests the server logged. The API address is asked
 * first, and when it answers with a failure status the redirect of the release page supplies the
 * tag instead. The address rule, the asset score and the tag parser are also called directly.
 */
#include "agent_cli/app_update.hpp"

#include <gtest/gtest.h>

#include "agent_cli/cli_test_env.hpp"
#include "agent_cli/fake_http.hpp"
#include "core/http_client.hpp"

namespace vorrel::app_update {
namespace {

using Json = nlohmann::json;

// Tokens and address overrides from the surrounding shell would change the headers or send the
// check elsewhere, so they are unset before each test. The running version is 0.2.33, which makes
// a v0.2.34 tag an update and a v0.2.33 tag none.
struct FeedTest : ::testing::Test {
  cli_test::ScopedEnv env;
  FeedConfig config{.current_version = "0.2.33"};
  void SetUp() override {
    for (const char* v :
         {"GITHUB_TOKEN", "GH_TOKEN", "VORREL_APP_RELEASES_URL", "VORREL_APP_RELEASES_HTML_URL"})
      env.set(v, std::nullopt);
  }
  // Fetches the log the fake server keeps of the requests it received. The tests read it as an
  // array whose entries hold lower-case header names.
  Json requests(const cli_test::FakeHttp& server) {
    auto r = core::http::get({.url = server.base_url() + "/__fake/requests"}, {});
    return Json::parse(r->body);
  }
};

// The host must be loopback as a whole: `127.0.0.1.evil.example` merely begins like it and is
// refused, as is an address with a `user@` part. Plain http is accepted for loopback only, with or
// without a port check on the number given.
TEST(FeedUrl, OnlyHttpsOrLoopbackHttpIsAccepted) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://feed.example/repos/a/b/releases/latest", true},
      {"http://127.0.0.1:8123/releases/latest", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:1/x", true},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"http://user@127.0.0.1/x", false},
      {"http://feed.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_url_allowed(c.url), c.ok) << c.url;
}

TEST_F(FeedTest, ReleaseRecordVersionsAndAssetChoice) {
  Json release = {
      {"tag_name", " v0.2.34 "},
      {"name", "Spring"},
      {"body", "  notes \n"},
      {"published_at", "2026-01-01T00:00:00Z"},
      {"assets",
       {{{"name", "VorrelApp_0.2.34_x64.dmg"}, {"browser_download_url", "https://d/1"}},
        {{"name", "VorrelApp_0.2.34_x64.app.tar.gz"}, {"browser_download_url", "https://d/2"}},
        {{"name", "latest.json"}, {"browser_download_url", "https://d/3"}},
        {{"name", "vorrel_mac_x64.zip"}, {"browser_download_url", "https://d/4"}},
        {{"name", "X64.DMG.better_x86_64"}, {"browser_download_url", "http://d/5"}}}}};
  cli_test::FakeHttp server(Json::array({{{"path", "/api"}, {"json", release}}}), false, {});
  env.set("VORREL_APP_RELEASES_URL", server.base_url() + "/api");
  auto info = check_latest_release(config);
  ASSERT_TRUE(info) << info.error();
  // The tag is trimmed and loses its `v` before the comparison: " v0.2.34 " becomes 0.2.34, which
  // is newer than 0.2.33.
  EXPECT_EQ(info->latest_version, "0.2.34");
  EXPECT_TRUE(info->update_available);
  EXPECT_EQ(info->body, "notes");
  EXPECT_EQ(info->download_name,
            "VorrelApp_0.2.34_x64.dmg");  // the http asset is listed, never chosen
  EXPECT_EQ(info->asset_names.size(), 5u);
  // The record has no page address of its own, so the built-in one is filled in.
  EXPECT_EQ(info->html_url, std::string(RELEASES_PAGE_URL));
  // The higher score wins, so the disk image at 198 is taken before the zip at 120. A checksum
  // list scores 0.
  EXPECT_EQ(asset_score("vorrelapp_0.2.34_x64.dmg"), 198u);
  EXPECT_EQ(asset_score("vorrel_mac_x64.zip"), 120u);
  EXPECT_EQ(asset_score("sha256sums.txt"), 0u);
}

TEST_F(FeedTest, TokenNeverLeavesItsHostOrGoesInClearOffLoopback) {
  // The API redirects to a second host name of the same machine: the token must stay behind.
  cli_test::FakeHttp other(Json::array({{{"path", "/api"}, {"json", {{"tag_name", "v0.2.33"}}}}}),
                           false, {});
  auto other_url = other.base_url();
  other_url.replace(other_url.find("127.0.0.1"), 9, "localhost");
  cli_test::FakeHttp server(Json::array({{{"path", "/api"}, {"redirect", other_url + "/api"}}}),
                            false, {});
  env.set("VORREL_APP_RELEASES_URL", server.base_url() + "/api");
  env.set("GITHUB_TOKEN", " tok-123 ");
  auto info = check_latest_release(config);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->update_available);
  auto first = requests(server);
  ASSERT_EQ(first.size(), 1u);
  // The spaces around the token in the environment are trimmed before it goes into the header.
  EXPECT_EQ(first[0]["headers"]["authorization"], "Bearer tok-123");
  EXPECT_EQ(first[0]["headers"]["x-github-api-version"], "2022-11-28");
  auto second = requests(other);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0]["headers"].contains("authorization"));

  // A blank GITHUB_TOKEN hides GH_TOKEN.
  env.set("GITHUB_TOKEN", "   ");
  env.set("GH_TOKEN", "tok-gh");
  ASSERT_TRUE(check_latest_release(config));
  // The log still holds the request from the first check, which did carry the token, so that entry
  // is passed over.
  for (const auto& r : requests(server))
    if (r != first[0]) {
      EXPECT_FALSE(r["headers"].contains("authorization"));
    }
}

TEST_F(FeedTest, ApiFailuresFallBackToTheReleasePageRedirect) {
  cli_test::FakeHttp server(
      Json::array(
          {{{"path", "/api"}, {"status", 403}, {"json", {{"message", "Forbidden"}}}},
           {{"path", "/page"}, {"status", 302}, {"redirect", "/o/r/releases/tag/v0.2.34?x=1"}}}),
      false, {});
  env.set("VORREL_APP_RELEASES_URL", server.base_url() + "/api");
  env.set("VORREL_APP_RELEASES_HTML_URL", server.base_url() + "/page");
  auto info = check_latest_release(config);
  ASSERT_TRUE(info) << info.error();
  // The version is read from the last path part of the redirect target, with the query cut off. A
  // redirect carries no release name or file list, so the tag itself serves as the name and the
  // assets stay empty.
  EXPECT_EQ(info->latest_version, "0.2.34");
  EXPECT_EQ(info->release_name, "v0.2.34");
  EXPECT_EQ(info->html_url, "http://127.0.0.1/o/r/releases/tag/v0.2.34?x=1");
  EXPECT_TRUE(info->asset_names.empty());

  env.set("VORREL_APP_RELEASES_URL", "http://feed.example/api");
  // A refused API address ends the check with its own error. It does not lead to the page,
  // although the page address set above is still usable.
  EXPECT_EQ(check_latest_release(config).error(),
            "update check URL must be https (or localhost for tests)");
  env.set("VORREL_APP_RELEASES_URL", server.base_url() + "/api");
  // The API answers 403 again, so the page address is needed. A variable that is set but empty is
  // taken as given and refused, not replaced by a default.
  env.set("VORREL_APP_RELEASES_HTML_URL", "");
  EXPECT_EQ(check_latest_release(config).error(),
            "update fallback URL must be https (or localhost for tests)");
}

// A tag must look like a version to be taken from an address, so `nightly` yields nothing. In a
// record, a blank tag and one that is not a string give different errors, and neither leads on to
// the release page.
TEST_F(FeedTest, TagsFromUrlsAndBlankTags) {
  EXPECT_EQ(tag_from_url("https://h/o/r/releases/tag/v0.2.34?x=1"), "v0.2.34");
  EXPECT_EQ(tag_from_url("https://h/o/r/releases/tag/nightly"), std::nullopt);
  EXPECT_EQ(tag_from_url("https://h/o/r/releases"), std::nullopt);
  cli_test::FakeHttp server(Json::array({{{"path", "/blank"}, {"json", {{"tag_name", "  "}}}},
                                         {{"path", "/num"}, {"json", {{"tag_name", 3}}}}}),
                            false, {});
  env.set("VORREL_APP_RELEASES_URL", server.base_url() + "/blank");
  EXPECT_EQ(check_latest_release(config).error(), "empty tag_name");
  env.set("VORREL_APP_RELEASES_URL", server.base_url() + "/num");
  EXPECT_EQ(check_latest_release(config).error(), "release missing tag_name");
}

}  // namespace
}  // namespace vorrel::app_update
