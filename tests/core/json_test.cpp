#include "core/json.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorrel::core::json {
namespace {

TEST(Json, PrettyUsesTwoSpacesAndNoFinalNewline) {
  OrderedJson j;
  j["b"] = 1;
  j["a"] = "é";
  j["list"] = Json::array();
  EXPECT_EQ(pretty(j), "{\n  \"b\": 1,\n  \"a\": \"é\",\n  \"list\": []\n}");
  EXPECT_EQ(compact(j), "{\"b\":1,\"a\":\"é\",\"list\":[]}");
}

TEST(Json, InvalidUtf8IsReplacedInsteadOfThrowing) {
  Json j = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(compact(j),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// The compact text must be the library's own, byte for byte: journals and events written before
// are compared with it, and the page reads it.
template <class J>
std::string library_text(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

TEST(Json, CompactTextIsTheLibrarysForEveryKindOfValue) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  std::vector<std::string> strings = {
      "",
      "plain text",
      controls,
      "quote \" backslash \\ slash / delete \x7f",
      "line\nbreak\ttab\rreturn\bback\fform",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // two, three and four bytes
      "lone \xff byte",
      "cut short \xe2\x82",
      "surrogate \xed\xa0\x80 half",
      "overlong \xc0\xaf slash",
      "past the last code point \xf4\x90\x80\x80",
      std::string("nul \0 inside", 12),
  };
  // Plain runs about as long as the blocks that plain text is passed over in, around escapes.
  for (const std::size_t n : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 64u})
    strings.push_back(std::string(n, 'a') + "\"" + std::string(n, 'b') + "\x01" +
                      std::string(n, 'c') + "\xc3\xa9\\" + std::string(n, 'd') + "\x1f");
  for (const auto& text : strings) {
    SCOPED_TRACE(library_text(Json(text)));
    EXPECT_EQ(compact(Json(text)), library_text(Json(text)));
    Json keyed = Json::object();
    keyed[text] = text;
    EXPECT_EQ(compact(keyed), library_text(keyed));
  }
  const auto tree = *parse(R"({"z":[1,-2,18446744073709551615,0.1,1e300,-0.0,true,false,null],
      "a":{"nested":[[],{}],"e":{}},"m":"x"})");
  EXPECT_EQ(compact(tree), library_text(tree));
  OrderedJson ordered;
  ordered["z"] = 1;
  ordered["a"] = OrderedJson::array({"\n", 2.5, nullptr});
  ordered["m"] = OrderedJson::object();
  EXPECT_EQ(compact(ordered), library_text(ordered));
  EXPECT_EQ(compact(ordered), "{\"z\":1,\"a\":[\"\\n\",2.5,null],\"m\":{}}");
  const Json binary = Json::binary({1, 2, 3}, 7);
  EXPECT_EQ(compact(binary), library_text(binary));
}

TEST(Json, CompactTextOfRandomBytesIsTheLibrarys) {
  // Bytes near every boundary the encoding and the escapes care about.
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x1f, 0x20, '"',  '\\', 'a',  0x7f,
                                           0x80, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef,
                                           0xf0, 0xf4, 0xf5, 0xff, 0x9f, 0xa0};
  std::mt19937 random(20261220);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 12, ' ');
    for (auto& c : text) c = static_cast<char>(bytes[random() % bytes.size()]);
    const Json value = Json::array({text, Json::object({{text, 1}})});
    ASSERT_EQ(compact(value), library_text(value)) << "round " << round;
  }
}

// Long runs of plain text are passed over a word at a time: a byte that needs an escape, and
// its neighbours that do not, at every place in a word and across two words.
TEST(Json, CompactTextFindsEveryEscapeInALongText) {
  const std::vector<std::string> inserts = {
      std::string(1, '\0'), "\x1f", "\"", "\\", " ", "!", "#", "[", "]", "\x7f",
      "\xc3\xa9",           "\n\""};
  for (const auto& insert : inserts) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text(24, 'a');
      text.insert(at, insert);
      SCOPED_TRACE(library_text(Json(text)));
      ASSERT_EQ(compact(Json(text)), library_text(Json(text)));
    }
  }
}

TEST(Json, ParseIsStrictAboutTrailingTextAndOptionallyDuplicates) {
  EXPECT_TRUE(parse("  {\"a\":1}  \n").has_value());
  EXPECT_FALSE(parse("{\"a\":1} x").has_value());
  EXPECT_FALSE(parse("").has_value());
  EXPECT_TRUE(parse("{\"a\":1,\"a\":2}").has_value());
  EXPECT_FALSE(parse("{\"a\":1,\"a\":2}", {.reject_duplicate_keys = true}).has_value());
  EXPECT_TRUE(
      parse("{\"a\":{\"a\":1},\"b\":[{\"a\":1},{\"a\":2}]}", {.reject_duplicate_keys = true})
          .has_value());
}

TEST(Json, TypedGettersRejectOtherKinds) {
  auto j = *parse(R"({"n":4242,"neg":-1,"big":4294967296,"s":"x","b":true})");
  EXPECT_EQ(get_u32(j, "n"), 4242u);
  EXPECT_FALSE(get_u32(j, "neg"));
  EXPECT_FALSE(get_u32(j, "big"));
  EXPECT_FALSE(get_u32(j, "s"));
  EXPECT_EQ(get_string(j, "s"), "x");
  EXPECT_FALSE(get_string(j, "n"));
  EXPECT_EQ(get_bool(j, "b"), true);
  EXPECT_FALSE(get_bool(j, "missing"));
}

}  // namespace
}  // namespace vorrel::core::json

// A file of keys cut short or damaged must not have its key quoted back in the reader's error,
// which can reach a log or the page; where the error is stays in it.
TEST(Json, AReadersErrorNamesWhereTheTextBrokeButQuotesNoneOfIt) {
  const std::string secret = "sk-live-5ecret";
  const std::string texts[] = {
      R"({"apiKey": ")" + secret,                                   // cut short inside the key
      R"({"apiKey": ")" + secret + "\x01" + R"("})",                // a control byte in it
      R"({"apiKey": )" + secret + "}",                              // the key without its quotes
      R"({"apiKey": "x"} )" + secret,                               // text after the value
      R"({"apiKey": ")" + secret + R"('; expected x)" + "\x01\"}",  // the reader's words in it
  };
  for (const auto& text : texts) {
    const auto parsed = vorrel::core::json::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().find("5ecret"), std::string::npos) << parsed.error();
    EXPECT_NE(parsed.error().find("line 1, column"), std::string::npos) << parsed.error();
  }
  EXPECT_EQ(vorrel::core::json::reader_error(
                "syntax error - invalid literal; last read: 'tru'; expected end of input"),
            "syntax error - invalid literal");
}
