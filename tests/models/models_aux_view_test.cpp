// The "Model layers" commands against a temporary data root: what they write, what they refuse
// and the view they answer.
#include "models/models_aux_view.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "agent_cli/agent_home_config.hpp"
#include "agent_options/option_sync.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "providers/providers_fixture.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"

namespace vorrel::commands {
// Declared here by hand, so the namespace, name and parameter type must match the definition or
// the test does not link.
void register_settings_model_commands(CommandTable& table);
}

namespace vorrel::models_aux {
namespace {

// The view as the page receives it.
commands::Result as_page_json(const commands::Answer<View>& view) {
  if (!view) return std::unexpected(view.error());
  return core::records::to_json(*view);
}

class ModelsAuxViewTest : public providers::fixture::ProvidersDataRootTest {
 protected:
  void SetUp() override {
    // The base comes first because set_mode saves settings and needs the data root in place.
    // Independent mode is the starting point since the changing commands are refused in shared
    // mode.
    ProvidersDataRootTest::SetUp();
    set_mode("independent");
  }
  void write_config(const std::string& text) {
    std::filesystem::create_directories(config().parent_path());
    // Binary mode keeps the bytes as given for the exact comparisons, and the temporary stream
    // closes at the end of the statement, before a command reads the file.
    std::ofstream(config(), std::ios::binary) << text;
  }
  std::string read_config() {
    std::ifstream in(config(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void set_official_key(const std::string& key) {
    secrets::SecretsFile record;
    record.official_api_key = key;
    ASSERT_TRUE(secrets::save_secrets(record));
    // The cached copy has to go, or the next command could still answer from the secrets read
    // before this save.
    secrets::forget_cached_secrets();
  }
  void set_mode(const std::string& mode) {
    auto s = store::load_settings();
    s.session_data_mode = mode;
    ASSERT_TRUE(store::save_settings(s));
  }
};

// A custom main route on a text-only model, and a provider that can serve the vendor's models.
const std::string kCustomRoute =
    "[models]\ndefault = \"ds\"\nimage_description = \"ds\"\nweb_search = \"ds\"\n"
    "prompt_suggestion = \"ds\"\n\n"
    "[model.ds]\nmodel = \"deepseek-chat\"\nbase_url = \"https://ds.example/v1\"\n"
    "api_key = \"sk-ds\"\n\n"
    "[model.yun]\nmodel = \"m\"\nname = \"Yun mirror\"\nbase_url = \"https://yun.example/v1\"\n"
    "api_key = \"sk-y\"\n";

TEST_F(ModelsAuxViewTest, SettingOneSlotLeavesTheOthersAsTheyWere) {
  write_config(kCustomRoute);
  // The fields not named stay nullopt, which means leave that slot alone rather than clear it.
  auto view = as_page_json(set_slots({.session_summary = std::string("yun")}));
  ASSERT_TRUE(view) << view.error();
  auto text = read_config();
  EXPECT_TRUE(
      text.starts_with("[models]\ndefault = \"ds\"\nimage_description = \"ds\"\n"
                       "web_search = \"ds\"\nprompt_suggestion = \"ds\"\n"))
      << text;
  // The new key becomes the last line of [models], directly above the next table header; after
  // that header it would belong to [model.ds].
  EXPECT_NE(text.find("\nsession_summary = \"yun\"\n[model.ds]\n"), std::string::npos) << text;
  // Comparing the dumped text also fixes the order of the fields.
  EXPECT_EQ(
      (*view)["slots"].dump(),
      R"({"imageDescription":"ds","webSearch":"ds","sessionSummary":"yun","promptSuggestion":"ds"})");
  EXPECT_EQ((*view)["activeSource"], "custom");
  EXPECT_EQ((*view)["writable"], true);
}

TEST_F(ModelsAuxViewTest, OfficialSlotWithoutKeyOnACustomRouteWritesNothing) {
  write_config(kCustomRoute);
  auto refused = set_slots({.image_description = std::string("vorrel-4.6")});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("image/search aux points at official Vorrel"));
  // The refusal must come before any write, so neither the slot nor an official entry without a
  // key is left behind.
  EXPECT_EQ(read_config(), kCustomRoute);

  // With a key saved, the same request passes: the key is copied into the config, and the image
  // slot makes vision ready although the main model ds is text-only.
  set_official_key("sk-official");
  auto view = as_page_json(set_slots({.image_description = std::string("vorrel-4.6")}));
  ASSERT_TRUE(view) << view.error();
  EXPECT_NE(read_config().find("api_key = \"sk-official\""), std::string::npos);
  EXPECT_EQ((*view)["hasOfficialApiKey"], true);
  EXPECT_EQ((*view)["visionReady"], true);
  EXPECT_EQ((*view)["healthCode"], "");
}

TEST_F(ModelsAuxViewTest, SaveVorrelPrefersTheCapableProviderOnACustomRoute) {
  write_config(kCustomRoute);
  auto view = as_page_json(apply_save_vorrel());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["saveVorrelReason"], "custom_multimodal");
  // Reaches session_summary as well, which the starting config did not set, so all four slots are
  // written and not just the existing ones.
  for (const auto& [key, value] : (*view)["slots"].items()) EXPECT_EQ(value, "yun") << key;

  // Neither a provider that can serve the vendor's models nor a key is left, so there is no target
  // and the reason is none.
  write_config(
      "[models]\ndefault = \"ds\"\n[model.ds]\nmodel = \"deepseek-chat\"\n"
      "base_url = \"https://ds.example/v1\"\n");
  auto none = apply_save_vorrel();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "no multimodal target for Save Vorrel (reason=none): add an official API key or a "
            "Vorrel-capable custom provider");
}

TEST_F(ModelsAuxViewTest, HealthOfATextOnlyRoute) {
  write_config(
      "[models]\ndefault = \"ds\"\n[model.ds]\nmodel = \"deepseek-chat\"\n"
      "base_url = \"https://ds.example/v1\"\n");
  auto view = as_page_json(models_aux_get_command());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["mainTextOnly"], true);
  EXPECT_EQ((*view)["visionReady"], false);
  EXPECT_EQ((*view)["healthCode"], "text_only_no_vision");
  // JSON null, not an empty string: with no key and no capable provider there is nothing to offer.
  EXPECT_EQ((*view)["saveVorrelTarget"], nullptr);
}

TEST_F(ModelsAuxViewTest, ResetOnAMissingFileCreatesIt) {
  // Guards the premise: with a file left by the set-up the test would prove nothing about
  // creation.
  ASSERT_FALSE(std::filesystem::exists(config()));
  auto view = as_page_json(reset_slots());
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(std::filesystem::exists(config()));
  EXPECT_EQ((*view)["slots"]["webSearch"], "");
}

TEST_F(ModelsAuxViewTest, ResetRemovesOnlyTheSlotKeys) {
  write_config(kCustomRoute);
  auto view = as_page_json(reset_slots());
  ASSERT_TRUE(view) << view.error();
  auto text = read_config();
  EXPECT_TRUE(text.starts_with("[models]\ndefault = \"ds\"\n\n[model.ds]")) << text;
  EXPECT_EQ((*view)["slots"]["imageDescription"], "");
}

TEST_F(ModelsAuxViewTest, SharedModeRefusesChangesButStillAnswersTheView) {
  write_config(kCustomRoute);
  set_mode("shared");
  // The unary plus turns each capture-free lambda into a plain function pointer. The lambdas have
  // distinct types, so without it no common element type could be deduced for the braced list.
  for (auto* command : {+[] { return set_slots({.web_search = std::string("x")}); },
                        +[] { return reset_slots(); }, +[] { return apply_save_vorrel(); }}) {
    auto r = command();
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        "shared session mode: agent-home config.toml writes refused (never rewrite ~/.vorrel)");
  }
  EXPECT_EQ(read_config(), kCustomRoute);
  auto view = as_page_json(models_aux_get_command());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["writable"], false);
  EXPECT_EQ((*view)["sessionDataMode"], "shared");
  EXPECT_EQ((*view)["configPath"], (root() / "home" / ".vorrel" / "config.toml").string());
  EXPECT_EQ((*view)["slots"]["webSearch"], "ds");
}

TEST_F(ModelsAuxViewTest, ChangesNeedTheSessionManagerAndAnswerTheViewThroughTheTable) {
  write_config(kCustomRoute);
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  commands::CommandTable table;
  commands::register_settings_model_commands(table);
  // The manager is looked up when the command is called, so the failure names the field mgr and
  // the config stays untouched. After manage() the same call through the same app succeeds.
  auto missing =
      commands::invoke_and_wait(table, app, "models_aux_set", commands::Json{{"webSearch", "yun"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("state not managed for field `mgr`"), std::string::npos)
      << missing.error();
  EXPECT_EQ(read_config(), kCustomRoute) << "nothing runs without the manager";

  states.manage(session_manager::SessionManager::create());
  auto view =
      commands::invoke_and_wait(table, app, "models_aux_set", commands::Json{{"webSearch", "yun"}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["slots"]["webSearch"], "yun");
  auto reset =
      commands::invoke_and_wait(table, app, "models_aux_reset_defaults", commands::Json::object());
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ((*reset)["slots"]["webSearch"], "");
}

// A file that is not UTF-8 text reads as empty: editing that in its place would leave only the
// slot lines, so every change refuses it and leaves the file as it was.
TEST_F(ModelsAuxViewTest, AFileThatIsNotUtf8TextIsRefusedAndLeftAlone) {
  // The bytes e9, ff and fe make the text invalid even though they sit in a comment after the
  // tables the commands edit.
  const std::string damaged = kCustomRoute + "# caf\xe9 \xff\xfe\n[features]\nx = true\n";
  write_config(damaged);
  // A key is saved so that the official slot and Save Vorrel have a target; the encoding is then
  // the one reason left to refuse.
  set_official_key("sk-official");
  for (auto* command : {+[] { return set_slots({.web_search = std::string("yun")}); },
                        +[] { return set_slots({.image_description = std::string("vorrel-4.6")}); },
                        +[] { return reset_slots(); }, +[] { return apply_save_vorrel(); }}) {
    auto r = command();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("read config: {} is not valid UTF-8 text", config().string()));
    EXPECT_EQ(read_config(), damaged);
  }
}

// Slot changes, provider edits and option syncs at the same time: each one reads the file inside
// the lock it writes under, so none of them drops what another wrote.
TEST_F(ModelsAuxViewTest, ParallelSlotChangesAndAgentHomeEditsLoseNoKey) {
  write_config(kCustomRoute);
  constexpr int kProviders = 12;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kProviders; ++i) {
    threads.emplace_back([&, i] {
      SetSlotsArgs args;
      // Thread i picks slot i % 4, so i = 5 sets web_search and each slot gets three writers. They
      // all write yun, which makes the outcome independent of their order.
      std::optional<std::string>* slots[] = {&args.image_description, &args.web_search,
                                             &args.session_summary, &args.prompt_suggestion};
      *slots[i % 4] = "yun";
      // Counted atomically and checked after the joins, since a fatal assertion in here would
      // leave the lambda and not the test.
      if (!set_slots(args)) ++failures;
    });
    threads.emplace_back([&, i] {
      // The edit works on the text it is handed, which was read under the lock; using text read
      // earlier would undo other threads' writes.
      auto edited = agent_home_config::edit_config_file(config(), [i](std::string t) {
        const auto table = fmt::format("model.p{}", i);
        t = agent_home_config::upsert_table_key(t, table, "base_url",
                                                fmt::format("https://h{}.example/v1", i), true);
        return agent_home_config::upsert_table_key(t, table, "api_key", fmt::format("sk-p{}", i),
                                                   true);
      });
      if (!edited) ++failures;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 6; ++i)
      if (!agent_memory::sync_agent_home("independent", true)) ++failures;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 6; ++i)
      if (!agent_auto_wake::sync_agent_home("independent", true)) ++failures;
  });
  // The threads refer to locals of this test, so they are joined before the file is read and
  // before those locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto text = read_config();
  for (int i = 0; i < kProviders; ++i)
    EXPECT_NE(text.find(fmt::format("api_key = \"sk-p{}\"", i)), std::string::npos) << i << " in\n"
                                                                                    << text;
  // The first two are not in the starting config, so they show that the syncs' work survived; the
  // last two show that the original provider did.
  for (const char* key : {"[memory]", "auto_wake_enabled", "[model.ds]", "api_key = \"sk-ds\""})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
  auto view = as_page_json(models_aux_get_command());
  ASSERT_TRUE(view) << view.error();
  // Three slots began as ds and one was unset, so yun everywhere means no slot change was lost.
  for (const auto& [key, value] : (*view)["slots"].items()) EXPECT_EQ(value, "yun") << key;
}

}  // namespace
}  // namespace vorrel::models_aux
