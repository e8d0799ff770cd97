// The agent configuration commands as the front end calls them.
#include <gtest/gtest.h>

#include "agent_cli/agent_home_config.hpp"
#include "agent_options/command_fixture.hpp"
#include "core/process.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::agent_options::option_commands_test {
namespace {

using commands::Json;

using OptionCommandsTest = testing_support::CommandFixture<store::testing::DataRootTest>;

// The calls share one configuration, so the section count at the end depends on the setters before
// it.
TEST_F(OptionCommandsTest, SettersAnswerTheirFreshViews) {
  // A null option reads back as null, which keeps "not set" apart from false.
  auto edit = call("agent_config_edit_set", {{"memoryEnabled", true}, {"yolo", nullptr}});
  ASSERT_TRUE(edit) << edit.error();
  EXPECT_EQ((*edit)["memoryEnabled"], true);
  EXPECT_EQ((*edit)["yolo"], nullptr);
  // A whole number is accepted for a fractional option, and Json compares 1 and 1.0 as equal.
  auto memory = call("memory_embed_config_set", {{"searchMinScore", 1}});
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ((*memory)["searchMinScore"], 1.0);
  // " a " is trimmed and then equals the second entry, and the empty rule is dropped, so one rule
  // is left.
  auto rules = call("permission_rules_set", {{"allow", {" a ", "a", ""}}});
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ((*rules)["allow"], Json{"a"});
  // A list that was not sent reads back as an empty array, not as null.
  EXPECT_EQ((*rules)["deny"], Json::array());
  auto indexing = call("codebase_indexing_set", {{"enabled", nullptr}});
  ASSERT_TRUE(indexing) << indexing.error();
  EXPECT_EQ((*indexing)["kind"], "unset");
  auto text = call("agent_config_toml_read", Json::object());
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)["sections"].size(), 3u) << (*text)["text"];
}

// The agent reads its config with a TOML parser: the file the rules are written into stays valid
// TOML whatever a rule holds, and both the parser and the rules view read back the rules sent.
TEST_F(OptionCommandsTest, RulesOfAnyTextLeaveTheConfigValidToml) {
  // The invalid byte must stay in the last rule, because expected.back() is what gets replaced
  // below. A hex escape takes in every hex digit after it, so the space after \x7f and \xff must
  // stay too: "\xffe" would be one number.
  const std::vector<std::string> rules = {"Bash(echo \"hi\")", "C:\\Users\\me\\*",
                                          "Read(/tmp/a\tb)",   "bell\x07 and nul-less\x01",
                                          "line\nbreak\rcr",   "del\x7f here",
                                          "Ünïcödé ✓ 日本",    "form\ffeed\bback",
                                          "single ' quote",    "brackets [ ] and , comma",
                                          "bad byte \xff end"};
  auto saved = call("permission_rules_set", {{"allow", rules}, {"deny", {"x\x1b[31m"}}});
  ASSERT_TRUE(saved) << saved.error();

  const auto config = agent_home_config::app_agent_home_config_path();
  // Python's tomllib judges the file independently of the application's own reader. A missing
  // table prints as an empty object and so fails the comparisons below, and json.dumps writes pure
  // ASCII, so the output does not depend on the locale.
  auto parsed =
      core::process::run({.program = "python3",
                          .args = {"-c",
                                   "import json, sys, tomllib\n"
                                   "with open(sys.argv[1], 'rb') as f: doc = tomllib.load(f)\n"
                                   "print(json.dumps(doc.get('permission', {})))",
                                   config.string()}},
                         {.deadline = std::chrono::seconds(30)});
  // The first check covers running the program at all, the second its exit, with Python's own
  // message shown.
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(parsed->success()) << parsed->err;
  const auto table = Json::parse(parsed->out);
  std::vector<std::string> expected = rules;
  expected.back() = "bad byte \xEF\xBF\xBD end";  // not UTF-8: the replacement character
  EXPECT_EQ(table["allow"], Json(expected));
  EXPECT_EQ(table["deny"], Json{"x\x1b[31m"});

  // The same rules are read back through the application, so what the writer escapes its reader
  // must undo.
  auto view = call("permission_rules_get", Json::object());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["allow"], Json(expected));
  EXPECT_EQ((*view)["deny"], Json{"x\x1b[31m"});
}

// Nothing is converted: a number in quotes, a negative or fractional dimension and a word for a
// boolean are refused, and one wrong element refuses the whole list. The test looks for the common
// part of the message, as the rest may differ by argument.
TEST_F(OptionCommandsTest, ArgumentsOfTheWrongTypeAreRefused) {
  const std::pair<const char*, Json> cases[] = {
      {"memory_embed_config_set", {{"searchMinScore", "0.5"}}},
      {"memory_embed_config_set", {{"embeddingDimensions", -1}}},
      {"memory_embed_config_set", {{"embeddingDimensions", 1.5}}},
      {"permission_rules_set", {{"allow", {1}}}},
      {"agent_config_edit_set", {{"memoryEnabled", "yes"}}},
  };
  for (const auto& [name, args] : cases) {
    auto answer = call(name, args);
    ASSERT_FALSE(answer) << name << args;
    EXPECT_NE(answer.error().find("invalid args"), std::string::npos) << answer.error();
  }
}

// The command is not told the mode, so it has to come from the saved settings, which must be
// written before the call.
TEST_F(OptionCommandsTest, TheSharedModeRefusesTheOptionSetters) {
  auto s = store::load_settings();
  s.session_data_mode = "shared";
  ASSERT_TRUE(store::save_settings(s));
  auto refused = call("privacy_config_set", {{"telemetry", false}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "shared session mode: agent-home config.toml is not the live VORREL_HOME; switch to "
            "independent to edit privacy keys");
  // Reading still works in the shared mode; the view reports that it cannot be written, so the
  // page can show the values without offering to change them.
  auto view = call("privacy_config_get", Json::object());
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["writable"], false);
}

}  // namespace
}  // namespace vorrel::agent_options::option_commands_test
