// Bounded parsing of outside JSON: nesting beyond the limit and over-long texts are refused with
// a clear error before anything is built; strings that look like brackets do not count. Free JSON
// a record keeps is held to its depth, width and size.
#include "core/json_limits.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/field_limits.hpp"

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

namespace vorrel::core::json {
namespace {

nlohmann::json nested_value(std::size_t levels) {
  nlohmann::json out = "x";
  for (std::size_t i = 0; i < levels; ++i) out = nlohmann::json{{"d", std::move(out)}};
  return out;
}

nlohmann::json object_of(std::size_t keys) {
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t i = 0; i < keys; ++i) out["k" + std::to_string(i)] = 1;
  return out;
}

// Free JSON a record keeps: as deep, as wide and as large as the limits allow, and refused by the
// field's name one step beyond each, in a sorted and in an ordered value alike.
TEST(JsonLimitsTest, StoredValuesAreHeldToDepthWidthAndSize) {
  const ValueLimits small{.max_depth = 4, .max_members = 3, .max_bytes = 20};
  struct Case {
    nlohmann::json value;
    std::string refusal;  // empty: taken
  };
  const std::vector<Case> cases = {
      {nested_value(4), ""},
      {nested_value(5), "`options` nests too deeply (more than 4 levels). Nothing was saved."},
      {object_of(3), ""},
      {object_of(4), "`options` holds too many entries (4, at most 3). Nothing was saved."},
      {nlohmann::json::array({1, 2, 3, 4}),
       "`options` holds too many entries (4, at most 3). Nothing was saved."},
      {{{"a", std::string(19, 'x')}}, ""},
      {{{"ab", std::string(19, 'x')}},
       "`options` is too long (21 bytes, at most 20). Nothing was saved."},
      {nlohmann::json::array({std::string(11, 'x'), std::string(10, 'x')}),
       "`options` is too long (21 bytes, at most 20). Nothing was saved."},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump().substr(0, 80));
    for (const auto& got : {check_value("options", c.value, small),
                            check_value("options", nlohmann::ordered_json(c.value), small)}) {
      if (c.refusal.empty())
        EXPECT_TRUE(got) << got.error();
      else
        EXPECT_EQ(got ? std::string("taken") : got.error(), c.refusal);
    }
  }
  // The record limits themselves: a channel's options 240 levels deep are refused.
  EXPECT_FALSE(check_value("options", nested_value(240)));
  EXPECT_TRUE(check_value("options", nested_value(limits::kMaxNestingLevels)));
}

}  // namespace
}  // namespace vorrel::core::json
