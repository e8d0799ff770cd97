#include "core/json.hpp"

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
