// Bounded parsing of outside JSON: nesting beyond the limit and over-long texts are refused with
// a clear error before anything is built; strings that look like brackets do not count.
#include <gtest/gtest.h>

#include "core/json_limits.hpp"

namespace vorrel::core::json {
namespace {

std::string nested(std::size_t levels) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += i % 2 ? "{\"k\":" : "[";
  s += "0";
  for (std::size_t i = levels; i-- > 0;) s += i % 2 ? "}" : "]";
  return s;
}

TEST(JsonLimitsTest, NestingAndSizeLimits) {
  struct Case {
    std::string text;
    bool ok;
    std::string error;
  } cases[] = {
      {nested(256), true, ""},
      {nested(257), false, "JSON nesting deeper than 256 levels"},
      {std::string(90000, '[') + std::string(90000, ']'), false,
       "JSON nesting deeper than 256 levels"},
      {"[\"" + std::string(1000, '[') + "\"]", true, ""},
      {R"(["\"[[[["])", true, ""},
      // An escaped quote does not end a string: the brackets after it are text, and real
      // nesting after a string that holds one still counts.
      {R"(["\")" + std::string(300, '[') + "\"]", true, ""},
      {R"(["\"",)" + nested(256) + "]", false, "JSON nesting deeper than 256 levels"},
      {R"({"k\"":)" + nested(256) + "}", false, "JSON nesting deeper than 256 levels"},
      {R"(["\\",)" + nested(256) + "]", false, "JSON nesting deeper than 256 levels"},
      {"[1,", false, "parse error"},
  };
  for (const auto& k : cases) {
    auto r = parse_bounded(k.text);
    EXPECT_EQ(r.has_value(), k.ok) << k.text.substr(0, 40);
    if (!k.ok) {
      EXPECT_NE(r.error().find(k.error), std::string::npos) << r.error();
    }
  }
  std::string long_text(101, ' ');
  long_text.back() = '1';
  auto big = parse_bounded(long_text, {.max_depth = 4, .max_bytes = 64});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "JSON text larger than 64 bytes");
  EXPECT_EQ(*parse_bounded(R"({"a":[1,{"b":2}]})"), (nlohmann::json{{"a", {1, {{"b", 2}}}}}));
}

// What a hostile text may cost is judged before anything is built, and its refusal stays short.
TEST(JsonLimitsTest, ValueCountAndErrorLengthAreBounded) {
  struct Case {
    std::string text;
    Limits limits;
    std::string error;  // empty: parses
  } cases[] = {
      {"[1,2,3]", {.max_values = 4}, ""},
      {"[1,2,3,4]", {.max_values = 4}, "JSON text holds more than 4 values"},
      {R"({"a":[1],"b":{}})", {.max_values = 5}, ""},
      {R"({"a":[1],"b":{"c":1}})", {.max_values = 4}, "JSON text holds more than 4 values"},
      // Separators inside strings build nothing.
      {"[\"" + std::string(5000, ',') + "\"]", {.max_values = 4}, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_bounded(c.text, c.limits);
    EXPECT_EQ(r.has_value(), c.error.empty()) << c.text.substr(0, 40);
    if (!r) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  std::string big_array = "[";
  for (int i = 0; i < 1'100'000; ++i) big_array += "1,";
  big_array += "1]";
  EXPECT_EQ(parse_bounded(big_array).error(), "JSON text holds more than 1048576 values");

  // The parser quotes the token it stopped in: an unterminated 10 MB string, or invalid UTF-8.
  for (const std::string& text :
       {"[\"" + std::string(10 << 20, 'a'), "[\"" + std::string(1 << 20, 'a') + "\xff\"]"}) {
    auto r = parse_bounded(text);
    ASSERT_FALSE(r);
    EXPECT_LE(r.error().size(), kMaxErrorChars + 3);
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace vorrel::core::json
