#include "core/record_json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorrel::core::json {
namespace {

TEST(RecordJson, WriterKeepsKeyOrderAndItsRulesForMissingValues) {
  const std::optional<std::string> none;
  const std::optional<std::string> some = "x";
  RecordWriter w;
  w.set("id", "a")
      .set_or_null("nullWhenMissing", none)
      .set_or_null("present", some)
      .set_if_present("omittedWhenMissing", none)
      .set_if_true("omittedWhenFalse", false)
      .set_if_true("flag", true)
      .set_if_not_empty("omittedWhenEmpty", std::vector<std::string>{})
      .set_if_not_empty("list", std::vector<std::string>{"p"})
      .set_time("at", std::chrono::system_clock::time_point{std::chrono::milliseconds{1500}});
  EXPECT_EQ(compact(std::move(w).take()),
            R"({"id":"a","nullWhenMissing":null,"present":"x","flag":true,"list":["p"],)"
            R"("at":"1970-01-01T00:00:01.500Z"})");
}

TEST(RecordJson, ReaderKeepsTheFirstFailureAndDefaultsAfterIt) {
  const Json value = {{"id", 7}, {"title", "t"}, {"n", 1}};
  RecordReader r(value, "session");
  EXPECT_EQ(r.required_string("id"), "");
  EXPECT_EQ(r.required_string("title"), "");  // after a failure every read gives its default
  ASSERT_TRUE(r.error());
  EXPECT_EQ(*r.error(), "invalid type: number, expected a string for `id`");

  const Json empty = Json::object();
  RecordReader missing(empty, "session");
  (void)missing.required_string("id");
  EXPECT_EQ(*missing.error(), "missing field `id` in session");

  const Json list = Json::array();
  RecordReader not_object(list, "message");
  EXPECT_EQ(*not_object.error(), "invalid type: array, expected a message object");
}

TEST(RecordJson, MemberFindsAKeyOfAnObjectOnly) {
  const Json doc = Json::parse(R"({"s": "x", "n": null, "o": {"k": 1}})");
  struct Case {
    Json value;
    std::string key;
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
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->dump(), c.found);
    }
  }
}

}  // namespace
}  // namespace vorrel::core::json
