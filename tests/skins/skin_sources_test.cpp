// Catalog sources: the stored list, its limits and the official source's rules.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "skins/skin_catalog.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::skin_catalog {
namespace {

namespace fs = std::filesystem;

// Answers any host name with one fixed public address, so made-up hosts such as c0.example get
// through the source rules without a DNS lookup.
skin_net::Resolver public_address() {
  return [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"93.184.216.34"};
  };
}

class SkinSourcesTest : public ::testing::Test {
 protected:
  testing::StandinEnv env;
  fs::path file() { return store::skin_presets_dir() / "sources.json"; }
  // Replaces the whole list with the given text. The stream is a temporary, closed at the end of
  // its statement, so the bytes are in the file before the next list_sources() reads it.
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
};

// Takes the list through three states: no file, a well-formed file and a file with a required
// field missing.
TEST_F(SkinSourcesTest, TheStoredListKeepsOnlyTheOfficialFlag) {
  auto fresh = list_sources();
  ASSERT_EQ(fresh.size(), 1U);
  EXPECT_EQ(fresh[0], (SkinSource{"official", "", true, true, "Official"}));
  // The stored official entry has an id, a URL and a label of its own, yet the list shows the
  // built-in ones. Of that entry just `enabled: false` survives, so editing the file cannot point
  // the official source at another host.
  write(R"([{"id":"x","url":"https://evil.example/","enabled":false,"official":true,"label":"X"},
            {"id":"u1","url":"https://a.example/c.json","enabled":true,"official":false}])");
  auto listed = list_sources();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0], (SkinSource{"official", "", false, true, "Official"}));
  // A missing label reads as empty text, while a missing `enabled`, tried next, costs the whole
  // file.
  EXPECT_EQ(listed[1].label, "");
  // One entry without `enabled`: the file is set aside and the list is the official source.
  write(R"([{"id":"u1","url":"https://a.example/c.json","official":false}])");
  EXPECT_EQ(list_sources().size(), 1U);
  // Listing alone moved the file: no change was asked for between the write and this check.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(store::take_quarantine_notice());
}

// Each damaged list is kept under a name of its own, and the user is told where: a second one
// never replaces the first.
TEST_F(SkinSourcesTest, EveryDamagedListIsSetAsideApartAndReported) {
  (void)store::take_quarantine_notice();
  // Collects the reported paths for comparison after the loop. The notice taken above clears one
  // that was already pending, which would otherwise pass for a report of this test.
  std::vector<std::string> kept;
  // Two kinds of damage: valid JSON with fields missing, and text that is not JSON at all.
  for (const std::string bad : {R"([{"id":"u1"}])", "[not json"}) {
    write(bad);
    EXPECT_EQ(list_sources().size(), 1U);
    EXPECT_FALSE(fs::exists(file()));
    const auto notice = store::take_quarantine_notice();
    ASSERT_TRUE(notice) << bad;
    EXPECT_EQ(fs::path(*notice).parent_path(), file().parent_path());
    std::ifstream in(*notice);
    // The set-aside copy holds the same bytes, so the user's entries can still be recovered by
    // hand.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bad);
    kept.push_back(*notice);
  }
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_NE(kept[0], kept[1]);
  EXPECT_TRUE(fs::exists(kept[0]));
  // The next change starts a fresh list.
  ASSERT_TRUE(add_source("https://a.example/c.json", std::nullopt, public_address()));
  // The official source and the one just added make two; nothing from the damaged lists comes
  // back.
  EXPECT_EQ(list_sources().size(), 2U);
}

// A list that is there but cannot be read lists as the official source; no change is written
// over it, and it is not moved.
TEST_F(SkinSourcesTest, AListThatCannotBeReadIsNeitherMovedNorWrittenOver) {
  // Every kind of unreadable place gets the same calls, and the trace names the kind that failed.
  for (const auto& place : vorrel::testing::unreadable_places(env.root() / "scratch")) {
    SCOPED_TRACE(place.kind);
    vorrel::testing::put_unreadable(file(), place);
    EXPECT_EQ(list_sources().size(), 1U);
    // The same URL and resolver are accepted in the test above, so this refusal comes from the
    // list and not from the address.
    EXPECT_FALSE(add_source("https://a.example/c.json", std::nullopt, public_address()));
    EXPECT_FALSE(remove_source("u1"));
    // Switching off the official source works with a readable list, so here too the unreadable
    // file is the cause.
    EXPECT_FALSE(set_source_enabled("official", false));
    EXPECT_TRUE(vorrel::testing::left_as_it_was(file(), place));
  }
}

// The steps build on one another: the count of stored sources after each one decides which rule
// the next can hit.
TEST_F(SkinSourcesTest, AddRemoveAndSwitchFollowTheirRules) {
  const auto resolve = public_address();
  // Fills all five user places with c0 to c4. The official source does not count towards the
  // limit.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(add_source("https://c" + std::to_string(i) + ".example/catalog.json", std::nullopt,
                           resolve));
  EXPECT_EQ(add_source("https://c9.example/catalog.json", std::nullopt, resolve).error(),
            "preset_limit: max 5 user sources");
  const auto sources = list_sources();
  // Index 0 is the official source, so index 1 is a user source. Removing it leaves four, and the
  // next refusal can then be about the duplicate and not about the limit.
  ASSERT_TRUE(remove_source(sources[1].id));
  EXPECT_EQ(add_source("https://c2.example/catalog.json", std::nullopt, resolve).error(),
            "invalid_pack: source exists");
  // The trailing slash is enough to make this a different URL from the stored c2 one. The label is
  // trimmed before it is cut: cutting first would keep two spaces and 78 letters, not the 80
  // expected below. The list is now full again.
  auto labelled =
      add_source("https://c2.example/catalog.json/", "  " + std::string(100, 'l') + " ", resolve);
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(labelled->label, std::string(80, 'l'));
  EXPECT_EQ(remove_source("official").error(), "invalid_pack: official source cannot be removed");
  EXPECT_EQ(set_source_enabled("nope", false).error(), "not_found: source");
  ASSERT_TRUE(set_source_enabled("official", false));
  EXPECT_FALSE(list_sources()[0].enabled);
  // Five user sources are stored at this point, yet the error is about the URL, so the address is
  // judged before the limit. The check looks at the prefix and leaves the rest of the message
  // free.
  EXPECT_TRUE(
      add_source("http://c7.example/", std::nullopt, resolve).error().starts_with("url_blocked: "));
}

}  // namespace
}  // namespace vorrel::skin_catalog

namespace vorrel::skin_catalog {
namespace {

// The version is pasted in as raw JSON text, so a caller can pass 1.0 or a quoted "1" as well as a
// plain 1.
std::string catalog_of(const std::string& packs, const std::string& version = "1") {
  return R"({"schemaVersion":)" + version + R"(,"packs":[)" + packs + "]}";
}

// `extra` goes in last, after `"bytes":10`. A second `bytes` key given there wins over the first,
// because the JSON parser keeps the last of two equal keys; that is how the size cases below
// override the default.
std::string pack(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","downloadUrl":"https://cat.example/p/)" + id +
         R"(.vorrelskin","sha256":")" + std::string(64, 'A') + R"(","bytes":10)" + extra + "}";
}

TEST(SkinCatalogParse, EveryPackIsCheckedAndTheFirstFaultRefusesTheDocument) {
  // Links must share the origin of this catalog URL. The download links that pack() builds do; the
  // preview on other.example does not.
  const skin_net::UrlPolicy policy{skin_net::UrlPolicy::Mode::SameOrigin,
                                   "https://cat.example/catalog.json"};
  const auto resolve = public_address();
  std::string many;
  // Builds 201 packs. The comma is left out before the first, since a leading one would be a
  // syntax error and hide the count check.
  for (int i = 0; i < 201; ++i) many += (i ? "," : "") + pack("p" + std::to_string(i));
  // Each document has one fault, so the error shows which check caught it. The version has to be a
  // JSON integer: 1.0 equals 1 and is still refused. Sizes of zero, too many bytes and a fraction
  // share one error.
  struct Case {
    std::string doc;
    std::string error;
  } cases[] = {
      {catalog_of(pack("a"), "1.0"), "unsupported_schema: catalog schemaVersion"},
      {catalog_of(pack("a"), "\"1\""), "unsupported_schema: catalog schemaVersion"},
      {catalog_of(many), "too_large: too many packs"},
      {catalog_of(pack("a/b")), "invalid_pack: pack id"},
      {catalog_of(pack("a") + "," + pack("a")), "invalid_pack: duplicate pack id"},
      {catalog_of(pack("a", R"(,"bytes":0)")), "too_large: pack bytes"},
      {catalog_of(pack("a", R"(,"bytes":210763777)")), "too_large: pack bytes"},
      {catalog_of(pack("a", R"(,"bytes":2.5)")), "too_large: pack bytes"},
      {catalog_of(pack("a", R"(,"previewUrl":"https://other.example/a.jpg")")),
       "url_blocked: user source must stay same origin"},
      {R"({"schemaVersion":1})", "invalid_pack: packs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_catalog(c.doc, policy, resolve).error(), c.error) << c.doc.substr(0, 120);
  // A tag that is not text is dropped and the pack stays, unlike the faults above, which refuse
  // the whole document.
  auto parsed = parse_catalog(catalog_of(pack("a", R"(,"tags":["x",3,"y"])")), policy, resolve);
  ASSERT_TRUE(parsed) << parsed.error();
  // The pack gives no name, so its id stands in for it.
  EXPECT_EQ((*parsed)[0].name, "a");
  // The digest was written in capitals and comes back in lower case, giving later comparisons one
  // form.
  EXPECT_EQ((*parsed)[0].sha256, std::string(64, 'a'));
  EXPECT_EQ((*parsed)[0].kind, std::nullopt);
  EXPECT_EQ((*parsed)[0].tags, (std::vector<std::string>{"x", "y"}));
}

TEST_F(SkinSourcesTest, CatalogOperationsRefuseDisabledAndUnconfiguredSources) {
  const auto resolve = public_address();
  // The official source is enabled here but has no URL, which gets an error of its own, apart from
  // the disabled one.
  EXPECT_EQ(load_or_fetch_catalog("official", false, resolve).error(),
            "official_unconfigured: official catalog URL is empty");
  auto added = add_source("https://cat.example/catalog.json", std::nullopt, resolve);
  ASSERT_TRUE(added);
  ASSERT_TRUE(set_source_enabled(added->id, false));
  // The error names the switch and not a network failure, so a disabled source is turned away
  // before its catalog is fetched.
  EXPECT_EQ(load_or_fetch_catalog(added->id, false, resolve).error(),
            "source_disabled: source is disabled");
  EXPECT_EQ(download_pack(added->id, "a", resolve).error(), "source_disabled: source is disabled");
  EXPECT_EQ(load_or_fetch_catalog("nope", false, resolve).error(), "not_found: source");
}

}  // namespace
}  // namespace vorrel::skin_catalog

namespace vorrel::skin_catalog {
namespace {

class SkinCatalogFetchTest : public ::testing::Test {
 protected:
  testing::StandinEnv env;
  // `${base}` stands for the server's own address, which keeps the links on the catalog's origin.
  // The pack body "PK-not-it" is nine bytes long, as declared, so its digest is what fails.
  // Declared after `env`, the server is destroyed before it.
  testing::FakeServer server{
      {.routes = {{"routes",
                   {{{"path", "/catalog.json"},
                     {"json",
                      {{"schemaVersion", 1},
                       {"packs",
                        {{{"id", "ocean"},
                          {"downloadUrl", "${base}/ocean.vorrelskin"},
                          {"previewUrl", "${base}/preview.html"},
                          {"sha256", std::string(64, 'a')},
                          {"bytes", 9}}}}}}},
                    {{"path", "/preview.html"}, {"body", "<html><svg></svg></html>"}},
                    {{"path", "/ocean.vorrelskin"}, {"body", "PK-not-it"}}}}}}};
  // Has to run before the first add_source(), and after the server is up, since its address is the
  // value.
  void SetUp() override { env.set_env("VORREL_APP_SKIN_TEST_ORIGINS", server.base_url()); }
  // Counts catalog requests since the server started and leaves out those for previews and packs.
  std::size_t catalog_requests() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.value("path", "") == "/catalog.json" ? 1 : 0;
    return n;
  }
};

TEST_F(SkinCatalogFetchTest, CachedSixHoursPreviewsOnlyImagesAndAMismatchLeavesNoDownload) {
  auto source = add_source(server.base_url() + "/catalog.json", "Loopback", skin_net::resolve_host);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(load_or_fetch_catalog(source->id, false, skin_net::resolve_host));
  // The second load is answered from the cache, so the count below stays at one. Passing true,
  // further down, fetches in spite of a fresh cache.
  ASSERT_TRUE(load_or_fetch_catalog(source->id, false, skin_net::resolve_host));
  EXPECT_EQ(catalog_requests(), 1U);
  ASSERT_TRUE(load_or_fetch_catalog(source->id, true, skin_net::resolve_host));
  EXPECT_EQ(catalog_requests(), 2U);

  auto preview = preview_path(source->id, "ocean", skin_net::resolve_host);
  ASSERT_TRUE(preview) << preview.error();
  // The call succeeds with an empty value: a body that is no image means "no preview", not an
  // error. Neither the image nor its partial file may remain.
  EXPECT_EQ(*preview, std::nullopt) << "HTML is no preview";
  const auto cache = store::skin_catalog_cache_dir();
  EXPECT_FALSE(fs::exists(cache / source->id / "ocean.jpg"));
  EXPECT_FALSE(fs::exists(cache / source->id / "ocean.jpg.part"));

  EXPECT_EQ(download_pack(source->id, "ocean", skin_net::resolve_host).error(),
            "hash_mismatch: catalog pack sha256");
  // The pack was fetched before its digest could be compared, so the refused download has to be
  // deleted again.
  EXPECT_FALSE(fs::exists(cache / "dl-ocean.vorrelskin"));
  EXPECT_EQ(download_pack(source->id, "nope", skin_net::resolve_host).error(), "not_found: pack");
}

// A catalog written a moment ago is fresh even when its file is stamped a second ahead of the
// clock; one stamped far ahead, or older than six hours, is fetched again.
TEST_F(SkinCatalogFetchTest, TheCachesAgeDecidesAFetch) {
  auto source = add_source(server.base_url() + "/catalog.json", "Loopback", skin_net::resolve_host);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(load_or_fetch_catalog(source->id, false, skin_net::resolve_host));
  const auto cache = store::skin_catalog_cache_dir() / source->id / "catalog.json";
  ASSERT_TRUE(testing::path_under(cache, env.root()));  // it is rewritten on each fetch below
  ASSERT_TRUE(fs::exists(cache));
  // Two stamps within the accepted range and two outside it, one on each side of the clock.
  const struct {
    std::chrono::seconds stamped;  // the file's time against now
    bool fetched;
  } cases[] = {{std::chrono::seconds(1), false},
               {std::chrono::seconds(-3600), false},
               {std::chrono::minutes(10), true},
               {std::chrono::hours(-7), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamped.count());
    // The file is stamped again for every row, because a fetch in an earlier row rewrites it with
    // a current time.
    fs::last_write_time(cache, fs::file_time_type::clock::now() + c.stamped);
    // The count keeps growing and already includes the first load, so a row looks at the
    // difference.
    const auto before = catalog_requests();
    ASSERT_TRUE(load_or_fetch_catalog(source->id, false, skin_net::resolve_host));
    EXPECT_EQ(catalog_requests() - before, c.fetched ? 1U : 0U);
  }
}

}  // namespace
}  // namespace vorrel::skin_catalog
