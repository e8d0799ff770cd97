/*
 * Checks how list_models() builds the model catalog from the models_cache.json of the app's agent
 * home and of the CLI home, with a built-in model when neither offers one. Most tests save
 * settings, write cache files and compare the catalog that comes back; the settings go first
 * because their session data mode decides which homes are searched. Others call
 * effort_options_from_json directly, or send the command through a table to compare the exact
 * answer. Context windows reported by an agent are shared by the whole process and outlive that
 * agent, so expected values may have to allow for them.
 */
#include "models/catalog.hpp"

#include <gtest/gtest.h>

#include "acp_client/acp_support.hpp"
#include "commands/table.hpp"
#include "settings/file.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
// Declared here by hand, so the signature has to match the definition or the test does not link.
void register_settings_model_commands(CommandTable& table);
}

namespace vorrel::models_catalog {
namespace {

using Json = nlohmann::json;

// The live value for an id when a running agent reported one in this process, else `fallback`.
std::optional<std::uint64_t> live_or(const std::string& id, std::optional<std::uint64_t> fallback) {
  // The callback has to run before the function returns, since it writes to the local copy of
  // `fallback`. Agents started by other tests in the same process count too.
  acp_client::with_live_context_windows([&](const std::map<std::string, std::uint64_t>& live) {
    if (auto it = live.find(id); it != live.end()) fallback = it->second;
  });
  return fallback;
}

// model_entry({}) gives an entry whose info is null. It still counts as a model, which is enough
// where only the id matters.
Json model_entry(Json info) {
  return Json{{"info", std::move(info)}};
}

class ModelCatalogTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The CLI home lies beside the data root, so the two caches stay apart. HOME then points to
    // it, which keeps the user's real cache out of the tests.
    home_ = root().parent_path() / "home";
    std::filesystem::create_directories(home_);
    env_.set("HOME", home_.string());
    prefer_model(std::nullopt);
  }
  void TearDown() override {
    env_.restore();
    DataRootTest::TearDown();
  }
  void write_agent_home_cache(const std::string& text) {
    write_file(root() / "agent-home" / "models_cache.json", text);
  }
  void write_cli_cache(const std::string& text) {
    write_file(home_ / ".vorrel" / "models_cache.json", text);
  }
  // Starts from the defaults each time, so an earlier choice is replaced whole. session_data_mode_
  // is read only here; a test that changes it has to call this again.
  void prefer_model(std::optional<std::string> id) {
    auto settings = store::AppSettings::defaults();
    settings.session_data_mode = session_data_mode_;
    settings.model_id = std::move(id);
    ASSERT_TRUE(store::save_settings(settings));
  }
  static std::vector<std::string> ids(const ModelCatalog& catalog) {
    std::vector<std::string> out;
    for (const auto& m : catalog.models) out.push_back(m.id);
    return out;
  }
  // The pointer leads into `catalog`, so it is good only while that object lives and must not be
  // taken from a temporary. Null means that no model has the id.
  static const CatalogModel* find(const ModelCatalog& catalog, const std::string& id) {
    for (const auto& m : catalog.models)
      if (m.id == id) return &m;
    return nullptr;
  }

  std::string session_data_mode_ = "independent";
  std::filesystem::path home_;
  testing::ScopedEnv env_;
};

TEST_F(ModelCatalogTest, WithoutAnyCacheTheBuiltInModelIsTheCatalog) {
  auto catalog = list_models();
  ASSERT_EQ(ids(catalog), std::vector<std::string>{"vorrel-4.6"});
  EXPECT_EQ(catalog.default_model_id, "vorrel-4.6");
  EXPECT_FALSE(catalog.origin);
  EXPECT_FALSE(catalog.fetched_at);
  const auto& m = catalog.models.front();
  EXPECT_EQ(m.label, "Vorrel 4.6");
  EXPECT_EQ(m.source, "official");
  EXPECT_TRUE(m.is_default);
  // 500000 is the built-in window, but an agent started earlier in this process may have reported
  // another one for the same id.
  EXPECT_EQ(m.context_window, live_or("vorrel-4.6", 500000));
  ASSERT_EQ(m.reasoning_efforts.size(), 4u);
  const char* expected_ids[] = {"low", "medium", "high", "xhigh"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.reasoning_efforts[i].id, expected_ids[i]);
    EXPECT_EQ(m.reasoning_efforts[i].value, expected_ids[i]);
    EXPECT_EQ(m.reasoning_efforts[i].is_default, i == 3);
  }
  EXPECT_EQ(m.reasoning_efforts[3].label, "Extra High Effort");
  EXPECT_EQ(m.reasoning_efforts[3].description, "Highest effort and reasoning level");
}

TEST_F(ModelCatalogTest, AllHiddenInTheAgentHomeFallsThroughToTheCliHome) {
  // The only model here is hidden, so the search goes on to the CLI home for models. Origin and
  // time still come from this first file, although it gave no model. In the second file "hidden"
  // is the text "yes" and not a boolean, so a-model is shown.
  write_agent_home_cache(
      Json{{"models", {{"secret-model", model_entry({{"hidden", true}, {"name", "Secret"}})}}},
           {"origin", "agent-home"},
           {"fetched_at", "2025-01-02T03:04:05Z"}}
          .dump());
  write_cli_cache(Json{
      {"models",
       {{"b-model", model_entry({{"name", "B"}})},
        {"a-model", model_entry({{"name", "A"}, {"hidden", "yes"}})}}},
      {"origin", "cli-home"},
      {"fetched_at",
       "later"}}.dump());
  auto catalog = list_models();
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"a-model", "b-model"}));
  EXPECT_EQ(catalog.origin, "agent-home");
  EXPECT_EQ(catalog.fetched_at, "2025-01-02T03:04:05Z");
  EXPECT_EQ(catalog.default_model_id, "a-model");
  EXPECT_EQ(find(catalog, "a-model")->label, "A");
}

TEST_F(ModelCatalogTest, TheFirstFileWithModelsEndsTheSearch) {
  // This file has no origin, and the second one's is not borrowed: the search ends at the first
  // file that gives a model.
  write_agent_home_cache(Json{{"models", {{"mine", model_entry({})}}}}.dump());
  write_cli_cache(Json{{"models", {{"theirs", model_entry({})}}}, {"origin", "cli-home"}}.dump());
  auto catalog = list_models();
  EXPECT_EQ(ids(catalog), std::vector<std::string>{"mine"});
  EXPECT_FALSE(catalog.origin);
}

TEST_F(ModelCatalogTest, SharedModeReadsTheCliHomeOnly) {
  // The mode is matched without regard to the spaces or the capital. SetUp has already saved
  // "independent", so the settings have to be saved again.
  session_data_mode_ = " Shared ";
  prefer_model(std::nullopt);
  write_agent_home_cache(Json{{"models", {{"app-home", model_entry({})}}}}.dump());
  write_cli_cache(Json{{"models", {{"cli-home", model_entry({})}}}}.dump());
  EXPECT_EQ(ids(list_models()), std::vector<std::string>{"cli-home"});
}

TEST_F(ModelCatalogTest, DamagedOrMisshapenFilesAreSkipped) {
  const std::string fallback = Json{{"models", {{"good", model_entry({})}}}}.dump();
  for (const std::string damaged :
       {"{\"models\": {", "[1, 2]", "{\"other\": 1}", "\xff\xfe{}", ""}) {
    // Each of these texts counts as a file without models, so the CLI cache is used. Damage must
    // neither surface as an error nor stop the search.
    write_agent_home_cache(damaged);
    write_cli_cache(fallback);
    EXPECT_EQ(ids(list_models()), std::vector<std::string>{"good"}) << damaged;
  }
  write_cli_cache("not json");
  std::filesystem::remove(root() / "agent-home" / "models_cache.json");
  EXPECT_EQ(ids(list_models()), std::vector<std::string>{"vorrel-4.6"});
}

TEST_F(ModelCatalogTest, EntriesAreReadByTheirDocumentedPointers) {
  // totalContextTokens goes before context_window, so "both" gets 2000000. An unusable number is
  // passed over: -1 with a window of 64 gives 64, while -5 or 1.5 alone gives none. Ids are
  // trimmed before they are sorted, which puts " vorrel-4.5 " last and drops the blank one, but
  // its label falls back to the key with its spaces.
  write_agent_home_cache(Json{
      {"models",
       {{"both", model_entry({{"totalContextTokens", 2000000}, {"context_window", 131072}})},
        {"only-window", model_entry({{"context_window", 131072}})},
        {"negative", model_entry({{"totalContextTokens", -5}})},
        {"fractional", model_entry({{"context_window", 1.5}})},
        {"negative-then-window", model_entry({{"totalContextTokens", -1}, {"context_window", 64}})},
        {" vorrel-4.5 ", model_entry({{"name", ""}})},
        {"   ", model_entry({{"name", "blank id"}})},
        {"not-an-object", 7},
        {"efforts-not-array", model_entry({{"reasoning_efforts", {{"id", "x"}}}})}}}}
                             .dump());
  auto catalog = list_models();
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"both", "efforts-not-array", "fractional",
                                                    "negative", "negative-then-window",
                                                    "not-an-object", "only-window", "vorrel-4.5"}));
  EXPECT_EQ(find(catalog, "both")->context_window, 2000000u);
  EXPECT_EQ(find(catalog, "only-window")->context_window, 131072u);
  EXPECT_FALSE(find(catalog, "negative")->context_window);
  EXPECT_FALSE(find(catalog, "fractional")->context_window);
  EXPECT_EQ(find(catalog, "negative-then-window")->context_window, 64u);
  EXPECT_EQ(find(catalog, "vorrel-4.5")->label, " vorrel-4.5 ");
  EXPECT_EQ(find(catalog, "not-an-object")->label, "not-an-object");
  EXPECT_TRUE(find(catalog, "efforts-not-array")->reasoning_efforts.empty());
  EXPECT_EQ(catalog.default_model_id, "vorrel-4.5");
}

// The trimmed preference wins if the catalog has it. Otherwise vorrel-4.6 is tried, then
// vorrel-4.5, then the first id in sorted order: "missing" ends at vorrel-4.6, a blank preference
// without that model at vorrel-4.5, and no preference with only b and a at "a".
TEST_F(ModelCatalogTest, DefaultModelFollowsTheSettingsThenTheBuiltInIds) {
  struct Case {
    std::optional<std::string> preferred;
    std::vector<std::string> models;
    std::string expected;
  } cases[] = {
      {" vorrel-4.5 ", {"a", "vorrel-4.5", "vorrel-4.6"}, "vorrel-4.5"},
      {"missing", {"a", "vorrel-4.5", "vorrel-4.6"}, "vorrel-4.6"},
      {"  ", {"a", "vorrel-4.5"}, "vorrel-4.5"},
      {std::nullopt, {"b", "a"}, "a"},
      {"b", {"b", "a"}, "b"},
  };
  for (const auto& c : cases) {
    prefer_model(c.preferred);
    Json models = Json::object();
    for (const auto& id : c.models) models[id] = model_entry({});
    write_agent_home_cache(Json{{"models", models}}.dump());
    auto catalog = list_models();
    EXPECT_EQ(catalog.default_model_id, c.expected) << c.preferred.value_or("(none)");
    int defaults = 0;
    for (const auto& m : catalog.models) {
      defaults += m.is_default;
      if (m.is_default) {
        EXPECT_EQ(m.id, c.expected);
      }
    }
    // The flags on the models have to agree with default_model_id, so exactly one may be set.
    EXPECT_EQ(defaults, 1);
  }
}

// Only several defaults are narrowed: to xhigh if it is marked, else to high, in any case of
// letters. With high and XHigh both marked, XHigh alone stays; low and medium marked both stay.
// For one element the first boolean key decides: "default":"yes" gives way to isDefault, but
// "default":false holds against a later is_default of true.
TEST(EffortOptionsTest, OptionsAreReadAndSeveralDefaultsNarrowed) {
  struct Case {
    std::string name;
    Json elements;
    std::vector<std::string> ids;
    std::vector<std::string> defaults;
  } cases[] = {
      {"xhigh wins over high",
       Json::parse(
           R"([{"id":"low"},{"id":"high","default":true},{"id":"XHigh","isDefault":true}])"),
       {"low", "high", "XHigh"},
       {"XHigh"}},
      {"high wins without xhigh",
       Json::parse(R"([{"id":"low","is_default":true},{"id":"High","default":true}])"),
       {"low", "High"},
       {"High"}},
      {"neither: the marking stays",
       Json::parse(R"([{"id":"low","default":true},{"id":"medium","default":true}])"),
       {"low", "medium"},
       {"low", "medium"}},
      {"one default with xhigh present is left alone",
       Json::parse(R"([{"id":"low","default":true},{"id":"xhigh"}])"),
       {"low", "xhigh"},
       {"low"}},
      {"a non-boolean key is passed over",
       Json::parse(
           R"([{"id":"a","default":"yes","isDefault":true},{"id":"b","default":false,"is_default":true}])"),
       {"a", "b"},
       {"a"}},
      {"bad elements are dropped",
       Json::parse(R"([1,"x",{"value":"v"},{"id":"  "},{"id":5},{"id":" kept "}])"),
       {"kept"},
       {}},
  };
  for (const auto& c : cases) {
    auto options = effort_options_from_json(c.elements);
    std::vector<std::string> ids, defaults;
    for (const auto& o : options) {
      ids.push_back(o.id);
      if (o.is_default) defaults.push_back(o.id);
    }
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(defaults, c.defaults) << c.name;
  }
}

TEST(EffortOptionsTest, MissingTextsFallBackToTheId) {
  // The id is trimmed, and an empty or missing value takes it over, so " fast " gives "fast" three
  // times. A given value stays as written, spaces included. A label that is no text falls back to
  // the id, a description to empty text.
  auto options = effort_options_from_json(Json::parse(
      R"([{"id":" fast "},{"id":"deep","value":" DEEP ","label":"Deep","description":"Think hard"},
          {"id":"odd","value":"","label":3,"description":4}])"));
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].value, "fast");
  EXPECT_EQ(options[0].label, "fast");
  EXPECT_EQ(options[0].description, "");
  EXPECT_EQ(options[1].value, " DEEP ");
  EXPECT_EQ(options[1].label, "Deep");
  EXPECT_EQ(options[1].description, "Think hard");
  EXPECT_EQ(options[2].value, "odd");
  EXPECT_EQ(options[2].label, "odd");
  EXPECT_EQ(options[2].description, "");
}

class ModelsCommandTest : public ModelCatalogTest {
 protected:
  void SetUp() override {
    ModelCatalogTest::SetUp();
    commands::register_settings_model_commands(table);
  }
  // The members are built in this order, and `app` takes the three before it, so it has to stay
  // below them.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  commands::CommandTable table;
};

TEST_F(ModelsCommandTest, AnswerKeepsKeyOrderAndLeavesOutWhatIsUnknown) {
  write_agent_home_cache(R"({"models": {
      "plain": {},
      "rich": {"info": {"name": "Rich", "context_window": 4096,
                        "reasoning_efforts": [{"id": "low", "label": "Low", "description": "Fast", "default": true}]}}
    }})");
  auto answer =
      commands::invoke_and_wait(table, app, "models_list_available", commands::Json::object());
  ASSERT_TRUE(answer) << answer.error();
  // The text is compared whole because key order is part of the answer. A model without efforts or
  // a window leaves those keys out, while the catalog's origin and fetchedAt stay as null.
  EXPECT_EQ(
      answer->dump(),
      R"({"models":[{"id":"plain","label":"plain","source":"official","isDefault":true},)"
      R"({"id":"rich","label":"Rich","source":"official","isDefault":false,"reasoningEfforts":)"
      R"([{"id":"low","value":"low","label":"Low","description":"Fast","isDefault":true}],"contextWindow":4096}],)"
      R"("defaultModelId":"plain","origin":null,"fetchedAt":null})");
}

// Context windows reported by a running agent's `initialize` replace the cached ones.
class LiveContextWindowTest : public testing::StandinTest {};

TEST_F(LiveContextWindowTest, ReportedWindowsOverlayTheCatalog) {
  standin.write_scenario({{"models",
                           {{{"modelId", "live-probe-model"}, {"contextTokens", 777}},
                            {{"modelId", "live-probe-absent"}, {"contextTokens", 5}}}}});
  auto agent = acp_client::test::spawn_standin(standin.root().string());
  ASSERT_TRUE(acp_client::test::run(
      acp_client::initialize_agent(agent.connection, acp_client::test::signed_out())));
  // The agent is gone before the catalog is read, so the windows it reported have to outlive it.
  acp_client::test::run(acp_client::kill_agent(agent.connection));

  // The fresh settings share the CLI's own home.
  standin.write_file(
      std::filesystem::relative(standin.home(), standin.root()) / ".vorrel" / "models_cache.json",
      Json{{"models",
            {{"live-probe-model", model_entry({{"totalContextTokens", 1000}})},
             {"cached-only", model_entry({{"context_window", 9}})}}}}
          .dump());
  auto catalog = list_models();
  // The overlay changes windows but adds no models: live-probe-absent was reported yet is in no
  // cache, so two remain. live-probe-model goes from 1000 to 777, and cached-only keeps its 9.
  ASSERT_EQ(catalog.models.size(), 2u);
  EXPECT_EQ(catalog.models[0].id, "cached-only");
  EXPECT_EQ(catalog.models[0].context_window, 9u);
  EXPECT_EQ(catalog.models[1].id, "live-probe-model");
  EXPECT_EQ(catalog.models[1].context_window, 777u);
}

}  // namespace
}  // namespace vorrel::models_catalog
