/*
 * Looks keys up with member() in JSON objects and in values of other types, and compares the
 * compact dump of what the returned pointer leads to with the expected text.
 */
#include "core/record_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorrel::core::json {
namespace {

TEST(RecordJson, MemberFindsAKeyOfAnObjectOnly) {
  const Json doc = Json::parse(R"({"s": "x", "n": null, "o": {"k": 1}})");
  struct Case {
    Json value;
    std::string key;
    // A null pointer here means that member() must return nullptr, while the text "null" means
    // that it must return a pointer to a JSON null.
    const char* found;  // the member's compact text, or nothing
  };
  const std::vector<Case> cases = {
      {doc, "s", "\"x\""},       {doc, "n", "null"},  // null is a member like any other
      {doc, "o", "{\"k\":1}"},   {doc, "missing", nullptr},
      {doc, "", nullptr},        {Json::array({"s"}), "s", nullptr},
      {Json("s"), "s", nullptr}, {Json(nullptr), "s", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + " " + c.key);
    const Json* got = member(c.value, c.key);
    if (!c.found) {
      EXPECT_EQ(got, nullptr);
    } else {
      // Stops the test here, because the next check dereferences got.
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->dump(), c.found);
    }
  }
}

}  // namespace
}  // namespace vorrel::core::json
