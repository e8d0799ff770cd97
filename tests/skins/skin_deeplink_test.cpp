// Skin links and the refused addresses.
#include <gtest/gtest.h>

#include "skins/skin_deeplink.hpp"

namespace vorrel::skin_deeplink {
namespace {

// Scheme and route match in any letter case, but query keys and the repo value do not: "URL" is an
// unknown key and "Official" a wrong repo. The url value is percent-decoded and then normalised,
// so "a%20b" becomes "a b" and returns as "a%20b" in the href, while the fragment is dropped.
// Where several checks could refuse a link the first one counts: "a%0Ab" gives "control", not
// "id".
TEST(SkinLink, ParsesOrGivesItsReason) {
  // The longest id accepted; the case with one more "a" makes 65 characters and is refused.
  const std::string id64(64, 'a');
  struct Case {
    std::string link;
    std::string want;  // "url:<href>", "official:<id>" or the reason
  } cases[] = {
      {"VORREL-APP://SKIN/IMPORT/?repo=official&id=Neon_1.2", "official:Neon_1.2"},
      {"vorrel:skin/import?url=https%3A%2F%2Fpacks.example.com%2Fa%20b.vorrelskin#x",
       "url:https://packs.example.com/a%20b.vorrelskin"},
      {"vorrel://skin/import?url=http%3A%2F%2Fexample.com%2Fa", "not_https"},
      {"vorrel:skin/import?url=https://127.0.0.1/a", "blocked_host"},
      {"vorrel:skin/import?url=https://[::1]/a", "blocked_host"},
      {"vorrel:skin/import?url=https://[::ffff:10.0.0.1]/a", "blocked_host"},
      {"vorrel:skin/import?url=https://169.254.169.254/a", "blocked_host"},
      {"vorrel:skin/import?url=https://192.0.2.7/a", "blocked_host"},
      {"vorrel:skin/import?url=https://x.localhost/a", "blocked_host"},
      {"vorrel:skin/import?url=https://u@example.com/a", "userinfo"},
      {"vorrel:skin/import?url=https://example.com/", "empty_path"},
      {"vorrel:skin/import?url=not%20a%20url", "not_url"},
      {"vorrel:skin/import?url=https://e.com/a&url=https://e.com/b", "duplicate"},
      {"vorrel:skin/import?URL=https://e.com/a", "unknown_query"},
      {"vorrel:skin/import?url=https://e.com/a&repo=official", "url_and_repo"},
      {"vorrel:skin/import?repo=official", "id"},
      {"vorrel:skin/import?id=x", "missing_query"},
      {"vorrel:skin/import?repo=Official&id=x", "repo"},
      {"vorrel:skin/import", "missing_query"},
      {"vorrel:skin/import?repo=official&id=" + id64, "official:" + id64},
      {"vorrel:skin/import?repo=official&id=" + id64 + "a", "id"},
      {"vorrel:skin/import?repo=official&id=a%20b", "id"},
      {"vorrel:skin/import?repo=official&id=a%0Ab", "control"},
      {"vorrel:skin/import?repo=official&id=a%", "bad_percent"},
      {"vorrel:" + std::string(2048, 'x'), "too_long"},
      {"vorrel://a@b/skin/import?repo=official&id=x", "userinfo"},
      {"vorrel:///skin/import?repo=official&id=x", "path"},
      {"no scheme here", "no_scheme"},
      {"https://skin/import", "scheme"},
  };
  for (const auto& c : cases) {
    auto r = parse_skin_link(c.link);
    // Result and error are folded into one string, so a link parsed into the wrong kind of import
    // fails as clearly as a wrong reason.
    std::string got;
    if (!r)
      got = r.error();
    else if (auto* u = std::get_if<UrlImport>(&*r))
      got = "url:" + u->href;
    else
      got = "official:" + std::get<OfficialImport>(*r).id;
    EXPECT_EQ(got, c.want) << c.link;
  }
}

TEST(SkinLink, RefusedAddressesAndPackPaths) {
  for (const char* ip : {"0.0.0.0", "255.255.255.255", "10.1.2.3", "127.0.0.1", "172.31.0.1",
                         "192.168.1.1", "169.254.169.254", "198.51.100.1", "203.0.113.9",
                         "::", "::1", "fd00::1", "fe80::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_blocked_ip(ip)) << ip;
  for (const char* ip :
       {"100.64.0.1", "224.0.0.1", "2001:db8::1", "8.8.8.8", "172.32.0.1", "::ffff:8.8.8.8"})
    EXPECT_FALSE(is_blocked_ip(ip)) << ip;
  // The extension matches in any case, but it needs a name in front of it and must be the last
  // one.
  EXPECT_TRUE(is_skin_pack_path("/tmp/My.VORRELSKIN"));
  EXPECT_FALSE(is_skin_pack_path("/tmp/.vorrelskin"));
  EXPECT_FALSE(is_skin_pack_path("/tmp/a.vorrelskin.zip"));
}

TEST(SkinLink, TheSlotKeepsOnlyTheNewestImportAndAnswersItOnce) {
  PendingSlot slot;
  slot.put(UrlImport{"https://e.com/a"});
  // Replaces the waiting URL even though it is another kind of import; the slot holds one item,
  // not a queue.
  slot.put(FileImport{"/tmp/b.vorrelskin"});
  auto taken = slot.take();
  ASSERT_TRUE(taken);
  // Compared as text, so the key order counts as well.
  EXPECT_EQ(pending_to_json(*taken), R"({"kind":"file","path":"/tmp/b.vorrelskin"})");
  EXPECT_FALSE(slot.take());
}

}  // namespace
}  // namespace vorrel::skin_deeplink
