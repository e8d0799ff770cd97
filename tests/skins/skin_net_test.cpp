// The URL check with a stand-in resolver, and downloads from a loopback fake server.
#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "skins/pack_builder.hpp"
#include "skins/skin_commands.hpp"
#include "skins/skin_net.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::skin_net {
namespace {

namespace fs = std::filesystem;

// The list is captured by value, so the resolver stays usable after the caller's vector is gone.
// It ignores the host name it is asked for; a test row alone decides what its host resolves to.
Resolver answers(std::vector<std::string> addresses) {
  return [addresses](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return addresses;
  };
}

TEST(SkinUrlCheck, RefusesWhatMustNotBeFetched) {
  const UrlPolicy pub{};
  // Near misses carry the weight here. evilgithub.com ends in the letters of github.com yet is no
  // subdomain of it, while cdn.github.com is one and passes. mixed.example resolves to a public
  // and a private address, and the one private address is enough to refuse it. Port 8443 shows
  // that https is not tied to its default port.
  struct Case {
    const char* url;
    std::vector<std::string> addresses;
    UrlPolicy policy;
    std::string want;  // "" for accepted
  } cases[] = {
      {"http://example.com/a", {"93.184.216.34"}, pub, "url_blocked: https required"},
      {"https://u:p@example.com/a", {"93.184.216.34"}, pub, "url_blocked: userinfo not allowed"},
      {"https://LOCALHOST/a", {"127.0.0.1"}, pub, "url_blocked: localhost"},
      {"https://a.localhost/a", {"127.0.0.1"}, pub, "url_blocked: localhost"},
      {"https://127.0.0.1/a", {"127.0.0.1"}, pub, "url_blocked: private or metadata ip 127.0.0.1"},
      {"https://169.254.169.254/a",
       {"169.254.169.254"},
       pub,
       "url_blocked: private or metadata ip 169.254.169.254"},
      {"https://mixed.example/a",
       {"93.184.216.34", "10.0.0.5"},
       pub,
       "url_blocked: private or metadata ip 10.0.0.5"},
      {"https://empty.example/a", {}, pub, "url_blocked: dns empty"},
      {"not a url", {}, pub, "url_blocked: invalid url"},
      {"https://example.com:8443/a", {"93.184.216.34"}, pub, ""},
      {"https://cdn.github.com/a", {"93.184.216.34"}, {UrlPolicy::Mode::OfficialAllowList, ""}, ""},
      {"https://evilgithub.com/a",
       {"93.184.216.34"},
       {UrlPolicy::Mode::OfficialAllowList, ""},
       "url_blocked: host not on official allowlist"},
      {"https://other.example/a",
       {"93.184.216.34"},
       {UrlPolicy::Mode::SameOrigin, "https://src.example/catalog.json"},
       "url_blocked: user source must stay same origin"},
  };
  for (const auto& c : cases) {
    auto r = check_url(c.url, c.policy, answers(c.addresses));
    // Success is folded into an empty string, so one comparison covers both accepted and refused
    // rows and also pins the exact error text.
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.url;
  }
}

class SkinDownloadTest : public ::testing::Test {
 protected:
  testing::StandinEnv env;
  // The length is what the limits below are measured against: 1000 must pass and 999 must fail.
  std::string body = std::string(1000, 'z');
  // The redirects form a chain: /r1 to /r2 to /r3 to /pack is three hops, and starting at /r0
  // makes it four. Adding a link to the chain changes what both the success case and the "too many
  // redirects" row prove.
  testing::FakeServer server{
      {.routes = {{"routes",
                   {{{"path", "/pack"}, {"body", body}},
                    {{"path", "/r1"}, {"redirect", "${base}/r2"}},
                    {{"path", "/r2"}, {"redirect", "${base}/r3"}},
                    {{"path", "/r3"}, {"redirect", "${base}/pack"}},
                    {{"path", "/r0"}, {"redirect", "${base}/r1"}},
                    {{"path", "/private"}, {"redirect", "https://10.0.0.1/x"}},
                    {{"path", "/nolocation"}, {"status", 304}},
                    {{"path", "/boom"}, {"status", 500}}}}}}};
  // The loopback server speaks plain http, which the URL check refuses unless the origin is listed
  // in this variable. The address is known once the server member has been built, hence SetUp.
  void SetUp() override { env.set_env("VORREL_APP_SKIN_TEST_ORIGINS", server.base_url()); }
};

TEST_F(SkinDownloadTest, FollowsThreeRedirectsAndHoldsTheLimitToTheByte) {
  const UrlPolicy pub{};
  auto ok = download_limited(pub, server.base_url() + "/r1", 1000, std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, body);
  // /private starts at an allowed origin and fails at its target, so a redirect's destination has
  // to pass the URL check as well. /nolocation answers 304, which is treated as a redirect that
  // lacks its target.
  struct Case {
    const char* path;
    std::uint64_t limit;
    std::string error;
  } cases[] = {
      {"/r0", 1000, "url_blocked: too many redirects"},
      {"/pack", 999, "too_large: download exceeds limit"},
      {"/private", 1000, "url_blocked: private or metadata ip 10.0.0.1"},
      {"/nolocation", 1000, "url_blocked: redirect without location"},
      {"/boom", 1000, "network: http 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    auto r = download_limited(pub, server.base_url() + c.path, c.limit, std::nullopt);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  // Only the exact origin of the list may use http.
  env.set_env("VORREL_APP_SKIN_TEST_ORIGINS", "http://127.0.0.1:1");
  // The server still runs and served this path's body a moment ago, so the refusal comes from the
  // changed list. It also shows that the variable is read again after it changes.
  EXPECT_EQ(download_limited(pub, server.base_url() + "/pack", 1000, std::nullopt).error(),
            "url_blocked: https required");
}

TEST_F(SkinDownloadTest, AFetchedPackIsInspectedAndNoDownloadIsLeftEitherWay) {
  const auto packs = env.root() / "served";
  fs::create_directories(packs);
  testing::write_zip(packs / "good.vorrelskin", {{"manifest.json", testing::manifest_with({})}});
  // This second server has its own origin, which must replace the fixture's in the variable before
  // anything is fetched from it.
  testing::FakeServer files{{.routes = {{"routes",
                                         {{{"pathPrefix", "/p/"}, {"dir", packs.string()}},
                                          {{"path", "/big"}, {"body", std::string(64, 'x')}}}}}}};
  env.set_env("VORREL_APP_SKIN_TEST_ORIGINS", files.base_url());
  auto ok = skin_commands::pack_fetch_url({files.base_url() + "/p/good.vorrelskin"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->source, "deeplink");
  EXPECT_EQ(ok->name, "Ocean");
  // The 64 bytes arrive without trouble but are no zip archive, so the failure comes after the
  // download, when a file could be left behind.
  auto bad = skin_commands::pack_fetch_url({files.base_url() + "/big"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid_pack: ")) << bad.error();
  auto blocked = skin_commands::pack_fetch_url({"http://example.com/a.vorrelskin"});
  EXPECT_EQ(blocked.error(), "url_blocked: https required");
  // Any entry still in the cache folder is a failure of its own, reported by path. The check comes
  // last so that it covers the good, the bad and the blocked fetch together.
  for (const auto& e : fs::directory_iterator(store::skin_catalog_cache_dir()))
    ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace vorrel::skin_net
