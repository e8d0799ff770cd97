// Each argument key is listed with the type its member is read as, so that the page's contract
// types what it sends: the member's C++ type decides, and a record read by its own decoder
// names what it is read as.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/table.hpp"

namespace vorrel::commands::arg_type_tests {
namespace {

// Registers a command whose argument struct has one member per kind of C++ type, then compares the
// type and optional flag that the table lists for each key with a written-out expectation. The
// types flow from the members through fields() into add_sync, and come back out of list() as rows
// of args and keys. A second test walks the rows of the real command table and checks that each
// argument has a type, with a bound on how many are "unknown".
enum class Tone { Calm, Loud };
struct Window {
  int x = 0;
};
// Tone travels as the strings "calm" and "loud", which is why the tone key is expected as "string"
// and not as a number.
NLOHMANN_JSON_SERIALIZE_ENUM(Tone, {{Tone::Calm, "calm"}, {Tone::Loud, "loud"}})
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Window, x)
// Read from a string by its own rule: the trait cannot see that.
struct Stamped {
  // Without this member the struct would have nothing to tell the listing that from_json takes a
  // bare string and not an object.
  static constexpr std::string_view arg_type = "string";
  std::string text;
};
void from_json(const Json& j, Stamped& s) {
  s.text = j.get<std::string>();
}

struct EveryKindArgs {
  std::string text;
  std::optional<std::int64_t> count;
  bool flag = false;
  std::optional<double> ratio;
  std::vector<std::string> paths;
  // Nesting and optionality combine: two vector levels over an integer give "number[][]", and the
  // optional appends " | null".
  std::optional<std::vector<std::vector<std::uint32_t>>> grid;
  Json raw;
  // Optional, yet expected as plain "unknown" with no " | null"; only the flag tells it from raw.
  std::optional<Json> loose;
  std::map<std::string, std::string> env;
  Window window;
  std::vector<Window> windows;
  Tone tone = Tone::Calm;
  Stamped stamp;
  std::optional<std::vector<Tone>> tones;
  static constexpr auto fields() {
    return std::tuple{commands::arg("text", &EveryKindArgs::text),
                      commands::arg("count", &EveryKindArgs::count),
                      commands::arg("flag", &EveryKindArgs::flag),
                      commands::arg("ratio", &EveryKindArgs::ratio),
                      commands::arg("paths", &EveryKindArgs::paths),
                      commands::arg("grid", &EveryKindArgs::grid),
                      commands::arg("raw", &EveryKindArgs::raw),
                      commands::arg("loose", &EveryKindArgs::loose),
                      commands::arg("env", &EveryKindArgs::env),
                      commands::arg("window", &EveryKindArgs::window),
                      commands::arg("windows", &EveryKindArgs::windows),
                      commands::arg("tone", &EveryKindArgs::tone),
                      commands::arg("stamp", &EveryKindArgs::stamp),
                      commands::arg("tones", &EveryKindArgs::tones)};
  }
};

Result every_kind(EveryKindArgs) {
  return Json(nullptr);
}

TEST(ArgTypesTest, EachKeyIsListedWithTheTypeItsMemberIsReadAs) {
  CommandTable table;
  table.add_sync("every_kind", &every_kind);
  const auto rows = table.list();
  // Stops the test here if the row is absent, since rows[0] is read below.
  ASSERT_EQ(rows.size(), 1u);
  std::map<std::string, std::pair<std::string, bool>> got;
  // The map sorts by key, so the listing order is lost here and is checked separately below.
  for (const auto& a : rows[0].args) got[std::string(a.key)] = {a.type, a.optional};
  const std::map<std::string, std::pair<std::string, bool>> expected{
      {"text", {"string", false}},      {"count", {"number | null", true}},
      {"flag", {"boolean", false}},     {"ratio", {"number | null", true}},
      {"paths", {"string[]", false}},   {"grid", {"number[][] | null", true}},
      {"raw", {"unknown", false}},      {"loose", {"unknown", true}},
      {"env", {"object", false}},       {"window", {"object", false}},
      {"windows", {"object[]", false}}, {"tone", {"string", false}},
      {"stamp", {"string", false}},     {"tones", {"string[] | null", true}},
  };
  EXPECT_EQ(got, expected);
  // Equal sizes must hold before the loop indexes both lists with one i.
  ASSERT_EQ(rows[0].args.size(), rows[0].keys.size());
  for (std::size_t i = 0; i < rows[0].keys.size(); ++i)
    EXPECT_EQ(rows[0].args[i].key, rows[0].keys[i]) << "in the order of the keys";
}

TEST(ArgTypesTest, EveryRegisteredKeyHasAType) {
  std::size_t unknown = 0;
  for (const auto& row : command_table().list()) {
    ASSERT_EQ(row.args.size(), row.keys.size()) << row.name;
    for (const auto& a : row.args) {
      EXPECT_FALSE(a.type.empty()) << row.name << ": " << a.key;
      // The comparison adds 1 when true and 0 when false.
      unknown += a.type == "unknown";
    }
  }
  // Only a value the host passes on as it stands stays unknown.
  EXPECT_LT(unknown, 30u);
}

}  // namespace
}  // namespace vorrel::commands::arg_type_tests
