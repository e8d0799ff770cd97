/*
 * Pins how the settings record is read from JSON, written back, and kept within its text limits. A
 * record can be read from an object, where absent keys take per-key defaults, or from an array
 * whose elements follow the field order given by key_at. Two sets of defaults run through the
 * tests and must not be mixed up: the per-key ones, which AppSettings{} holds, and the fresh
 * record from AppSettings::defaults(). Several tests go through all fields by index, so a newly
 * added field changes the expected lengths and counts here.
 */
#include "settings/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorrel::settings {
namespace {

using core::json::Json;

// Six members that are enough for an object to be read. Theme and session mode differ from the
// fresh record's "system" and "shared", so a stored value cannot be mistaken for a default.
const char* kRequired =
    R"("theme":"dark","sessionDataMode":"independent","permissionPolicy":"ask","mode":"agent",)"
    R"("onboardingDone":true,"setupSkipped":false)";

// The extra members are spliced in as raw text, with a comma only when there are some. Raw text
// can repeat a key that is already present, which the duplicate cases depend on.
std::string with_required(const std::string& extra) {
  return "{" + std::string(kRequired) + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(SettingsRecordTest, AnObjectWithOnlyTheRequiredKeysTakesThePerKeyDefaults) {
  auto read = AppSettings::from_text(with_required(""));
  // The streamed error is evaluated only when the check fails, so error() is not called on a
  // record that was read.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->theme, "dark");
  EXPECT_EQ(read->locale, "system");
  EXPECT_FALSE(read->model_id);
  EXPECT_FALSE(read->effort);
  EXPECT_FALSE(read->pool_size_migrated);
  EXPECT_FALSE(read->workflows_default_migrated);
  // True for an absent key, whereas the fresh record has false; a mix-up of the two sets of
  // defaults shows here.
  EXPECT_TRUE(read->close_to_tray);
  EXPECT_FALSE(read->schedules_launch_agent);
  EXPECT_TRUE(read->official_aux_inject);
  EXPECT_EQ(read->max_concurrent_agents, 8u);
  EXPECT_EQ(read->agent_idle_minutes, 30u);
  EXPECT_EQ(read->stream_stall_seconds, 600u);
  EXPECT_EQ(read->background_wait_timeout_sec, 600u);
  EXPECT_EQ(read->todo_gate_max_fires_per_prompt, 3u);
  EXPECT_EQ(read->voice_id, "eve");
  EXPECT_EQ(read->composer_prefs_scope, "global");
  EXPECT_TRUE(read->project_space_by_id.empty());
}

TEST(SettingsRecordTest, AStoredComposerScopeStaysAsStored) {
  // "global" is also the default, so only the first two values can show that the stored text is
  // kept.
  for (const std::string scope : {"session", "project", "global"}) {
    auto read =
        AppSettings::from_text(with_required(fmt::format(R"("composerPrefsScope":"{}")", scope)));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->composer_prefs_scope, scope);
  }
  EXPECT_EQ(AppSettings::defaults().composer_prefs_scope, "global");
}

TEST(SettingsRecordTest, TheFreshRecordDiffersFromThePerKeyDefaultsWhereTheRecordSays) {
  const AppSettings fresh = AppSettings::defaults();
  EXPECT_EQ(fresh.theme, "system");
  EXPECT_EQ(fresh.session_data_mode, "shared");
  EXPECT_EQ(fresh.permission_policy, "ask");
  EXPECT_EQ(fresh.mode, "agent");
  // Comparing an optional with a text holds only when it has a value, so this checks presence as
  // well.
  EXPECT_EQ(fresh.model_id, "vorrel-4.6");
  EXPECT_EQ(fresh.effort, "xhigh");
  EXPECT_FALSE(fresh.close_to_tray);
  EXPECT_TRUE(fresh.schedules_launch_agent);
  // A fresh record counts its migrations as done. A text without the keys reads differently: the
  // first test gets false for the pool size and workflows flags.
  for (bool flag : {fresh.locale_follow_system_migrated, fresh.pool_size_migrated,
                    fresh.stream_stall_default_migrated, fresh.startup_new_chat_default_migrated,
                    fresh.effort_default_migrated, fresh.official_model_default_migrated,
                    fresh.official_effort_xhigh_migrated, fresh.official_effort_xhigh_rows_migrated,
                    fresh.workflows_default_migrated}) {
    EXPECT_TRUE(flag);
  }
}

TEST(SettingsRecordTest, ObjectReadsAcceptOrRejectEachValueByItsKind) {
  struct Case {
    std::string members;
    std::string error;  // empty: accepted
  };
  // Numbers are judged by how they are written as well as by range: 4294967295 is the largest u32
  // and passes, one more fails, and 8.0 fails although it is whole. Null is fine for an optional
  // field but not for a text or a list. "Theme" is skipped as an unknown key because case matters.
  // A project space may be an object, where extra keys are ignored, or an array of exactly two
  // elements.
  const std::vector<Case> cases = {
      {R"("maxConcurrentAgents":4294967295)", ""},
      {R"("maxConcurrentAgents":0)", ""},
      {R"("maxConcurrentAgents":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("maxConcurrentAgents":4294967296)", "invalid value"},
      {R"("maxConcurrentAgents":8.0)", "invalid type"},
      {R"("maxConcurrentAgents":8.5)", "invalid type"},
      {R"("proxyUrl":null)", ""},
      {R"("maxAgentTurns":null,"lastCliChecksumVerified":null)", ""},
      {R"("locale":null)", "invalid type: null, expected a string"},
      {R"("allowedTools":null)", "invalid type: null"},
      {R"("allowedTools":["a",null])", "invalid type: null"},
      {R"("closeToTray":"yes")", "invalid type"},
      {R"("Theme":"dark","unknown":{"deep":[1,{"x":null}]})", ""},
      {R"("projectSpaces":[["a","b"],{"id":"c","name":"d","color":"red"}])", ""},
      {R"("projectSpaces":[["a"]])",
       "invalid length 1, expected struct ProjectSpaceRecord with 2 elements"},
      {R"("projectSpaces":[[]])",
       "invalid length 0, expected struct ProjectSpaceRecord with 2 elements"},
      {R"("projectSpaces":[["a","b","c"]])", "invalid length 3, expected fewer elements in array"},
      {R"("projectSpaces":[{"id":"a"}])", "missing field `name`"},
      {R"("projectSpaces":[{}])", "missing field `id`"},
      {R"("projectSpaces":["a"])", "expected struct ProjectSpaceRecord"},
      {R"("projectSpaceById":{"p1":1})", "invalid type"},
  };
  for (const auto& c : cases) {
    auto read = AppSettings::from_text(with_required(c.members));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.members << ": " << read.error();
    } else {
      // Leaves the test at once when a bad value is accepted, since the next line needs an error
      // to look at.
      ASSERT_FALSE(read) << c.members;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.members << ": " << read.error();
    }
  }
}

TEST(SettingsRecordTest, MissingAndRepeatedKeysAreNamed) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Whole messages are compared here. When several keys are missing one is named: the second text
  // lacks both mode and setupSkipped, and mode is reported. A repeat is reported ahead of missing
  // keys, as the last text shows, and it is refused even when both values are equal.
  const std::vector<Case> cases = {
      {"{}", "missing field `theme`"},
      {R"({"theme":"a","sessionDataMode":"b","permissionPolicy":"c","onboardingDone":true})",
       "missing field `mode`"},
      {R"({"Theme":"dark"})", "missing field `theme`"},
      {with_required(R"("theme":"dark")"), "duplicate field `theme`"},
      {with_required(R"("projectSpaces":[{"id":"a","id":"a","name":"n"}])"),
       "duplicate field `id`"},
      {R"({"theme":"a","theme":"a"})", "duplicate field `theme`"},
  };
  for (const auto& c : cases) {
    auto read = AppSettings::from_text(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(SettingsRecordTest, RepeatsOutsideTheRecordKeysFollowTheirOwnRules) {
  // Only keys of the record and of a project space refuse repeats. An unknown key may come twice,
  // and in the map the later value wins, so p1 ends as "s2".
  auto read = AppSettings::from_text(
      with_required(R"("x":1,"x":2,"projectSpaceById":{"p1":"s1","p1":"s2"})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->project_space_by_id, (std::map<std::string, std::string>{{"p1", "s2"}}));

  auto escaped = AppSettings::from_text(
      R"({"\u0074heme":"t","sessionDataMode":"s","permissionPolicy":"p","mode":"m",)"
      R"("onboardingDone":false,"setupSkipped":false})");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->theme, "t");
}

TEST(SettingsRecordTest, ArrayFormRequiresTheFirstFourteenPositions) {
  // Values for positions 0 to 13 in field order; effort, for example, is position 10. Arrays of
  // each length are cut from the front of this list.
  const std::vector<Json> head = {"dark",  "en",  true,    "shared", nullptr, "native", nullptr,
                                  nullptr, "ask", nullptr, "high",   "agent", true,     false};
  struct Case {
    std::size_t length;
    std::string error;
  };
  // The number in the message is the first position that cannot be left out, which may lie beyond
  // the end of the array. With 2 elements position 2 is passed over and 3 is named; with 6,
  // positions 6 and 7 are passed over and 8 is named.
  const std::vector<Case> cases = {
      {0, "invalid length 0, expected struct AppSettings with 86 elements"},
      {2, "invalid length 3, expected struct AppSettings with 86 elements"},
      {4, "invalid length 4, expected struct AppSettings with 86 elements"},
      {6, "invalid length 8, expected struct AppSettings with 86 elements"},
      {13, "invalid length 13, expected struct AppSettings with 86 elements"},
      {14, ""},
  };
  for (const auto& c : cases) {
    Json array = Json::array();
    for (std::size_t i = 0; i < c.length; ++i) array.push_back(head[i]);
    auto read = AppSettings::from_json(array);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->effort, "high");
      EXPECT_FALSE(read->setup_wizard_completed);
      EXPECT_EQ(read->default_open_target, "finder");
      // Positions past the end take the per-key defaults, not the fresh record's values, where
      // this flag is false.
      EXPECT_TRUE(read->close_to_tray);
    } else {
      ASSERT_FALSE(read) << c.length;
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // The writer leaves some empty fields out, but the array form needs a value in each place. The
  // loop fills those gaps with an empty value of the right kind, chosen by the key's name, because
  // a list refuses null.
  Json full = Json::parse(AppSettings::defaults().to_json());
  Json positional = Json::array();
  for (std::size_t i = 0; i < AppSettings::kFieldCount; ++i) {
    const std::string key(AppSettings::key_at(i));
    positional.push_back(full.contains(key) ? full[key]
                         : key == "projectSpaces" || key.ends_with("Tools") ||
                                 key.ends_with("Ids") || key.ends_with("Aliases")
                             ? Json::array()
                         : key == "projectSpaceById" ? Json::object()
                                                     : Json());
  }
  auto whole = AppSettings::from_json(positional);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, AppSettings::defaults());
  // One element past the 86 fields: extra positions are an error, unlike unknown keys in an
  // object.
  positional.push_back(1);
  auto too_long = AppSettings::from_json(positional);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 87, expected fewer elements in array");
}

TEST(SettingsRecordTest, TopLevelValuesOtherThanObjectOrArrayAndTrailingTextFail) {
  for (std::string text : {"null", "\"settings\"", "12"}) {
    auto read = AppSettings::from_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find("expected struct AppSettings"), std::string::npos) << read.error();
  }
  // Only white space may follow the value, and white space alone is not a value.
  EXPECT_FALSE(AppSettings::from_text(with_required("") + "x"));
  EXPECT_FALSE(AppSettings::from_text("   "));
  EXPECT_TRUE(AppSettings::from_text(with_required("") + " \n\t"));
}

TEST(SettingsRecordTest, WriterAppliesNullAndOmissionRulesAndReadsBackEqual) {
  AppSettings fresh = AppSettings::defaults();
  const std::string compact = fresh.to_json();
  // An empty optional is not treated alike everywhere: this one is written as null, while the keys
  // listed below are left out altogether.
  EXPECT_NE(compact.find(R"("manualCliPath":null)"), std::string::npos);
  EXPECT_NE(compact.find(R"("modelId":"vorrel-4.6")"), std::string::npos);
  // Searched without quotes, so a longer key containing one of these names would fail the check
  // too.
  for (const char* absent : {"projectSpaces", "wslDistro", "maxAgentTurns", "proxyUrl",
                             "allowedTools", "lastCliChecksumVerified"}) {
    EXPECT_EQ(compact.find(absent), std::string::npos) << absent;
  }
  // The members come out in a fixed order, with theme first and auditLedgerRetentionDays last.
  EXPECT_TRUE(compact.starts_with(R"({"theme":"system","locale":"system",)"));
  EXPECT_TRUE(compact.ends_with(R"("auditLedgerRetentionDays":0})"));

  AppSettings full = fresh;
  // An emptied model id is still written, as null, so it does not change the member count checked
  // at the end; the same goes for agents_json, which replaces a value already written.
  full.model_id.reset();
  full.wsl_distro = "Debian";
  full.max_agent_turns = 40;
  // False is a stored value and differs from unset: it must be written and read back as false.
  full.last_cli_checksum_verified = false;
  full.allowed_tools = {"Bash", "Edit"};
  // Quotes and the line break have to be escaped on writing, while the ü stays as it is.
  full.project_spaces = {{"s1", "Work \"ü\"\n"}};
  full.project_space_by_id = {{"p1", "s1"}};
  full.agents_json = "{\"a\":1}";
  auto back = AppSettings::from_text(full.to_pretty_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
  EXPECT_NE(full.to_pretty_json().find("\"modelId\": null"), std::string::npos);
  EXPECT_NE(full.to_json().find("Work \\\"ü\\\"\\n"), std::string::npos);
  // 67 members of the fresh record plus the six set above.
  EXPECT_EQ(Json::parse(full.to_json()).size(), 73u);
}

// A text far past any limit in each shape a field takes texts in: a text, a list of texts, a map
// of texts, a project space.
std::vector<core::json::OrderedJson> huge_text_shapes(const std::string& huge) {
  using core::json::OrderedJson;
  return {huge, OrderedJson::array({huge}), OrderedJson{{"k", huge}},
          OrderedJson::array({OrderedJson{{"id", "s"}, {"name", huge}}})};
}

// The record with `key` set to the first of `shapes` its field takes; nothing for a field of
// flags and numbers.
std::optional<AppSettings> with_huge_text(std::string_view key,
                                          const std::vector<core::json::OrderedJson>& shapes) {
  for (const auto& shape : shapes) {
    // Starts again from a fresh record for each shape, so a refused patch cannot leave traces in
    // the record that is returned.
    AppSettings record = AppSettings::defaults();
    if (apply_settings_patch(record, {{std::string(key), shape}})) return record;
  }
  return std::nullopt;
}

// Every text of the record is held to its limit whether or not it changed; a stored text past
// its limit is read as if its key were absent (the fresh record's value for a required key).
TEST(SettingsRecordTest, EveryTextFieldIsHeldToItsLimitAndDroppedWhenOver) {
  // Past the longest limit of any field.
  const auto shapes = huge_text_shapes(std::string(kMaxSettingsLongTextBytes + 1, 'h'));
  const auto fresh = Json::parse(AppSettings::defaults().to_json());
  // A default-constructed record holds the per-key defaults, which is what an absent key reads as.
  const auto key_defaults = Json::parse(AppSettings{}.to_json());
  ASSERT_TRUE(check_text_limits(AppSettings::defaults()));
  // Counts the fields really tested. Without it, a change that made with_huge_text refuse each
  // shape would skip the whole loop and still pass.
  std::size_t text_fields = 0;
  for (std::size_t i = 0; i < AppSettings::kFieldCount; ++i) {
    const auto key = AppSettings::key_at(i);
    SCOPED_TRACE(std::string(key));
    auto record = with_huge_text(key, shapes);
    if (!record) continue;
    ++text_fields;
    auto checked = check_text_limits(*record);
    ASSERT_FALSE(checked);
    // rfind with start position 0 matches only at the beginning, so the message must open with the
    // field's name.
    EXPECT_EQ(checked.error().rfind(fmt::format("settings field `{}` is too long (", key), 0), 0u)
        << checked.error().substr(0, 120);
    EXPECT_NE(checked.error().find(", at most "), std::string::npos);
    // Exactly the one overlong field is reported as dropped; the other fields of the record stay
    // untouched.
    EXPECT_EQ(drop_overlong_texts(*record), std::vector<std::string>{std::string(key)});
    EXPECT_TRUE(check_text_limits(*record));
    const auto member = Json::parse(record->to_json());
    // The four required texts have no per-key default to fall back on, so they return to the fresh
    // record's value. The required flags never get here, as they take no text.
    const bool required =
        key == "theme" || key == "sessionDataMode" || key == "permissionPolicy" || key == "mode";
    const auto& expected = required ? fresh : key_defaults;
    // A member the writer left out counts as null on both sides, so omitted fields compare equal.
    EXPECT_EQ(member.value(std::string(key), Json()), expected.value(std::string(key), Json()));
  }
  // The texts, the optional texts, the lists, the maps and the project spaces.
  EXPECT_EQ(text_fields, 39u);
}

}  // namespace
}  // namespace vorrel::settings
