// The media address rules, the reading of the agent's answer and the item reader.
#include <gtest/gtest.h>

#include "skins/wallpaper_source.hpp"
#include "support/standin_env.hpp"

namespace vorrel::wallpaper_source {
namespace {

using json = nlohmann::json;

TEST(WallpaperPolicy, ShortHashDropsLeadingZeros) {
  // The result has no fixed width: "abc" gives eight hex digits and "li" six, so code that builds
  // names or ids from it must not count on eight.
  EXPECT_EQ(short_sha256_hex("abc"), "ba7816bf");
  EXPECT_EQ(short_sha256_hex("li"), "a9e425");
}

TEST(WallpaperPolicy, FullSizeRewriting) {
  // Surrounding blanks go first, then a size suffix is swapped: "abc.jpg:medium" becomes
  // "abc.jpg:orig". An address that already ends in ":orig" gains "?name=orig", and an existing
  // "name=small" in the query is replaced in place. The path match is case-sensitive, so "/MEDIA/"
  // stays as it was; a foreign host is trimmed but not rewritten, and blank input gives an empty
  // string.
  const std::pair<const char*, const char*> cases[] = {
      {"  https://img.agora-social.com/media/abc.jpg:medium ",
       "https://img.agora-social.com/media/abc.jpg:orig"},
      {"https://img.agora-social.com/media/abc.jpg:large",
       "https://img.agora-social.com/media/abc.jpg:orig"},
      {"https://img.agora-social.com/media/abc.jpg:orig",
       "https://img.agora-social.com/media/abc.jpg:orig?name=orig"},
      {"https://img.agora-social.com/media/a?format=jpg&name=small",
       "https://img.agora-social.com/media/a?format=jpg&name=orig"},
      {"https://img.agora-social.com/MEDIA/a.jpg:small",
       "https://img.agora-social.com/MEDIA/a.jpg:small"},
      {" https://other.example/media/a.jpg:small ", "https://other.example/media/a.jpg:small"},
      {"   ", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(upgrade_media_url(in), want) << in;
}

// A hosts file that cannot be read (a folder, a file whose reads fail) leaves the built-in hosts,
// as a missing one does.
TEST(WallpaperPolicy, AnUnreadableHostsFileKeepsTheBuiltInHosts) {
  // Read before the variable is set, so it holds the value each bad path has to fall back to.
  const auto built_in = host_table().social_image_host;
  // On Linux /proc/self/mem opens without error, but a read at offset 0 fails because nothing is
  // mapped there. It covers a failure that a check of the open alone would miss.
  for (const char* hosts : {"/no/such/hosts.json", "/tmp", "/proc/self/mem"}) {
    testing::ScopedEnv env;
    env.set("VORREL_APP_WALLPAPER_HOSTS", hosts);
    EXPECT_EQ(host_table().social_image_host, built_in) << hosts;
    // Comparing one table field is not enough: the rewrite shows that the address rules still work
    // with the table that was kept.
    EXPECT_EQ(upgrade_media_url("https://img.agora-social.com/media/a.jpg:small"),
              "https://img.agora-social.com/media/a.jpg:orig")
        << hosts;
  }
}

TEST(WallpaperPolicy, HostAndAddressRules) {
  struct Case {
    const char* url;
    // The host flag covers scheme and host name alone; the address flag also needs an acceptable
    // path or subdomain. So a bare domain can pass the first and fail the second, while no row
    // passes the second without the first.
    bool host, address;
  } cases[] = {
      {"http://img.agora-social.com/media/a.jpg", true, true},
      {"https://cdn.img.agora-social.com/media/a.jpg", true, true},
      {"https://agora-social.com/media/a.jpg", false, false},
      {"https://zentari.ai/a.png", true, false},
      {"https://imgen.zentari.ai/a.png", true, true},
      {"https://images.zentari.ai/a.png", true, true},
      {"https://cdn.urorazadi.app", true, true},
      {"https://img.agora-social.com/PROFILE_IMAGES/a.jpg", true, false},
      {"https://img.agora-social.com/media/placeholder.jpg", true, false},
      {"https://img.agora-social.com/avatar.jpg", true, false},
      {"ftp://img.agora-social.com/media/a.jpg", false, false},
      {"https://evil-agora-social.com/media/a.jpg", false, false},
      {"not a url", false, false},
  };
  // Subdomains match at a dot: "cdn.img." in front passes, "evil-" glued to the name does not. The
  // profile folder is refused even in capitals, unlike the case-sensitive "/MEDIA/" of the size
  // rewriting.
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_media_host(c.url), c.host) << c.url;
    EXPECT_EQ(is_allowed_media_url(c.url), c.address) << c.url;
  }
}

TEST(WallpaperPolicy, StatusIdOfAPostAddress) {
  // An id needs at least eight digits: seven are refused, eight pass, also bare and padded with
  // blanks. In an address the number must follow a "status" segment, in either case. The first
  // such segment decides, so "status/123/status/12345678" gives nothing although a long enough id
  // comes later.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"1234567", std::nullopt},
      {" 12345678 ", "12345678"},
      {"https://agora.social/user/Status/12345678/photo/1", "12345678"},
      {"https://agora.social/user/status/123/status/12345678", std::nullopt},
      {"https://agora.social/12345678", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(extract_post_status_id(in), want) << in;
}

TEST(WallpaperPolicy, AgentOutputInEveryShape) {
  const std::string img = "https://img.agora-social.com/media/";
  struct Case {
    std::string out;
    // No value means nothing could be read from the output. That differs from an empty items list,
    // which is what prose holding a JSON object without "fullUrl" gives.
    std::optional<json> want;
  } cases[] = {
      {"", std::nullopt},
      {R"([{"fullUrl":"a"}])", json{{"items", json::array({{{"fullUrl", "a"}}})}}},
      {R"({"structuredOutput":null,"text":"Here:\n```json\n{\"items\":[{\"fullUrl\":\"b\"}]}\n```"})",
       json{{"items", json::array({{{"fullUrl", "b"}}})}}},
      {R"({"structuredOutput":{"items":[{"fullUrl":"c"}]}})",
       json{{"items", json::array({{{"fullUrl", "c"}}})}}},
      {"42", json(42)},
      {R"(Found {"fullUrl":"d","n":{"x":1}} and { unclosed)",
       json{{"items", json::array({{{"fullUrl", "d"}, {"n", {{"x", 1}}}}})}}},
      {R"(only {"other":1} here)", json{{"items", json::array()}}},
      {R"(broken { then {"fullUrl":"e"})", std::nullopt},
      {"See (" + img + "a.jpg:small). Also " + img + "b.png. And " + img + "b.png again, and " +
           "https://elsewhere.example/c.jpg.",
       json{{"items", json::array({{{"fullUrl", img + "a.jpg:orig"}, {"kind", "image"}},
                                   {{"fullUrl", img + "b.png?name=orig"}, {"kind", "image"}}})}}},
  };
  // A bare array is wrapped in "items", a null structuredOutput falls through to the fenced JSON
  // in "text", and a lone 42 comes back as it is. In prose, balanced objects are picked out; in
  // "broken { then {...}" the first brace never closes, so the object inside it is not found.
  // Failing that, media addresses are collected without trailing punctuation, upgraded to full
  // size and listed once, so the repeated b.png yields one item.
  for (const auto& c : cases) EXPECT_EQ(parse_agent_cli_output(c.out), c.want) << c.out;
}

TEST(WallpaperPolicy, ItemReaderCleansTheAnswer) {
  const std::string img = "https://img.agora-social.com/media/a.jpg";
  // Seven entries go in. The second repeats the first once both sizes become ":orig", and the
  // third has no address but a local path, so five come out.
  const auto answer = json::parse(R"({"items":[
    {"fullUrl":")" + img + R"(:small","thumbUrl":5,"thumb_url":"t","width":1920,"height":-5,
     "username":"@@someone","postUrl":"https://www.agora.social/someone/status/12345678",
     "likes":7,"textPreview":")" + std::string(200, 'x') +
                                  R"("},
    {"fullUrl":")" + img + R"(:large"},
    {"localPath":"/only/a/path.png"},
    {"url":"https://imgen.zentari.ai/b.png","width":1920.0,"post_url":"https://agora.social/i/web/status/12345678"},
    {"url":"https://imgen.zentari.ai/c.png","postUrl":"12345678","username":"@someone "},
    {"url":"https://imgen.zentari.ai/d.png","postUrl":"ftp://agora.social/u/status/12345678"},
    {"url":"https://imgen.zentari.ai/e.png","postUrl":"1234567"}
  ]})");
  const auto items = items_from_answer(answer, "x");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].full_url, img + ":orig");
  // Neither the number in "thumbUrl" nor the "t" in "thumb_url" is taken, so the thumbnail falls
  // back to the full address.
  EXPECT_EQ(items[0].thumb_url, img + ":orig");
  EXPECT_EQ(items[0].width, 1920u);
  // A size must be a non-negative JSON integer: -5 is dropped here, and 1920.0 below is dropped
  // too because it is a float.
  EXPECT_EQ(items[0].height, std::nullopt);
  EXPECT_EQ(items[0].username, "someone");
  EXPECT_EQ(items[0].post_url, "https://agora.social/someone/status/12345678");
  EXPECT_EQ(items[0].text_preview->size(), 160u);
  EXPECT_EQ(items[0].likes, 7);
  EXPECT_EQ(items[0].id, "x-0-" + short_sha256_hex(img + ":orig"));
  // The number in an id is the position in the answer, not in the result: b.png is the second item
  // kept but entry 3, so dropped entries leave gaps.
  EXPECT_EQ(items[1].id, "x-3-" + short_sha256_hex("https://imgen.zentari.ai/b.png"));
  EXPECT_EQ(items[1].width, std::nullopt);
  EXPECT_EQ(items[1].post_url, "https://agora.social/i/status/12345678");
  // A bare status id becomes an address by borrowing the item's username, here "@someone " without
  // its sign and blank.
  EXPECT_EQ(items[2].post_url, "https://agora.social/someone/status/12345678");
  EXPECT_EQ(items[3].post_url, std::nullopt);
  EXPECT_EQ(items[4].post_url, std::nullopt);
  // Comparing the dumped text pins the key order as well, and shows that absent fields are left
  // out rather than written as null.
  EXPECT_EQ(
      item_to_json(items[3]).dump(),
      R"({"id":"x-5-)" + short_sha256_hex("https://imgen.zentari.ai/d.png") +
          R"(","thumbUrl":"https://imgen.zentari.ai/d.png","fullUrl":"https://imgen.zentari.ai/d.png","kind":"image","source":"x"})");
}

TEST(WallpaperPolicy, DownloadExtensionAndMediaType) {
  // A known content type wins over the address, so video/webm beats ".png". With an empty or
  // generic type the path's extension is used, lowercased and without the query; an unknown one
  // such as ".backup" ends as "jpg".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Image/PNG", "https://h/a", "png"},
      {"", "https://h/photo.PNG", "png"},
      {"application/octet-stream", "https://h/image.jpeg?x=1", "jpeg"},
      {"application/octet-stream", "https://h/file.backup", "jpg"},
      {"video/webm", "https://h/a.png", "webm"},
  };
  for (auto [type, url, want] : cases) EXPECT_EQ(download_extension(type, url), want) << url;
  EXPECT_EQ(mime_for_extension("JPEG"), "image/jpeg");
  EXPECT_EQ(mime_for_extension("m4v"), "video/mp4");
  EXPECT_EQ(mime_for_extension(""), "application/octet-stream");
}

}  // namespace
}  // namespace vorrel::wallpaper_source
