// The automations file and the six commands, on a temporary data root: the written layout,
// what loading accepts, the commands' validation order and defaults, and concurrent writers.
#include "automations/record.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "automations/automation_commands.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "core/time.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::automation {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Tests reach one automations file three ways: by command name through the table, through the
// store functions, and as raw text. A case can so plant a text, act through one layer and check
// the result through another.
class AutomationStoreTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    // The commands write, replace and delete the automations file and its neighbours.
    std::filesystem::create_directories(standin.root() / "tmp");
    standin.set_env("TMPDIR", (standin.root() / "tmp").string());
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
    ASSERT_TRUE(vorrel::testing::path_under(automations_path(), standin.root()));
    commands::register_automation_commands(table);
  }

  // Keeps the error for the caller to compare; ok() is the variant for calls that are expected to
  // succeed.
  commands::Result call(const std::string& name, Json args = Json::object()) {
    return commands::invoke_and_wait(table, app, name, std::move(args));
  }
  // An error is recorded as a non-fatal failure and a null value comes back, so the test goes on
  // and its later comparisons report as well.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    if (!r) ADD_FAILURE() << name << ": " << r.error();
    return r ? *r : Json();
  }
  // A missing file reads as an empty string, which differs from the "[]" of a saved empty list.
  std::string file_text() const {
    std::ifstream in(automations_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write_file_text(const std::string& text) const {
    fs::create_directories(automations_path().parent_path());
    std::ofstream(automations_path()) << text;
  }
  // A minimal record without enabled, frequency, time, weekdays or notify. The extra text is
  // pasted in raw after updatedAt, so it must start with a comma; it can also repeat a key, as
  // ,"id":"b" does for the duplicate key case.
  static std::string record(const std::string& id, const std::string& updated,
                            const std::string& extra = "") {
    return R"({"id":")" + id + R"(","title":"t","prompt":"p","createdAt":"2026-01-01T00:00:00Z",)" +
           R"("updatedAt":")" + updated + "\"" + extra + "}";
  }

  // These three stand before app because it is built from them: members are constructed in the
  // order of declaration and destroyed in reverse.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  commands::CommandTable table;
};

TEST_F(AutomationStoreTest, TheFileHasThePrettyLayoutAndAnEmptyListIsTwoBrackets) {
  Automation a;
  a.id = "a1";
  a.title = "T";
  a.prompt = "P";
  a.weekdays = {1, 5};
  // Half a second is given as .5 and expected back as .500, so the fraction is written with three
  // digits.
  a.created_at = a.updated_at = *core::time::parse_rfc3339("2026-03-01T08:00:00.5Z");
  ASSERT_TRUE(save_automations({a}));
  // The whole text is compared, which fixes the key order, the two-space indent, unset fields
  // written as null instead of left out, and no newline at the end. Values not assigned above,
  // such as "daily" and "09:00", are those of a fresh Automation.
  EXPECT_EQ(file_text(),
            "[\n  {\n    \"id\": \"a1\",\n    \"title\": \"T\",\n    \"prompt\": \"P\",\n"
            "    \"enabled\": true,\n    \"projectId\": null,\n    \"modelId\": null,\n"
            "    \"effort\": null,\n    \"frequency\": \"daily\",\n    \"time\": \"09:00\",\n"
            "    \"weekdays\": [\n      1,\n      5\n    ],\n    \"notify\": \"all\",\n"
            "    \"createdAt\": \"2026-03-01T08:00:00.500Z\",\n"
            "    \"updatedAt\": \"2026-03-01T08:00:00.500Z\",\n    \"lastRunAt\": null,\n"
            "    \"nextRunAt\": null\n  }\n]");
  a.weekdays.clear();
  ASSERT_TRUE(save_automations({a}));
  EXPECT_NE(file_text().find("\"weekdays\": [],\n"), std::string::npos);
  ASSERT_TRUE(save_automations({}));
  EXPECT_EQ(file_text(), "[]");
}

// Loading is all or nothing: one record that does not fit empties the list, even beside a valid
// one. A caller gets no error from load_automations here, just no records.
TEST_F(AutomationStoreTest, LoadingAcceptsOnlyWholeValidListsAndSortsNewestFirst) {
  struct Case {
    std::string name, text;
    std::vector<std::string> ids;
  };
  const std::string old_a = record("a", "2026-01-01T00:00:00Z");
  const std::string old_b = record("b", "2026-01-01T00:00:00Z");
  const std::string newer = record("c", "2026-01-02T00:00:00Z");
  // Weekdays are held to the range of a byte, not to the days of a week: 300 does not fit and
  // empties the list, while 7 and 200 load. In the sorting case a and b share a stamp and keep
  // their file order behind the newer c, which needs a stable order for equal stamps.
  const std::vector<Case> cases = {
      {"blank", "  \n", {}},
      {"empty array", "[]", {}},
      {"equal stamps keep file order, newer first",
       "[" + old_a + "," + old_b + "," + newer + "]",
       {"c", "a", "b"}},
      {"a record without updatedAt empties all",
       "[" + old_a + R"(,{"id":"x","title":"t","prompt":"p","createdAt":"2026-01-01T00:00:00Z"}])",
       {}},
      {"weekdays 300 empties all",
       "[" + record("a", "2026-01-01T00:00:00Z", R"(,"weekdays":[1,300])") + "]",
       {}},
      {"weekdays 7 and 200 load",
       "[" + record("a", "2026-01-01T00:00:00Z", R"(,"weekdays":[7,200])") + "]",
       {"a"}},
      {"null enabled empties all",
       "[" + record("a", "2026-01-01T00:00:00Z", R"(,"enabled":null)") + "]",
       {}},
      {"a duplicate key empties all",
       "[" + record("a", "2026-01-01T00:00:00Z", R"(,"id":"b")") + "]",
       {}},
      {"trailing text empties all", "[" + old_a + "] x", {}},
      {"an object is no list", "{}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_text(c.text);
    std::vector<std::string> ids;
    for (const auto& a : load_automations()) ids.push_back(a.id);
    EXPECT_EQ(ids, c.ids);
  }
  // The same text as in the table, loaded again to look at the fields. Those the record leaves out
  // take defaults, whereas an explicit null for enabled was refused above.
  write_file_text("[" + record("a", "2026-01-01T00:00:00Z", R"(,"weekdays":[7,200])") + "]");
  const auto loaded = load_automations();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].weekdays, (std::vector<std::uint8_t>{7, 200}));
  EXPECT_TRUE(loaded[0].enabled);
  EXPECT_EQ(loaded[0].frequency, "daily");
  EXPECT_EQ(loaded[0].time, "09:00");
  EXPECT_EQ(loaded[0].notify, "all");
}

TEST_F(AutomationStoreTest, AnOffsetIsWrittenBackInUtcWithZ) {
  // 12:30 at +02:00 is 10:30 UTC. The instant survives a load and a save, the offset it came with
  // does not, and whole seconds are written without a fraction.
  write_file_text("[" + record("a", "2026-05-01T12:30:00+02:00") + "]");
  ASSERT_TRUE(save_automations(load_automations()));
  EXPECT_NE(file_text().find("\"updatedAt\": \"2026-05-01T10:30:00Z\""), std::string::npos);
  EXPECT_EQ(file_text().find("+02:00"), std::string::npos);
}

TEST_F(AutomationStoreTest, ADamagedFileIsSetAsideBeforeAChangeReplacesIt) {
  write_file_text("[{\"id\": broken");
  // The change starts from an empty list, as the size of 1 below shows, so its save would wipe out
  // the damaged text if no copy had been put aside first.
  ok("automation_create", {{"input", {{"title", "New"}, {"prompt", "Go"}}}});
  EXPECT_EQ(load_automations().size(), 1u);
  int set_aside = 0;
  for (const auto& e : fs::directory_iterator(automations_path().parent_path()))
    if (e.path().filename().string().starts_with("automations.corrupt-")) {
      // The copy lies beside the automations file and holds the damaged text unchanged. Exactly
      // one is expected for one change.
      ++set_aside;
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      EXPECT_EQ(s.str(), "[{\"id\": broken");
    }
  EXPECT_EQ(set_aside, 1);
}

TEST_F(AutomationStoreTest, CreateTrimsAndFillsDefaultsAndPutsTheRecordFirst) {
  auto first = ok("automation_create", {{"input", {{"title", "  Old  "}, {"prompt", " p "}}}});
  EXPECT_EQ(first["title"], "Old");
  EXPECT_EQ(first["prompt"], "p");
  EXPECT_EQ(first["enabled"], true);
  EXPECT_EQ(first["frequency"], "daily");
  EXPECT_EQ(first["time"], "09:00");
  EXPECT_EQ(first["notify"], "all");
  EXPECT_EQ(first["weekdays"], Json::array());
  EXPECT_TRUE(first["projectId"].is_null());
  EXPECT_TRUE(first["nextRunAt"].is_null());
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  auto second = ok("automation_create", {{"input",
                                          {{"title", "New"},
                                           {"prompt", "p"},
                                           {"frequency", "  "},
                                           {"nextRunAt", "2026-05-01T09:00:00+02:00"}}}});
  // Blank text is trimmed to an empty string and kept; the default "daily" is for a frequency that
  // is absent, as in the first record.
  EXPECT_EQ(second["frequency"], "");
  // 09:00 at +02:00 comes back as 07:00 UTC, so the answer already carries the converted time.
  EXPECT_EQ(second["nextRunAt"], "2026-05-01T07:00:00Z");
  // Positions in the raw text are compared because loading sorts by updatedAt and would hide the
  // order in which the records were written.
  EXPECT_EQ(file_text().find(second["id"].get<std::string>()) <
                file_text().find(first["id"].get<std::string>()),
            true);
}

TEST_F(AutomationStoreTest, CommandErrorsComeInTheirOrder) {
  auto made = ok("automation_create", {{"input", {{"title", "T"}, {"prompt", "P"}}}});
  const std::string id = made["id"];
  struct Case {
    std::string name;
    std::string command;
    Json args;
    std::string error;
  };
  // Some rows carry two faults to show which check comes first. An update with an unknown id and a
  // blank title reports the id, but a run marked with an unknown id and a short date reports the
  // date, so dates are parsed before the record is looked up.
  const std::vector<Case> cases = {
      {"blank title",
       "automation_create",
       {{"input", {{"title", "  "}, {"prompt", "P"}}}},
       "title empty"},
      {"blank prompt",
       "automation_create",
       {{"input", {{"title", "T"}, {"prompt", " \n"}}}},
       "prompt empty"},
      {"unknown id before the title",
       "automation_update",
       {{"id", "nope"}, {"input", {{"title", ""}, {"prompt", ""}}}},
       "automation not found"},
      {"known id, blank title",
       "automation_update",
       {{"id", id}, {"input", {{"title", ""}, {"prompt", "P"}}}},
       "title empty"},
      {"weekday outside a byte",
       "automation_create",
       {{"input", {{"title", "T"}, {"prompt", "P"}, {"weekdays", {1, 300}}}}},
       "invalid args `input` for command `automation_create`: invalid value: integer `300`, "
       "expected u8"},
      {"delete unknown", "automation_delete", {{"id", "nope"}}, "automation not found"},
      {"mark run short date before the id",
       "automation_mark_run",
       {{"id", "nope"}, {"lastRunAt", "2026-01-01"}},
       "premature end of input"},
      {"mark run letters",
       "automation_mark_run",
       {{"id", id}, {"lastRunAt", "x026-01-01T00:00:00Z"}},
       "input contains invalid characters"},
      {"mark run trailing",
       "automation_mark_run",
       {{"id", id}, {"lastRunAt", "2026-01-01T00:00:00Zx"}},
       "trailing input"},
      {"mark run unknown id",
       "automation_mark_run",
       {{"id", "nope"}, {"lastRunAt", "2026-01-01T00:00:00Z"}},
       "automation not found"},
  };
  // Taken after the one valid create, to prove at the end that no refused command rewrote the
  // file.
  const std::string before = file_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // One call lacks a required argument and the other gives a string where a boolean belongs. Just
  // the start of the message is compared, up to the names of the argument and the command.
  for (const auto& [command, args, key] :
       {std::tuple{"automation_mark_run", Json{{"id", id}}, "lastRunAt"},
        std::tuple{"automation_set_enabled", Json{{"id", id}, {"enabled", "true"}}, "enabled"}}) {
    auto r = call(command, args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(std::string("invalid args `") + key + "` for command `" +
                                      command + "`"))
        << r.error();
  }
  EXPECT_EQ(file_text(), before);
  // The same id with a readable date succeeds, so the refusals above came from their arguments. It
  // also shows that nextRunAt may be left out.
  EXPECT_TRUE(call("automation_mark_run", {{"id", id}, {"lastRunAt", "2026-01-01T00:00:00Z"}}));
}

TEST_F(AutomationStoreTest, UpdateReplacesWhatItMustAndKeepsTheRest) {
  auto made = ok("automation_create", {{"input",
                                        {{"title", "T"},
                                         {"prompt", "P"},
                                         {"projectId", "p1"},
                                         {"frequency", "weekly"},
                                         {"weekdays", {1, 3}},
                                         {"nextRunAt", "2026-05-01T09:00:00Z"}}}});
  const std::string id = made["id"];
  // The input leaves out projectId, frequency and nextRunAt, which do not follow one rule: the
  // first is cleared, the other two are kept. Weekdays are given as an empty list, and that does
  // replace the stored days.
  auto changed =
      ok("automation_update",
         {{"id", id}, {"input", {{"title", "T2"}, {"prompt", "P2"}, {"weekdays", Json::array()}}}});
  EXPECT_EQ(changed["title"], "T2");
  EXPECT_TRUE(changed["projectId"].is_null());  // absent clears the project
  EXPECT_EQ(changed["frequency"], "weekly");    // absent keeps the frequency
  EXPECT_EQ(changed["weekdays"], Json::array());
  EXPECT_EQ(changed["nextRunAt"], "2026-05-01T09:00:00Z");  // null cannot clear it
  EXPECT_EQ(changed["createdAt"], made["createdAt"]);

  // An empty nextRunAt clears the time here, which the update above could not do by leaving it
  // out.
  auto marked = ok("automation_mark_run",
                   {{"id", id}, {"lastRunAt", "2026-05-01T09:00:01Z"}, {"nextRunAt", ""}});
  EXPECT_TRUE(marked["nextRunAt"].is_null());
  EXPECT_EQ(marked["lastRunAt"], "2026-05-01T09:00:01Z");

  // A second, newer record takes the top of the list, so that the first one has a place to rise
  // from.
  ok("automation_create", {{"input", {{"title", "Other"}, {"prompt", "P"}}}});
  auto same = ok("automation_set_enabled", {{"id", id}, {"enabled", true}});
  // The record was created enabled, yet enabling it still stamps a new updatedAt. The list is
  // sorted by that stamp, so the record moves above the one created after it.
  EXPECT_NE(same["updatedAt"], marked["updatedAt"]);
  EXPECT_EQ(ok("automations_list")[0]["id"], id);  // rose to the top

  EXPECT_TRUE(ok("automation_delete", {{"id", id}}).is_null());
  EXPECT_EQ(ok("automations_list").size(), 1u);
}

// Marking a run by hand ends a one-time prompt as a fire of the runner does; the others stay on.
TEST_F(AutomationStoreTest, MarkingAOneTimePromptRunSwitchesItOff) {
  // "Once" with a capital must end like "once", so the comparison with the frequency has to ignore
  // case.
  for (const auto& [frequency, stays_on] :
       {std::pair{"once", false}, std::pair{"Once", false}, std::pair{"daily", true}}) {
    auto made = ok("automation_create", {{"input",
                                          {{"title", "T"},
                                           {"prompt", "P"},
                                           {"frequency", frequency},
                                           {"time", "09:00"},
                                           {"nextRunAt", "2026-05-01T09:00:00Z"}}}});
    // The run is marked an hour before the planned 09:00, so a one-time prompt is switched off
    // even when it is run ahead of its time.
    auto marked =
        ok("automation_mark_run",
           {{"id", made["id"]}, {"lastRunAt", "2026-05-01T08:00:00Z"}, {"nextRunAt", nullptr}});
    EXPECT_EQ(marked["enabled"], stays_on) << frequency;
    EXPECT_EQ(marked["lastRunAt"], "2026-05-01T08:00:00Z");
    // Records of earlier rounds stay in the file. Index 0 is the current one because marking has
    // just given it the newest stamp.
    EXPECT_EQ(ok("automations_list")[0]["enabled"], stays_on) << frequency;
  }
}

TEST_F(AutomationStoreTest, DeletingASharedIdRemovesEveryCopy) {
  // Two records share an id, which the loader accepts. Commands differ in how they treat that:
  // switching touches one record, deleting takes them all.
  write_file_text("[" + record("a", "2026-01-02T00:00:00Z") + "," +
                  record("a", "2026-01-01T00:00:00Z") + "]");
  auto switched = set_automation_enabled("a", false);
  ASSERT_TRUE(switched);
  const auto loaded = load_automations();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].enabled, false);
  EXPECT_EQ(loaded[1].enabled, true);  // only the first in load order changed
  EXPECT_TRUE(ok("automation_delete", {{"id", "a"}}).is_null());
  EXPECT_EQ(file_text(), "[]");
  // A second delete finds nothing, which confirms that the first one left no copy behind.
  EXPECT_EQ(call("automation_delete", {{"id", "a"}}).error(), "automation not found");
}

// Every create adds its record to the one shared file. If two of them worked from the same old
// list, the later save would drop the other's record and the count would fall below 8.
TEST_F(AutomationStoreTest, ConcurrentCreatesAllLand) {
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([i] {
      AutomationInput input;
      input.title = "t" + std::to_string(i);
      input.prompt = "p";
      // Success is checked in each thread and the number of records after the joins, since a
      // create could report success and still have its record overwritten by another.
      EXPECT_TRUE(create_automation(input));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_automations().size(), static_cast<std::size_t>(kWriters));
}

}  // namespace
}  // namespace vorrel::automation
