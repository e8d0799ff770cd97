// The event catalogue is looked up by name: it must stay sorted, hold each name once and name
// events in the "namespace://kind" form the page listens to.
#include "core/event_catalog.hpp"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/product.hpp"
#include "core/results/session.hpp"
#include "core/results/session_state.hpp"

namespace vorrel::core::events {
namespace {

// Comparing each name with the one before it is enough to prove the whole list is sorted and free
// of repeats, since the order is transitive.
TEST(EventCatalogTest, NamesAreSortedUniqueAndWellFormed) {
  const std::regex form("[a-z][a-z0-9-]*://[a-z][a-z0-9_-]*");
  std::string_view previous;
  for (const auto& event : event_catalog()) {
    EXPECT_TRUE(std::regex_match(std::string(event.name), form)) << event.name;
    // Strictly less, so an equal neighbour fails too. `previous` starts empty, which makes an
    // empty first name fail as well.
    EXPECT_LT(previous, event.name) << "out of order or twice: " << event.name;
    EXPECT_FALSE(event.payload.empty()) << event.name;
    previous = event.name;
  }
}

TEST(EventCatalogTest, FindsEveryDeclaredEventAndNothingElse) {
  for (const auto& event : event_catalog()) {
    auto found = find_event(event.name);
    // Must stop the test here, because `found` is dereferenced on the next line.
    ASSERT_TRUE(found) << event.name;
    EXPECT_EQ(found->payload, event.payload);
  }
  // Lookup takes whole names only: a bare namespace, a near miss and the empty string each find
  // nothing.
  for (const char* name : {"session://", "session://stat", "session://statez", "zzz://last", ""})
    EXPECT_FALSE(find_event(name)) << name;
  // The names several modules send are declared too.
  for (std::string_view name :
       {core::events::kSessionState.name, core::events::kSessionPermissionsInvalidated.name})
    EXPECT_TRUE(find_event(name)) << name;
}

TEST(EventCatalogTest, RecordsAreNamedOnce) {
  std::set<std::string_view> names;
  for (const auto& record : event_records()) {
    // `insert` returns false in `second` when the name is already in the set, so a repeated record
    // fails here.
    EXPECT_TRUE(names.insert(record.name).second) << record.name;
    // A record must describe at least one field as `name: type`; an empty field text fails.
    EXPECT_NE(record.fields.find(": "), std::string_view::npos) << record.name;
  }
}

// A mismatch inside a map is reported once, at the map's own path: in `{"a": "x", "b": 1}` the
// line names `payload.m`, not `b`. Array elements are named by index, as in `payload[0].tags`.
TEST(EventCatalogTest, AMapHoldsValuesOfOneTypeAndRecordsMayComeFromTheCaller) {
  const RecordInfo more[] = {{"Pair", "id: string, tags?: Record<string[]>"}};
  const struct {
    const char* shape;
    const char* value;
    std::vector<std::string> mismatches;
  } cases[] = {
      {"m: Record<string>", R"({"m": {}})", {}},
      {"m: Record<string>", R"({"m": {"a": "x"}})", {}},
      {"m?: Record<string> | null", R"({"m": null})", {}},
      {"m: Record<string>",
       R"({"m": {"a": "x", "b": 1}})",
       {"payload.m: object is not Record<string>"}},
      {"m: Record<string>", R"({"m": ["x"]})", {"payload.m: array is not Record<string>"}},
      {"Pair[]", R"([{"id": "a", "tags": {"k": ["x"]}}])", {}},
      {"Pair[]",
       R"([{"id": "a", "tags": {"k": "x"}}])",
       {"payload[0].tags: object is not Record<string[]>"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shape_mismatches(c.shape, nlohmann::json::parse(c.value), more), c.mismatches)
        << c.shape << " " << c.value;
  // Without the caller's records the name is unknown.
  EXPECT_EQ(shape_mismatches("Pair", nlohmann::json::parse(R"({"id": "a"})")),
            std::vector<std::string>{"payload: unknown type `Pair`"});
}

}  // namespace
}  // namespace vorrel::core::events
