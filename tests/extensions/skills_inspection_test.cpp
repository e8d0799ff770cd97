// What the agent sees in a project: the CLI's inspection turned into the summary, its failures
// as the summary's error, and the model hints.
#include "extensions/project_inspection.hpp"

#include <gtest/gtest.h>

#include "extensions/skills_fixture.hpp"
#include "models/catalog.hpp"
#include "settings/secrets.hpp"

namespace vorrel::extensions {
namespace {

using nlohmann::json;

// Leaves texts as they are, so the tests of the builder can compare exact values. Masking is
// tested through the command instead.
std::string no_redaction(std::string_view t) {
  return std::string(t);
}
// The summary as the page receives it.
nlohmann::ordered_json inspection_json(const json* document, std::optional<std::string> error,
                                       std::vector<std::string> seed_ids) {
  // No project path is passed, so projectPath can only come from the document's own root.
  return core::records::to_json(build_project_inspection(document, std::nullopt, std::move(error),
                                                         std::move(seed_ids), no_redaction));
}
// Objects compared by their keys, whatever their order.
json plain(const nlohmann::ordered_json& v) {
  // An ordered_json object keeps its insertion order and compares by it. Going through text into a
  // plain json sorts the keys.
  return json::parse(v.dump());
}

class ProjectInspectTest : public testing::SkillsCommandTest {
 protected:
  void SetUp() override {
    SkillsCommandTest::SetUp();
    // The secrets cache outlives a single test. It is dropped before and after each one, so that a
    // key stored by one test is neither masked nor missed in another.
    secrets::forget_cached_secrets();
  }
  void TearDown() override { secrets::forget_cached_secrets(); }
  void inspect_rule(json rule) {
    rule["words"] = {"inspect"};
    standin.write_config({{"vorrel", {{"commands", json::array({rule})}}}});
  }
};

TEST_F(ProjectInspectTest, FailuresOfTheCliBecomeTheSummaryError) {
  const std::string long_err(1000, 'e');
  // An error_size of 0 means that the length is not checked, because the parser's own wording
  // follows the prefix. The other two are exact: the whole status sentence has 41 characters, and
  // a stderr of 1000 is cut to 400.
  const struct {
    const char* what;
    json rule;
    std::string error_prefix;
    std::size_t error_size;
  } cases[] = {
      {"exit 1, empty stderr",
       {{"exit", 1}, {"stdout", "{}"}},
       "vorrel inspect exited with exit status: 1",
       41},
      {"exit 2, long stderr", {{"exit", 2}, {"stderr", long_err}}, std::string(400, 'e'), 400},
      {"exit 0, nothing printed", {{"stdoutRaw", ""}}, "Failed to parse vorrel inspect JSON: ", 0},
  };
  for (const auto& c : cases) {
    inspect_rule(c.rule);
    // The command itself succeeds in every case; the CLI's failure is found only in the reply's
    // error field.
    const auto reply = ok("project_inspect", {{"projectPath", standin.root().string()}});
    ASSERT_TRUE(reply["error"].is_string()) << c.what << reply.dump();
    const auto error = reply["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << c.what << ": " << error;
    if (c.error_size) {
      EXPECT_EQ(error.size(), c.error_size) << c.what;
    }
    // The rest of the summary keeps its shape, with empty lists and zero counts, so a reader needs
    // no special path for a failure.
    EXPECT_EQ(reply["rules"], json::array()) << c.what;
    EXPECT_EQ(reply["skills"]["total"], 0) << c.what;
    EXPECT_EQ(reply["projectPath"], standin.root().string()) << c.what;
  }
}

TEST_F(ProjectInspectTest, NoCliStillAnswersWithTheCatalogHints) {
  // Both ways to a CLI are closed: the search path has no program to offer, and the manually set
  // path names a file that does not exist.
  standin.set_env("PATH", (standin.root() / "empty").string());
  auto s = store::load_settings();
  s.manual_cli_path = (standin.root() / "missing" / "vorrel").string();
  ASSERT_TRUE(store::save_settings(s));
  const auto reply = ok("project_inspect");
  EXPECT_EQ(reply["error"], "Vorrel Build CLI not found");
  EXPECT_EQ(reply["projectPath"], nullptr);
  // With no document to read, the hints are exactly the ids seeded from the catalog.
  EXPECT_EQ(reply["modelsHints"], json(seed_model_ids(models_catalog::list_models())));
  EXPECT_EQ(reply["hasProjectVorrelDir"], false);
}

TEST_F(ProjectInspectTest, AStoredKeyInTheCliErrorIsMasked) {
  // Written after SetUp has dropped the cache, so the key is read from this file.
  standin.write_file("data/secrets.json", R"({"officialApiKey":"sk-official-secret-123456"})");
  inspect_rule({{"exit", 3}, {"stderr", "auth failed for sk-official-secret-123456 today"}});
  const auto reply = ok("project_inspect");
  const auto error = reply["error"].get<std::string>();
  // Only the key may disappear. The next check makes sure that the words around it survive, so
  // replacing the whole message would fail.
  EXPECT_EQ(error.find("sk-official-secret-123456"), std::string::npos) << error;
  EXPECT_NE(error.find("auth failed for"), std::string::npos) << error;
}

TEST_F(ProjectInspectTest, TheDocumentIsSummarised) {
  // The file is there for its folder: an existing .vorrel folder is what sets hasProjectVorrelDir.
  standin.write_file("proj/.vorrel/settings.json", "{}");
  standin.write_config({{"vorrel",
                         {{"inspect",
                           {{"vorrelVersion", "1.2.3"},
                            {"channel", "beta"},
                            {"projectTrusted", true},
                            {"projectInstructions", {{{"path", "AGENTS.md"}, {"sizeBytes", 12}}}},
                            {"skills",
                             {{{"name", "b"}, {"userInvocable", true}, {"source", " user "}},
                              {{"name", "a"}, {"source", {{"type", "plugin"}}}}}},
                            {"permissions", {{"loaded", 2}, {"sources", {1, 2, 3}}}}}}}}});
  const auto reply =
      ok("project_inspect", {{"projectPath", " " + (standin.root() / "proj").string() + " "}});
  EXPECT_EQ(reply["error"], nullptr) << reply.dump();
  EXPECT_EQ(reply["vorrelVersion"], "1.2.3");
  EXPECT_EQ(reply["projectTrusted"], true);
  EXPECT_EQ(reply["hasProjectVorrelDir"], true);
  EXPECT_EQ(reply["projectVorrelPath"], (standin.root() / "proj" / ".vorrel").string());
  EXPECT_EQ(reply["rules"][0]["path"], "AGENTS.md");
  // The names come back sorted, not in document order. The sample holds only "b", since "a" does
  // not say that a user can invoke it.
  EXPECT_EQ(reply["skills"]["names"], json({"a", "b"}));
  EXPECT_EQ(plain(reply["skills"]["bySource"]), json({{"plugin", 1}, {"user", 1}}));
  EXPECT_EQ(reply["skills"]["sample"], json({"b"}));
  EXPECT_EQ(reply["permissions"]["sourcesCount"], 3);
  const auto& hints = reply["modelsHints"];
  // The channel is added after all model ids, so it is always the last hint.
  EXPECT_EQ(hints.back(), "channel:beta");
}

TEST(SeedModelIds, DefaultFirstThenTheFirstEightWithoutRepeats) {
  models_catalog::ModelCatalog catalog;
  for (int i = 1; i <= 10; ++i) catalog.models.push_back({.id = "m" + std::to_string(i)});
  catalog.default_model_id = "m3";
  // m3 moves to the front and is not repeated in its old place, which leaves eight ids; m9 and m10
  // are never reached.
  EXPECT_EQ(seed_model_ids(catalog),
            (std::vector<std::string>{"m3", "m1", "m2", "m4", "m5", "m6", "m7", "m8"}));
  // A blank default counts as none, so the list simply starts with the first model.
  catalog.default_model_id = "  ";
  EXPECT_EQ(seed_model_ids(catalog).size(), 8u);
  EXPECT_EQ(seed_model_ids(catalog).front(), "m1");
}

// Feeds the builder one document full of odd shapes, to fix what is accepted, what is skipped and
// which default replaces a wrong type.
TEST(ProjectInspection, ReadingRules) {
  const auto doc = json::parse(R"({
    "projectRoot": "  /r  ",
    "models": [" m1 ", {"name": "m2"}, {"id": "", "model": "m3"}, 4],
    "channel": "beta", "defaultModel": "m2",
    "projectInstructions": {}, "rules": [{"path": "x"}],
    "plugins": [{"name": "p", "provides": {"skills": 3, "hooks": "yes"}, "enabled": "on"},
                {"name": "q"}],
    "mcpServers": [{"name": "a", "source": 4}, {"name": "b", "source": {"type": "user"}},
                   {"name": "c", "source": "unknown"}],
    "hooks": ["  start ", {"matcher": "m"}, {"type": "cmd", "path": "/h"},
              {"event": "e", "plugin": "pl"}, 7],
    "configSources": {"layers": [1, {"role": "user"}]},
    "permissions": {"loaded": -1, "sources": {}, "managedSettingsActive": "true",
                    "managedSettingsPath": " /etc/managed.json "}
  })");
  const auto s = inspection_json(&doc, std::nullopt, {"m1"});
  EXPECT_EQ(s["projectPath"], "/r");
  EXPECT_EQ(s["projectRoot"], "/r");
  // The seed m1 comes first and is not repeated for the document's " m1 ". An empty id falls
  // through to "model", which gives m3, and the number 4 is skipped.
  EXPECT_EQ(s["modelsHints"], json({"m1", "m2", "m3", "channel:beta"}));
  EXPECT_EQ(s["rules"], json::array()) << "projectInstructions present blocks rules";
  // A number is kept, a key that is missing counts as 0, and a value that is neither a number nor
  // a boolean reads as false.
  EXPECT_EQ(plain(s["plugins"][0]["provides"]),
            json::parse(R"({"skills":3,"agents":0,"hooks":false,"mcpServers":0})"));
  // "on" is not a boolean, so the state is unknown and stays null; false would claim that the
  // plugin is switched off.
  EXPECT_EQ(s["plugins"][0]["enabled"], nullptr);
  EXPECT_EQ(s["plugins"][1]["provides"], nullptr);
  // Three ways a source can be given: a number is ignored, an object is read by its type, and the
  // word "unknown" is treated as no source.
  EXPECT_EQ(s["mcp"][0]["source"], nullptr);
  EXPECT_EQ(s["mcp"][1]["source"], "user");
  EXPECT_EQ(s["mcp"][2]["source"], nullptr);
  // Five entries give three hooks. The one with only a matcher and the number 7 are dropped, so
  // the indexes below no longer match the document's.
  ASSERT_EQ(s["hooks"].size(), 3u) << s["hooks"].dump();
  EXPECT_EQ(s["hooks"][0], json({{"event", "start"}}));
  EXPECT_EQ(s["hooks"][1]["hookType"], "cmd");
  EXPECT_EQ(s["hooks"][1]["target"], "/h");
  EXPECT_EQ(s["hooks"][2]["source"], "pl");
  EXPECT_EQ(s["hooks"][1].dump(),
            R"({"event":null,"hookType":"cmd","target":"/h","source":null,"matcher":null})")
      << "a described hook carries every key, null when unknown";
  EXPECT_EQ(s["hooksCount"], 3);
  // The layer that is a bare number still takes its place in the list.
  EXPECT_EQ(s["configLayers"].size(), 2u);
  EXPECT_EQ(s["configLayers"][1]["role"], "user");
  // Wrong values fall back without an error: a negative count becomes 0, an object in place of the
  // source list counts as 0, and the string "true" does not switch the flag on.
  EXPECT_EQ(s["permissions"]["loaded"], 0);
  EXPECT_EQ(s["permissions"]["sourcesCount"], 0);
  EXPECT_EQ(s["permissions"]["managedSettingsActive"], false);
  EXPECT_EQ(s["permissions"]["managedSettingsPath"], "/etc/managed.json");

  const auto numbers = json::parse(R"({"hooks": [1, 2, 3], "channel": "unknown"})");
  const auto n = inspection_json(&numbers, std::nullopt, {});
  EXPECT_EQ(n["hooks"], json::array());
  // No entry here describes a hook, so the count falls back to the length of the list. Where some
  // are described, as above, only those are counted: 3 out of 5.
  EXPECT_EQ(n["hooksCount"], 3);
  EXPECT_EQ(n["modelsHints"], json::array()) << "the unknown channel adds no hint";
  EXPECT_EQ(n["channel"], "unknown");

  // An array takes the same path as a null document, and the error passed in is kept.
  const auto array = json::array({1});
  const auto a = inspection_json(&array, "boom", {"m"});
  const auto none = inspection_json(nullptr, "boom", {"m"});
  EXPECT_EQ(a, none) << "a document that is not an object reads as none";
  EXPECT_EQ(none["error"], "boom");
  EXPECT_EQ(none["projectPath"], nullptr);
}

TEST(ProjectInspection, SkillsSampleHoldsTheTwelveSmallestInvocableNames) {
  auto skills = json::array();
  // Makes thirteen invocable skills, a to m, one more than the sample holds.
  for (char c = 'a'; c <= 'm'; ++c)
    skills.push_back({{"name", std::string(1, c)}, {"userInvocable", true}});
  skills.push_back({{"name", "Z"}, {"userInvocable", "yes"}, {"user_invocable", true}});
  skills.push_back({{"name", " "}});
  const json doc{{"skills", skills}};
  const auto s = inspection_json(&doc, std::nullopt, {})["skills"];
  // The skill with a blank name counts in the total of 15 but not among the 14 names.
  EXPECT_EQ(s["total"], 15);
  EXPECT_EQ(s["names"].size(), 14u);
  EXPECT_EQ(s["names"][0], "Z") << "upper case sorts first";
  EXPECT_EQ(s["userInvocable"], 13) << "a string userInvocable blocks user_invocable";
  EXPECT_EQ(s["sample"].size(), 12u);
  // Of the thirteen invocable names the largest, m, is left out. Z would sort before them all, but
  // it is not invocable and so does not take a place.
  EXPECT_EQ(s["sample"].back(), "l");
}

}  // namespace
}  // namespace vorrel::extensions
