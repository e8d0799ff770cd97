// A record is written as JSON and described in the catalogue's type language from one field
// list: the two must say the same thing for every kind of member.
#include "core/record.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_catalog.hpp"

namespace vorrel::core::records {
namespace {

// Serves both sides of one_of: the type text lists these words in this order, and the writer
// refuses a word that is not among them. Changing the list changes the expected texts and the
// death pattern below.
constexpr std::string_view kLevels[] = {"ok", "warn", "fail"};

// Having kRecordName makes shape_text answer "Inner" wherever this type appears, instead of
// spelling out its fields.
struct Inner {
  static constexpr std::string_view kRecordName = "Inner";
  std::string id;
  static constexpr auto fields() { return std::tuple{field("id", &Inner::id)}; }
};

// Holds one member for each way a value can be typed or left out. The defaults matter, since an
// untouched Every is written and compared too.
struct Every {
  static constexpr std::string_view kRecordName = "Every";
  std::string text;
  bool flag = false;
  int count = 0;
  // Declared with field, so an empty optional is still written, as null; left_out beside it uses
  // omitted_field and loses its key when empty.
  std::optional<std::string> maybe;
  std::optional<double> left_out;
  // Two levels give three outcomes: an empty outer optional leaves the key out, a set outer one
  // with an empty inner one writes null, and a set inner one writes the text.
  std::optional<std::optional<std::string>> absent_or_null;
  std::vector<Inner> inners;
  std::vector<std::string> tags;
  std::map<std::string, std::vector<std::string>> groups;
  // Starts as "x" because the empty record's expected JSON shows that text; without the
  // initialiser it would hold an empty string.
  std::variant<std::string, double> either = std::string("x");
  // The default must be one of kLevels, or writing an untouched record would end the process.
  std::string level = "ok";
  bool quiet = false;
  Unknown raw;
  Object extra;
  // The order of this tuple is the order of the entries in the type text and of the keys in the
  // JSON, so moving a line here changes both expected texts. With omitted_field, the empty list in
  // tags and the false in quiet drop their keys, while inners, declared with field, is written as
  // [].
  static constexpr auto fields() {
    return std::tuple{field("text", &Every::text),
                      field("flag", &Every::flag),
                      field("count", &Every::count),
                      field("maybe", &Every::maybe),
                      omitted_field("leftOut", &Every::left_out),
                      omitted_field("absentOrNull", &Every::absent_or_null),
                      field("inners", &Every::inners),
                      omitted_field("tags", &Every::tags),
                      field("groups", &Every::groups),
                      field("either", &Every::either),
                      one_of(field("level", &Every::level), kLevels),
                      omitted_field("quiet", &Every::quiet),
                      field("raw", &Every::raw),
                      field("extra", &Every::extra)};
  }
};

// An answer that is not shared: described by its fields.
struct Page {
  int total = 0;
  std::vector<Inner> rows;
  static constexpr auto fields() {
    return std::tuple{field("total", &Page::total), field("rows", &Page::rows)};
  }
};

TEST(RecordTest, TheTypeTextSaysWhatTheWriterWrites) {
  EXPECT_EQ(fields_text<Every>(),
            "text: string, flag: boolean, count: number, maybe: string | null, "
            "leftOut?: number, absentOrNull?: string | null, inners: Inner[], tags?: string[], "
            "groups: Record<string[]>, either: string | number, level: 'ok' | 'warn' | 'fail', "
            "quiet?: boolean, raw: unknown, extra: object");
  // The empty record: every key the type requires is there, every "?" key left out.
  EXPECT_EQ(to_json(Every{}).dump(),
            R"({"text":"","flag":false,"count":0,"maybe":null,"inners":[],"groups":{},)"
            R"("either":"x","level":"ok","raw":null,"extra":{}})");
  // Designated initialisers must follow the order in which Every declares its members, so
  // reordering the struct stops this from compiling. The value 2.0 selects the double in either
  // and is written as 2.0.
  Every full{.text = "t",
             .flag = true,
             .count = 3,
             .maybe = "m",
             .left_out = 1.5,
             .absent_or_null = std::optional<std::string>{},
             .inners = {{"a"}},
             .tags = {"x"},
             .groups = {{"g", {"y"}}},
             .either = 2.0,
             .level = "warn",
             .quiet = true,
             .raw = Unknown::parse(R"([1,{"k":true}])"),
             .extra = {Unknown::parse(R"({"free":1})")}};
  EXPECT_EQ(to_json(full).dump(),
            R"({"text":"t","flag":true,"count":3,"maybe":"m","leftOut":1.5,"absentOrNull":null,)"
            R"("inners":[{"id":"a"}],"tags":["x"],"groups":{"g":["y"]},"either":2.0,)"
            R"("level":"warn","quiet":true,"raw":[1,{"k":true}],"extra":{"free":1}})");
  // What the writer writes is what the catalogue's check accepts for the text.
  const events::RecordInfo inner[] = {{"Inner", "id: string"}};
  // An empty list of mismatches means the value fits the text. The record table has to be passed
  // along because the text says Inner[] without saying what an Inner is.
  for (const auto& value : {to_json<nlohmann::json>(Every{}), to_json<nlohmann::json>(full)})
    EXPECT_EQ(events::shape_mismatches(fields_text<Every>(), value, inner),
              std::vector<std::string>{})
        << value.dump();
}

// Every and Inner have a record name and appear by it; Page has none, so its fields are written
// out. A list adds [] and an optional adds "| null" to the shape of what it holds.
TEST(RecordTest, ShapesNameSharedRecordsAndSpellOutTheRest) {
  EXPECT_EQ(shape_text<Every>(), "Every");
  EXPECT_EQ(shape_text<std::optional<Inner>>(), "Inner | null");
  EXPECT_EQ(shape_text<std::vector<Inner>>(), "Inner[]");
  EXPECT_EQ(shape_text<Page>(), "total: number, rows: Inner[]");
  EXPECT_EQ(shape_text<std::nullptr_t>(), "null");
  EXPECT_EQ(shape_text<bool>(), "boolean");
  // The records a shape reaches, nested ones first, each named as declared.
  std::vector<std::string> reached;
  // The walk goes through the list to Every and on to the Inner that its rows hold, and reports
  // Inner before the record that uses it.
  visit_records<std::vector<Every>>(
      [&](std::string_view name, const std::string&) { reached.emplace_back(name); });
  EXPECT_EQ(reached, (std::vector<std::string>{"Inner", "Every"}));
}

TEST(RecordTest, TablesKeepEachRecordOnceAndTheirTextsThroughAMove) {
  events::Tables tables;
  // Both results reach Inner, the first through the rows of Page and the second directly, yet one
  // record is expected. Page adds no record of its own, having no name.
  tables.result<Page>("page_read").result<std::vector<Inner>>("inners_list");
  // From here on the test reads moved alone, so names, field texts and shapes must still hold
  // after the tables have changed owner.
  events::Tables moved = std::move(tables);
  ASSERT_EQ(moved.records.size(), 1u);
  EXPECT_EQ(moved.records[0].name, "Inner");
  EXPECT_EQ(moved.records[0].fields, "id: string");
  ASSERT_EQ(moved.results.size(), 2u);
  EXPECT_EQ(moved.results[0].shape, "total: number, rows: Inner[]");
  EXPECT_EQ(moved.results[1].shape, "Inner[]");
}

// Words where a field may hold several or none.
struct Words {
  std::optional<std::string> maybe;
  std::vector<std::string> many;
  static constexpr auto fields() {
    return std::tuple{one_of(field("maybe", &Words::maybe), kLevels),
                      one_of(field("many", &Words::many), kLevels)};
  }
};

// A word outside its field's set is refused when written, wherever the field holds it; the words
// of the set (and an empty optional or list) are written as they stand.
TEST(RecordDeathTest, AWordOutsideItsSetIsRefusedWhenWritten) {
  // The call is kept in a function so that it runs inside EXPECT_DEATH, where a child process ends
  // in place of the test.
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* key;
    const char* word;
  };
  const std::vector<Case> cases = {
      {"a text", [] { to_json(Every{.level = "warning"}); }, "level", "warning"},
      {"an empty text", [] { to_json(Every{.level = ""}); }, "level", ""},
      {"an optional text", [] { to_json(Words{.maybe = "bad"}); }, "maybe", "bad"},
      {"an item of a list",
       [] {
         // The first word is allowed and the second is not, so the message must name "bad", which
         // shows that the check goes on past the first item.
         to_json(Words{.many = {"ok", "bad"}});
       },
       "many", "bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is a regular expression searched for in the child's error output. The bar
    // between the words is escaped because a plain one would mean "or", and half of the message
    // would then be enough to match.
    EXPECT_DEATH(c.write(), "record key \"" + std::string(c.key) + "\" written with \"" +
                                std::string(c.word) + "\", not one of 'ok' \\| 'warn'");
  }
  for (auto word : kLevels) EXPECT_EQ(to_json(Every{.level = std::string(word)})["level"], word);
  EXPECT_EQ(to_json(Words{}).dump(), R"({"maybe":null,"many":[]})");
  EXPECT_EQ(to_json(Words{.maybe = "ok", .many = {"warn", "fail"}}).dump(),
            R"({"maybe":"ok","many":["warn","fail"]})");
}

}  // namespace
}  // namespace vorrel::core::records
