// The settings commands' answers against the record the page's contract declares for them: the
// real commands on a stored record with every key set and on one with every key unset. A key
// whose written form and description disagree (a key that can be left out declared as always
// there, null where the writer never writes it) fails here.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/services.hpp"
#include "commands/result_shapes.hpp"
#include "commands/table.hpp"
#include "core/event_catalog.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "settings/record.hpp"
#include "store/store_fixture.hpp"
#include "support/app_hooks.hpp"

namespace vorrel::commands {
void register_settings_commands(CommandTable& table);
namespace {

using settings::AppSettings;

using vorrel::commands::testing::declared_keys;

std::string_view record_fields(std::string_view name) {
  for (const auto& r : settings::settings_records())
    if (r.name == name) return r.fields;
  ADD_FAILURE() << "no record " << name;
  return {};
}

std::string shape_problems(std::string_view command, const Json& answer) {
  std::string_view shape;
  for (const auto& r : settings::settings_results())
    if (r.command == command) shape = r.shape;
  if (shape.empty()) return "no result declared for " + std::string(command);
  std::string out;
  for (const auto& line :
       core::events::shape_mismatches(shape, nlohmann::json(answer), settings::settings_records()))
    out += line + "\n";
  return out;
}

// Every optional key set and every list and map filled.
AppSettings filled() {
  AppSettings s = AppSettings::defaults();
  s.manual_cli_path = "/opt/agent/bin/agent";
  s.wsl_distro = "Debian";
  s.wsl_cli_path = "/usr/bin/agent";
  s.acp_server_addr = "127.0.0.1:7000";
  s.max_agent_turns = 12;
  s.disallowed_tools = {"Bash"};
  s.allowed_tools = {"Read", "Edit"};
  s.last_session_id = "s-1";
  s.last_project_id = "p-1";
  s.sidebar_collapsed_project_ids = {"p-2"};
  s.project_spaces = {{"space-1", "Work"}};
  s.active_project_space_id = "space-1";
  s.project_space_by_id = {{"p-1", "space-1"}};
  s.ssh_watch_aliases = {"build-box"};
  s.stt_custom_base_url = "http://127.0.0.1:9000/v1";
  s.stt_custom_model = "whisper";
  s.stt_custom_language = "en";
  s.proxy_url = "http://127.0.0.1:3128";
  s.proxy_no_proxy = "localhost";
  s.last_cli_checksum_verified = true;
  return s;
}

// Every optional key unset and every list and map empty.
AppSettings unset() {
  AppSettings s = AppSettings::defaults();
  s.model_id.reset();
  s.effort.reset();
  return s;
}

class SettingsResultsTest : public store::testing::DataRootTest {
 protected:
  // The runtime stops first: its workers may still tell the emitter of a follow-up sync.
  ~SettingsResultsTest() override { runtime.stop(); }
  void SetUp() override {
    DataRootTest::SetUp();
    states.manage(SessionManager::create());
    services::wire_services(app);
    register_settings_commands(table);
  }
  Json run(const std::string& name, Json payload = Json::object()) {
    auto got = invoke_and_wait(table, app, name, std::move(payload));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
  // The answers of a read, a patch and a whole save of `stored`.
  std::vector<std::pair<std::string, Json>> answers_for(const AppSettings& stored) {
    EXPECT_TRUE(store::save_settings(stored));
    std::vector<std::pair<std::string, Json>> out;
    out.emplace_back("settings_get", run("settings_get"));
    out.emplace_back("settings_patch", run("settings_patch", {{"patch", {{"theme", "dark"}}}}));
    out.emplace_back("settings_set",
                     run("settings_set", {{"settings", Json::parse(stored.to_json())}}));
    return out;
  }
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  const vorrel::testing::AppHooksGuard drop_hooks;
  CommandTable table;
};

TEST_F(SettingsResultsTest, EveryKeyOfAFilledRecordIsDeclaredAndSent) {
  const auto keys = declared_keys(record_fields("AppSettings"));
  ASSERT_EQ(keys.size(), AppSettings::kFieldCount);
  for (const auto& [command, answer] : answers_for(filled())) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shape_problems(command, answer), "");
    // A key the test leaves unset would go unseen below.
    for (const auto& k : keys) {
      ASSERT_TRUE(answer.contains(k.key)) << k.key << " is unset in the filled record";
      EXPECT_FALSE(answer[k.key].is_null()) << k.key;
    }
  }
}

TEST_F(SettingsResultsTest, AKeyLeftOutOrNullIsDeclaredSo) {
  const auto keys = declared_keys(record_fields("AppSettings"));
  for (const auto& [command, answer] : answers_for(unset())) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shape_problems(command, answer), "");
    // Exactly where the description allows it: a key it says may be missing is, and a key it
    // says may be null is, when unset; every other key is there with a value.
    for (const auto& k : keys) {
      EXPECT_EQ(answer.contains(k.key), !k.may_be_missing) << k.key;
      if (answer.contains(k.key)) {
        EXPECT_EQ(answer[k.key].is_null(), k.nullable) << k.key;
      }
    }
  }
}

TEST_F(SettingsResultsTest, APatchTakesEveryKeyAndNullWhereTheHostGivesTheDefault) {
  EXPECT_EQ(record_fields("ProjectSpace"), "id: string, name: string");
  const auto answer = declared_keys(record_fields("AppSettings"));
  const auto patch = declared_keys(record_fields("AppSettingsPatch"));
  ASSERT_EQ(patch.size(), answer.size());
  ASSERT_TRUE(store::save_settings(filled()));
  for (std::size_t i = 0; i < patch.size(); ++i) {
    SCOPED_TRACE(patch[i].key);
    EXPECT_EQ(patch[i].key, answer[i].key);
    EXPECT_TRUE(patch[i].may_be_missing);
    // The patch's null is taken exactly where the description allows it.
    auto got =
        invoke_and_wait(table, app, "settings_patch", Json{{"patch", {{patch[i].key, nullptr}}}});
    EXPECT_EQ(got.has_value(), patch[i].nullable) << (got ? "" : got.error());
  }
}

TEST(SettingsRecordsTest, NamesDoNotClashWithTheCatalogue) {
  for (const auto& r : settings::settings_records())
    for (const auto& e : core::events::event_records()) EXPECT_NE(r.name, e.name);
}

}  // namespace
}  // namespace vorrel::commands
