// manifest.json: the checks in their order and the normalisation of every key.
#include <gtest/gtest.h>

#include "skins/skin_pack.hpp"

namespace vorrel::skin_pack {
namespace {

using Json = nlohmann::json;

// The smallest manifest that is accepted. It has no skin key, which by itself brings the
// "unknown_skin" warning.
Json base() {
  return {{"schemaVersion", 1}, {"name", "Ocean"}};
}

// Several rows break more than one rule, and the expected error shows which check runs first. The
// empty object also lacks a name but is refused for its version; the "kind Image" row also lacks
// its file but is refused for the mismatch. "tokens" is refused by its mere presence, even as
// null. Version 1.0 fails because it parses as a floating-point value, although it compares equal
// to 1 in nlohmann::json.
TEST(SkinManifest, RefusalsComeInTheirOrder) {
  const std::string hash(64, 'a');
  auto with = [](Json extra) {
    Json m = base();
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
  };
  // A complete wallpaper declaration; the last three rows pair it with a missing file, another
  // file name and another hash.
  const Json png = {
      {"file", "assets/wallpaper.png"}, {"kind", "image"}, {"mime", "image/png"}, {"sha256", hash}};
  struct Case {
    const char* what;
    Json manifest;
    // This and the next two fields describe the asset found in the pack: whether there is one, its
    // entry name and its hash.
    bool present;
    std::optional<std::string> entry, sha;
    std::string error;
  } cases[] = {
      {"not an object", Json::array(), false, {}, {}, "invalid_pack: manifest is not an object"},
      {"empty", Json::object(), false, {}, {}, "unsupported_schema: schemaVersion must be 1"},
      {"tokens null",
       with({{"tokens", nullptr}}),
       false,
       {},
       {},
       "unsupported_schema: tokens/style/css not allowed"},
      {"1.0",
       Json::parse(R"({"schemaVersion":1.0,"name":"x"})"),
       false,
       {},
       {},
       "unsupported_schema: schemaVersion must be 1"},
      {"string version",
       with({{"schemaVersion", "1"}}),
       false,
       {},
       {},
       "unsupported_schema: schemaVersion must be 1"},
      {"blank name", with({{"name", "   "}}), false, {}, {}, "invalid_pack: name required"},
      {"81 chars",
       with({{"name", std::string(81, 'x')}}),
       false,
       {},
       {},
       "invalid_pack: name required"},
      {"asset without wallpaper", base(), true, "assets/wallpaper.png", hash,
       "invalid_pack: wallpaper file present but manifest.wallpaper is null"},
      {"wallpaper a string",
       with({{"wallpaper", "x"}}),
       false,
       {},
       {},
       "invalid_pack: wallpaper must be object or null"},
      {"bad file",
       with({{"wallpaper", {{"file", "wallpaper.png"}}}}),
       false,
       {},
       {},
       "invalid_pack: wallpaper.file"},
      {"kind Image",
       with({{"wallpaper",
              {{"file", "assets/wallpaper.png"}, {"kind", "Image"}, {"mime", "image/png"}}}}),
       false,
       {},
       {},
       "invalid_pack: wallpaper kind/mime mismatch"},
      {"short hash",
       with({{"wallpaper",
              {{"file", "assets/wallpaper.png"},
               {"kind", "image"},
               {"mime", "image/png"},
               {"sha256", "abc"}}}}),
       true, "assets/wallpaper.png", hash, "invalid_pack: wallpaper.sha256"},
      {"declared, missing",
       with({{"wallpaper", png}}),
       false,
       {},
       {},
       "invalid_pack: wallpaper declared but file missing"},
      {"other asset", with({{"wallpaper", png}}), true, "assets/wallpaper.jpg", hash,
       "invalid_pack: wallpaper file name mismatch"},
      {"other bytes", with({{"wallpaper", png}}), true, "assets/wallpaper.png",
       std::string(64, 'b'), "hash_mismatch: wallpaper sha256"},
  };
  for (const auto& c : cases) {
    auto r = validate_manifest(c.manifest, c.present, c.entry, c.sha);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(SkinManifest, ValuesAreNormalisedNotRefused) {
  Json m = Json::parse(R"({"schemaVersion":1,"name":"  Été sur la mer  ","skin":"Rose",
    "scrim":42.5,"composerOpacity":-5,"uiOpacity":"50","textColor":" #ABC ","fontShadow":"Yes",
    "createdAt":1.7e12,"id":"from-id","description":")" +
                       std::string(600, 'd') + R"(",
    "wallpaper":{"file":"Assets/Wallpaper.MP4","kind":"video","mime":"video/mp4",
      "sha256":")" + std::string(64, 'A') +
                       R"(","width":1920,"height":-1,
      "focus":{"cx":0.2},"clip":{"start":1,"end":3}}})");
  // The manifest writes the file name with capitals and the hash in upper case, and both must
  // still match these lower-case values.
  auto r = validate_manifest(m, true, "assets/wallpaper.mp4", std::string(64, 'a'));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Été sur la mer");
  // An unknown skin falls back to "default", while the requested name is kept beside it and a
  // warning is added.
  EXPECT_EQ(r->skin, "default");
  EXPECT_EQ(r->requested_skin, "Rose");
  EXPECT_EQ(r->warnings, std::vector<std::string>{"unknown_skin"});
  EXPECT_EQ(r->scrim, 43);
  // A value out of range becomes 100 rather than the nearest bound, and so does the string "50"
  // for uiOpacity.
  EXPECT_EQ(r->composer_opacity, 100);
  EXPECT_EQ(r->ui_opacity, 100);
  EXPECT_EQ(r->text_color, "#aabbcc");
  EXPECT_TRUE(r->font_shadow);
  // 1.7e12 parses as a floating-point number, and the whole-number value it stands for must not be
  // taken over.
  EXPECT_NE(r->created_at, 1'700'000'000'000);
  EXPECT_EQ(r->source_id, "from-id");
  EXPECT_EQ(r->description.size(), 500u);
  ASSERT_TRUE(r->wallpaper);
  EXPECT_EQ(r->wallpaper->width, 1920u);
  // The bad height is dropped alone; the width beside it stays.
  EXPECT_FALSE(r->wallpaper->height);
  EXPECT_TRUE(r->wallpaper->clip);

  const auto j = inspect_to_json(*r);
  // Collects the keys in output order, so the comparison fails on a key that is moved as well as
  // on one added or lost.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id", "sourceId", "name", "description", "author", "createdAt", "skin",
                "requestedSkin", "scrim", "composerOpacity", "uiOpacity", "textColor", "fontShadow",
                "themePreference", "wallpaper", "previewPath", "warnings", "source"}));
  // The focus is passed on as the manifest gave it, without defaults for cy and zoom.
  EXPECT_EQ(j["wallpaper"]["focus"], nlohmann::ordered_json::parse(R"({"cx":0.2})"));
}

TEST(SkinManifest, SmallRulesAtTheirEdges) {
  // Rounding comes before the range check: -0.4 rounds to 0 and 100.4 to 100, so both are in
  // range, while -5 is not and gives 100. Halves go up, 42.5 to 43.
  struct Pct {
    Json v;
    int want;
  } pcts[] = {{-5, 100}, {100.4, 100}, {99.5, 100}, {42.5, 43},
              {-0.4, 0}, {"50", 100},  {100, 100},  {0, 0}};
  for (const auto& p : pcts) EXPECT_EQ(percent_or_100(p.v), p.want) << p.v;
  // Surrounding spaces are trimmed, three digits are doubled to six and letters are lowered. Four
  // digits, words and non-strings give no colour.
  struct Color {
    Json v;
    std::optional<std::string> want;
  } colors[] = {{" #ABC ", "#aabbcc"},     {"#abcd", std::nullopt}, {"Theme", std::nullopt},
                {"#GGGGGG", std::nullopt}, {"#336699", "#336699"},  {5, std::nullopt}};
  for (const auto& c : colors) EXPECT_EQ(normalize_text_color(c.v), c.want) << c.v;
  // Of the numbers tried, 1 counts as true and 2 does not, so being nonzero is not enough.
  struct Shadow {
    Json v;
    bool want;
  } shadows[] = {{"Yes", true}, {2, false},   {"false", false},
                 {1, true},     {true, true}, {nullptr, false}};
  for (const auto& s : shadows) EXPECT_EQ(parse_font_shadow(s.v), s.want) << s.v;

  auto none = validate_manifest(base(), false, {}, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->wallpaper);
  // No skin key and no wallpaper give one warning each, in this order, and neither makes the
  // manifest invalid.
  EXPECT_EQ(none->warnings, (std::vector<std::string>{"unknown_skin", "will_clear_wallpaper"}));
  EXPECT_EQ(none->requested_skin, "");
  Json eighty = base();
  // Eighty "é" take 160 bytes in UTF-8, so the limit of 80 must count characters; a byte count
  // would refuse this name.
  eighty["name"] = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "é";
    return s;
  }();
  EXPECT_TRUE(validate_manifest(eighty, false, {}, {}));
}

}  // namespace
}  // namespace vorrel::skin_pack
