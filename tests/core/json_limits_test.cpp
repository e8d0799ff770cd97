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

}  // namespace
}  // namespace vorrel::core::json
