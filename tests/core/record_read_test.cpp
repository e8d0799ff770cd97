// A record is read from JSON by the field list it is written by: every kind of member, a key under
// an alias, the members a record keeps undeclared, and errors that name where they are.
#include "core/record_read.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace vorrel::core::records {
namespace {

using nlohmann::json;

// Has one optional text that may be missing, so an empty object reads as a Content without text,
// as the second item of parts does below.
struct Content {
  std::optional<std::string> text;
  static constexpr auto fields() { return std::tuple{omitted_field("text", &Content::text)}; }
};

// Covers the kinds of member the reader handles. The one key that must be present is that of kind,
// declared with field; the others use omitted_field, so their absence is no error and the member
// keeps its default.
struct Update {
  std::string kind;
  std::optional<std::string> message_id;
  std::optional<Content> content;
  // The unsigned 32-bit type sets the limits: -1 and 4294967296, which is 2 to the power 32, are
  // refused as out of range instead of wrapping round, and 1.5 is refused as not whole.
  std::uint32_t attempt = 0;
  std::vector<Content> parts;
  std::map<std::string, int> counts;
  // The alternative is chosen by the JSON value, so "w" gives the string. A value that fits
  // neither, such as a list, is reported with the string alternative's message, "expected a
  // string".
  std::optional<std::variant<std::int64_t, std::string>> either;
  double ratio = 0;
  bool done = false;
  json raw;
  Object rest;
  // Points the reader at the member that collects undeclared keys. In the first test "_meta" and
  // "extra" land there, while "session_update" and "msg" do not, being aliases of declared fields.
  static constexpr auto kRest = &Update::rest;
  // Aliases are given to also() as one text with spaces between them, and their order counts:
  // "messageId" is tried first, then "message_id", then "msg". Changing that order changes which
  // value wins when several are present.
  static constexpr auto fields() {
    return std::tuple{also(field("sessionUpdate", &Update::kind), "session_update"),
                      also(omitted_field("messageId", &Update::message_id), "message_id msg"),
                      omitted_field("content", &Update::content),
                      omitted_field("attempt", &Update::attempt),
                      omitted_field("parts", &Update::parts),
                      omitted_field("counts", &Update::counts),
                      omitted_field("either", &Update::either),
                      omitted_field("ratio", &Update::ratio),
                      omitted_field("done", &Update::done),
                      omitted_field("raw", &Update::raw)};
  }
};

TEST(RecordRead, EveryKindOfMemberReadsBackWhatWasWritten) {
  // Must stay non-const: the last check on it expects the text inside to have been moved out by
  // the read. Both kind and message_id are given under aliases here, so those are read as well.
  json in = json::parse(R"({"session_update":"chunk","msg":"m1","content":{"text":"hi"},
    "attempt":3,"parts":[{"text":"a"},{}],"counts":{"x":1},"either":"w","ratio":0.5,"done":true,
    "raw":{"any":[1,2]},"_meta":{"k":1},"extra":null})");
  const auto u = read_json<Update>(in, "update");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->kind, "chunk");
  EXPECT_EQ(u->message_id, "m1");
  ASSERT_TRUE(u->content);
  EXPECT_EQ(u->content->text, "hi");
  EXPECT_EQ(u->attempt, 3u);
  ASSERT_EQ(u->parts.size(), 2u);
  EXPECT_EQ(u->parts[0].text, "a");
  EXPECT_FALSE(u->parts[1].text);
  EXPECT_EQ(u->counts, (std::map<std::string, int>{{"x", 1}}));
  EXPECT_EQ(u->either, (std::variant<std::int64_t, std::string>{std::string("w")}));
  EXPECT_EQ(u->ratio, 0.5);
  EXPECT_TRUE(u->done);
  EXPECT_EQ(u->raw, json::parse(R"({"any":[1,2]})"));
  // Only the members no field names, under none of its keys, are kept beside the record.
  EXPECT_EQ(u->rest.value, nlohmann::ordered_json::parse(R"({"_meta":{"k":1},"extra":null})"));
  // Read from a value the caller gives, its texts are moved out; a const value is left whole.
  EXPECT_EQ(in["content"]["text"], "");
  const json whole = json::parse(R"({"sessionUpdate":"k","content":{"text":"kept"}})");
  ASSERT_TRUE(read_json<Update>(whole));
  EXPECT_EQ(whole["content"]["text"], "kept");
}

// The order comes from the field, not from the JSON text: in the second case "msg" stands first in
// the input, yet "message_id" wins with "b". A null counts as present, so "messageId":null gives
// an empty optional and the "b" under "message_id" is not used as a fallback.
TEST(RecordRead, TheFirstKeyPresentDecidesInTheFieldsOrder) {
  const struct {
    const char* in;
    std::optional<std::string> message_id;
  } cases[] = {
      {R"({"sessionUpdate":"k","messageId":"a","message_id":"b","msg":"c"})", "a"},
      {R"({"sessionUpdate":"k","msg":"c","message_id":"b"})", "b"},
      {R"({"sessionUpdate":"k","msg":"c"})", "c"},
      {R"({"sessionUpdate":"k","messageId":null,"message_id":"b"})", std::nullopt},
      {R"({"sessionUpdate":"k"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto u = read_json<Update>(json::parse(c.in));
    ASSERT_TRUE(u) << c.in << ": " << u.error();
    EXPECT_EQ(u->message_id, c.message_id) << c.in;
  }
}

// The path starts with the name passed to read_json, adds a dot before each member or map key and
// puts a list index in brackets, as in update.parts[1].text. A bad value is named by the key found
// in the input, so 7 under the alias gives update.session_update, whereas a missing field is named
// by its first key, update.sessionUpdate.
TEST(RecordRead, AnErrorNamesThePathOfTheValue) {
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {R"([])", "update: expected an object"},
      {R"({})", "update.sessionUpdate: missing"},
      {R"({"session_update":7})", "update.session_update: expected a string"},
      {R"({"sessionUpdate":"k","content":{"text":5}})", "update.content.text: expected a string"},
      {R"({"sessionUpdate":"k","content":"words"})", "update.content: expected an object"},
      {R"({"sessionUpdate":"k","parts":[{},{"text":[]}]})",
       "update.parts[1].text: expected a string"},
      {R"({"sessionUpdate":"k","parts":{}})", "update.parts: expected a list"},
      {R"({"sessionUpdate":"k","attempt":-1})", "update.attempt: number out of range"},
      {R"({"sessionUpdate":"k","attempt":4294967296})", "update.attempt: number out of range"},
      {R"({"sessionUpdate":"k","attempt":1.5})", "update.attempt: expected a whole number"},
      {R"({"sessionUpdate":"k","counts":{"x":"1"}})", "update.counts.x: expected a whole number"},
      {R"({"sessionUpdate":"k","either":[]})", "update.either: expected a string"},
      {R"({"sessionUpdate":"k","ratio":"half"})", "update.ratio: expected a number"},
      {R"({"sessionUpdate":"k","done":1})", "update.done: expected a boolean"},
  };
  for (const auto& c : cases) {
    const auto u = read_json<Update>(json::parse(c.in), "update");
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace vorrel::core::records
