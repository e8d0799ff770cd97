#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/services.hpp"
#include "commands/table.hpp"
#include "core/id_limit.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/app_hooks.hpp"

namespace vorrel::commands {
void register_settings_commands(CommandTable& table);
namespace {

class SettingsCommandsTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    secrets::set_keychain_backend(nullptr);  // no keychain, whatever an earlier test left
    states.manage(SessionManager::create());
    services::wire_services(app);
    register_settings_commands(table);
  }
  Result call(std::string name, Json payload) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  const vorrel::testing::AppHooksGuard drop_hooks;
  CommandTable table;
};

TEST_F(SettingsCommandsTest, GetAnswersTheFreshRecordWithoutAFile) {
  auto got = call("settings_get", Json::object());
  ASSERT_TRUE(got) << got.error();
  // The record's own key order, as `settings.json` has it.
  EXPECT_EQ(got->dump(), Json::parse(store::AppSettings::defaults().to_json()).dump());
  EXPECT_EQ(got->begin().key(), "theme");
  EXPECT_FALSE(got->contains("projectSpaces"));
}

TEST_F(SettingsCommandsTest, SetStoresTheNormalisedRecordAndAnswersIt) {
  Json sent = Json::parse(store::AppSettings::defaults().to_json());
  sent["agentsJson"] = "{\n  \"reviewer\": { \"x\": 1 }\n}";
  sent["disallowedTools"] = {"Bash,Edit", " Bash ", ""};
  sent["backgroundWaitTimeoutSec"] = 5000;
  sent["todoGateMaxFiresPerPrompt"] = 0;
  sent["auditLedgerRetentionDays"] = 14;
  sent["compactionMode"] = " SEGMENTS ";
  sent["agentProfilePath"] = "  /p/profile.md ";
  auto answer = call("settings_set", Json{{"settings", sent}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["agentsJson"], R"({"reviewer":{"x":1}})");
  EXPECT_EQ((*answer)["disallowedTools"], (Json{"Bash", "Edit"}));
  EXPECT_EQ((*answer)["backgroundWaitTimeoutSec"], 3600);
  EXPECT_EQ((*answer)["todoGateMaxFiresPerPrompt"], 3);
  EXPECT_EQ((*answer)["auditLedgerRetentionDays"], 0);
  EXPECT_EQ((*answer)["compactionMode"], "segments");
  EXPECT_EQ((*answer)["agentProfilePath"], "/p/profile.md");
  EXPECT_EQ(Json::parse(store::load_settings().to_json()), *answer);
}

TEST_F(SettingsCommandsTest, RejectedRecordsLeaveTheFileUntouched) {
  ASSERT_TRUE(store::save_settings(store::AppSettings::defaults()));
  const std::string before = read_file(root() / "settings.json");
  Json sent = Json::parse(store::AppSettings::defaults().to_json());
  sent["agentsJson"] = "[1]";
  auto refused = call("settings_set", Json{{"settings", sent}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Agents JSON must be a JSON object map (e.g. {\"reviewer\":{…}}).");
  EXPECT_EQ(read_file(root() / "settings.json"), before);
  sent.erase("theme");
  auto missing = call("settings_set", Json{{"settings", sent}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `theme`"), std::string::npos) << missing.error();
  sent["theme"] = "dark";
  sent["agentsJson"] = "";
  sent["storeApiKeysInKeychain"] = true;
  auto keychain = call("settings_set", Json{{"settings", sent}});
  ASSERT_FALSE(keychain);
  EXPECT_EQ(keychain.error(), "OS keychain is not available; keys stay in secrets.json");
  EXPECT_FALSE(store::load_settings().store_api_keys_in_keychain);
  EXPECT_EQ(store::load_settings().theme, "dark");
}

// A text longer than its field takes is refused by name before anything is kept; a text at the
// limit, or one already stored, is no reason to refuse.
TEST_F(SettingsCommandsTest, EveryTextFieldHasALengthLimitNamedInItsRefusal) {
  const std::string long_id(4097, 'i');
  const std::string url_max = "http://" + std::string(8192 - 7, 'u');
  const std::string huge(10 << 20, 'm');
  std::vector<std::string> many_entries(65, std::string(4096, 'e'));
  struct Case {
    const char* key;
    Json value;
    bool refused;
  };
  const Case cases[] = {
      {"modelId", huge, true},
      {"modelId", long_id, true},
      {"modelId", std::string(core::limits::kMaxIdBytes, 'i'), false},
      {"theme", long_id, true},
      {"lastSessionId", long_id, true},
      {"manualCliPath", "/" + std::string(4096, 'p'), true},
      {"voiceId", long_id, true},
      {"proxyUrl", url_max, false},
      {"proxyUrl", url_max + "u", true},
      {"sttCustomBaseUrl", url_max + "u", true},
      {"proxyNoProxy", std::string(256 * 1024 + 1, 'n'), true},
      {"allowedTools", Json::array({"Bash", long_id}), true},
      {"sidebarCollapsedProjectIds", many_entries, true},
      {"projectSpaceById", Json{{"p1", long_id}}, true},
      {"projectSpaces", Json::array({Json{{"id", "s1"}, {"name", long_id}}}), true},
      {"agentsJson", "{\"a\":\"" + std::string(1 << 20, 'a') + "\"}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.value.dump().size()) + " bytes");
    ASSERT_TRUE(store::save_settings(store::AppSettings::defaults()));
    const std::string before = read_file(root() / "settings.json");
    Json sent = Json::parse(store::AppSettings::defaults().to_json());
    sent[c.key] = c.value;
    auto got = call("settings_set", Json{{"settings", sent}});
    if (!c.refused) {
      EXPECT_TRUE(got) << got.error();
      continue;
    }
    ASSERT_FALSE(got);
    // An id field (a text or a list of them) meets the one id length of the command table first;
    // any other its own limit.
    const std::string refusal =
        core::limits::is_member_id_key(c.key) && !c.value.is_object()
            ? fmt::format(
                  "invalid args `settings` for command `settings_set`: id too long in `{}` (",
                  c.key)
            : fmt::format("settings field `{}` is too long (", c.key);
    EXPECT_EQ(got.error().rfind(refusal, 0), 0u) << got.error().substr(0, 200);
    EXPECT_EQ(read_file(root() / "settings.json"), before);
  }
  // What a file from before the limits holds does not block a save of another field: the page
  // was given the record without it.
  auto stored = Json::parse(store::AppSettings::defaults().to_json());
  stored["voiceId"] = long_id;
  write_file(root() / "settings.json", stored.dump());
  auto got = call("settings_get", Json::object());
  ASSERT_TRUE(got) << got.error();
  Json sent = *got;
  sent["theme"] = "dark";
  auto saved = call("settings_set", Json{{"settings", sent}});
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_EQ(store::load_settings().theme, "dark");
  EXPECT_EQ(read_file(root() / "settings.json").find(long_id), std::string::npos);
}

// A patch changes the fields it names on the record as stored, goes through the same checks and
// canonical form as a whole record, and answers the stored record.
TEST_F(SettingsCommandsTest, PatchChangesOnlyTheNamedFieldsOfTheStoredRecord) {
  auto stored = store::AppSettings::defaults();
  stored.theme = "dark";
  stored.voice_id = "ash";
  stored.allowed_tools = {"Read"};
  stored.max_concurrent_agents = 3;
  ASSERT_TRUE(store::save_settings(stored));
  // null: the key's default, as a whole record without it gets.
  auto answer = call("settings_patch", Json{{"patch",
                                             {{"compactionMode", " SEGMENTS "},
                                              {"modelId", nullptr},
                                              {"allowedTools", nullptr},
                                              {"maxConcurrentAgents", nullptr}}}});
  ASSERT_TRUE(answer) << answer.error();
  auto expected = stored;
  expected.compaction_mode = "segments";
  expected.model_id = std::nullopt;
  expected.allowed_tools.clear();
  expected.max_concurrent_agents = 8;
  EXPECT_EQ(store::load_settings(), expected);
  EXPECT_EQ(*answer, Json::parse(expected.to_json()));
}

// A refused patch names its reason and keeps nothing of itself, its other keys included.
TEST_F(SettingsCommandsTest, RefusedPatchesLeaveTheFileUntouched) {
  ASSERT_TRUE(store::save_settings(store::AppSettings::defaults()));
  const std::string before = read_file(root() / "settings.json");
  struct Case {
    Json patch;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"theme", "dark"}, {"themeColour", "red"}}, "unknown settings field `themeColour`"},
      {Json{{"locale", "ru"}, {"theme", std::string(4097, 't')}},
       "settings field `theme` is too long (4097 bytes, at most 4096)"},
      {Json{{"theme", "dark"}, {"voiceId", std::string(4097, 'v')}},
       "invalid args `patch` for command `settings_patch`: id too long in `voiceId` (4097 bytes, "
       "at most 256)"},
      {Json{{"theme", nullptr}}, "settings field `theme`: invalid type: null, expected a string"},
      {Json{{"locale", "ru"}, {"maxConcurrentAgents", -1}},
       "settings field `maxConcurrentAgents`: invalid value: integer `-1`, expected u32"},
      {Json{{"voiceId", "ash"}, {"agentsJson", "[1]"}},
       "Agents JSON must be a JSON object map (e.g. {\"reviewer\":{…}})."},
      {Json::array({"theme"}),
       "invalid args `patch` for command `settings_patch`: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump().substr(0, 80));
    auto got = call("settings_patch", Json{{"patch", c.patch}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(read_file(root() / "settings.json"), before);
  }
}

// Panes that save different fields at the same time, each from the record it read before the
// others saved, all keep their change.
TEST_F(SettingsCommandsTest, ConcurrentPatchesOfDifferentFieldsAllStand) {
  ASSERT_TRUE(store::save_settings(store::AppSettings::defaults()));
  const std::vector<std::string> keys = {"voiceId", "lastSessionId",  "lastProjectId",
                                         "theme",   "sttCustomModel", "sttCustomLanguage"};
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(static_cast<std::ptrdiff_t>(keys.size()));
    std::vector<std::thread> panes;
    for (const auto& key : keys) {
      panes.emplace_back([&, key] {
        start.arrive_and_wait();
        auto saved =
            call("settings_patch", Json{{"patch", {{key, fmt::format("{}-{}", key, round)}}}});
        EXPECT_TRUE(saved) << saved.error();
      });
    }
    for (auto& pane : panes) pane.join();
    const Json now = Json::parse(store::load_settings().to_json());
    for (const auto& key : keys) EXPECT_EQ(now[key], fmt::format("{}-{}", key, round)) << key;
  }
}

// A whole record saved while a patch is made: the patch lands before the save reads the record or
// after it wrote it, never in between (where the save would put the old value back). The save
// lets a patch start between its read and its write, and waits a while for it.
TEST_F(SettingsCommandsTest, APatchMadeDuringAWholeSaveStands) {
  ASSERT_TRUE(store::save_settings(store::AppSettings::defaults()));
  auto services = app.states().get<settings::FollowUpServices>();
  ASSERT_TRUE(services);
  const auto fire_limit = services->value_rules.todo_gate_fire_limit;
  std::once_flag patched;
  std::thread patcher;
  services->value_rules.todo_gate_fire_limit = [&](std::uint32_t value) {
    std::call_once(patched, [&] {
      auto done = std::make_shared<std::promise<void>>();
      auto finished = done->get_future();
      patcher = std::thread([this, done] {
        auto saved = call("settings_patch", Json{{"patch", {{"voiceId", "ash"}}}});
        EXPECT_TRUE(saved) << saved.error();
        done->set_value();
      });
      (void)finished.wait_for(std::chrono::milliseconds(500));
    });
    return fire_limit(value);
  };
  Json sent = Json::parse(store::AppSettings::defaults().to_json());
  sent["theme"] = "dark";
  auto saved = call("settings_set", Json{{"settings", sent}});
  ASSERT_TRUE(patcher.joinable());
  patcher.join();
  services->value_rules.todo_gate_fire_limit = fire_limit;
  ASSERT_TRUE(saved) << saved.error();
  const auto stored = store::load_settings();
  EXPECT_EQ(stored.theme, "dark");
  EXPECT_EQ(stored.voice_id, "ash");
}

}  // namespace
}  // namespace vorrel::commands
