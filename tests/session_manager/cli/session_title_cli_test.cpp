// Titles from the agent CLI: the reply parser, the instruction, the command line the stand-in CLI
// receives, and a CLI that hangs being ended; the first title step on the index.
#include <gtest/gtest.h>

#include "desktop/tray_i18n.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/cli/session_title.hpp"
#include "settings/file.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_title {
namespace {

using session_manager::testing_support::child_processes;

TEST(TitleReply, TheFirstUsableLineCleanedUp) {
  struct Case {
    const char* reply;
    std::optional<std::string> title;
  } cases[] = {
      {"Title: Fix the build", "Fix the build"},
      {"\u201CRename the module\u201D", "Rename the module"},
      {"\"'Nested quotes'\"", "Nested quotes"},
      {"Title: \"Kept quotes\"", "\"Kept quotes\""},
      {"\u300C标题\u300D", "标题"},
      {"标题：修复构建", "修复构建"},
      {"ERROR: rate limited\n{\"type\": \"usage\"}\n  Short title  \n", "Short title"},
      {"Max Turns Reached", std::nullopt},
      {"something; max turns reached", std::nullopt},
      {"usage: vorrel [options]", std::nullopt},
      {"New chat", std::nullopt},
      {"\"\"", std::nullopt},
      {"Title:", std::nullopt},
      {" \n\n ", std::nullopt},
      {"A title that is a little longer than thirty-two", "A title that is a little longer…"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_title_reply(c.reply), c.title) << c.reply;
  const std::string exactly_120(120, 'x'), over(121, 'x');
  EXPECT_EQ(parse_title_reply(exactly_120), std::string(31, 'x') + "…");
  EXPECT_EQ(parse_title_reply(over), std::nullopt);
}

TEST(TitleReply, NoiseLines) {
  for (const char* line : {"", "   ", "Error: x", "ERROR:", "max turns", "USAGE: x", "{\"a\":1}",
                           " oh, MAX TURNS REACHED"})
    EXPECT_TRUE(is_noise_line(line)) << line;
  for (const char* line : {"A title", "errors everywhere", "[json]"})
    EXPECT_FALSE(is_noise_line(line)) << line;
}

TEST(TitleInstruction, InTheInterfaceLanguageEndingWithTheMessage) {
  const std::string message(450, 'm');
  const auto english = title_instruction(kEnglish, message);
  EXPECT_TRUE(english.starts_with("Write a short session title for the user message below.\n"));
  EXPECT_TRUE(english.ends_with("\n\nUser message:\n" + std::string(400, 'm')));
  const auto german = title_instruction(tray_i18n::resolve_ui_language("de-AT"), "hallo");
  EXPECT_EQ(german,
            "Write a short session title in German for the user message below.\n"
            "Requirements: at most 8 words; write the title in German; output the title only; no "
            "quotes, prefixes, or explanation.\n\nUser message:\nhallo");
  EXPECT_TRUE(title_instruction(tray_i18n::resolve_ui_language("zh-Hant"), "x")
                  .ends_with("\n\n使用者訊息：\nx"));
  EXPECT_TRUE(title_instruction(tray_i18n::resolve_ui_language("ru"), "x")
                  .starts_with("Придумай короткое название сессии"));
}

class TitleCliTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    auto settings = store::load_settings();
    settings.locale = "de";
    ASSERT_TRUE(store::save_settings(settings));
  }
  // The interface language as the application's services resolve it.
  const UiLanguageResolver language = [](std::string_view locale) {
    return tray_i18n::resolve_ui_language(locale);
  };
};

TEST_F(TitleCliTest, TheCliGetsTheFixedCommandLineAndItsReplyBecomesTheTitle) {
  standin.write_config({{"vorrel", {{"headlessReply", "Title: Flaky build fixed"}}}});
  EXPECT_EQ(run_title_cli("fix the flaky build", std::chrono::seconds(20), language),
            "Flaky build fixed");
  std::optional<nlohmann::json> argv;
  for (auto& start : standin.events("start"))
    if (start["argv"].size() > 1 && start["argv"][0] == "-p") argv = start["argv"];
  ASSERT_TRUE(argv);
  std::vector<std::string> expected = title_cli_args(title_instruction(0, "fix the flaky build"));
  EXPECT_EQ(*argv, nlohmann::json(expected));
  EXPECT_EQ(expected[0], "-p");
  EXPECT_EQ(expected.back(),
            "run_terminal_cmd,run_terminal_command,web_search,web_fetch,search_replace,write,"
            "Agent,spawn_subagent,bash,bash_tool");
}

TEST_F(TitleCliTest, AHangingCliIsKilledAndReapedAtTheLimit) {
  standin.write_config({{"vorrel", {{"commands", {{{"prefix", {"-p"}}, {"hang", true}}}}}}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_title_cli("anything", std::chrono::milliseconds(800), language), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(child_processes().empty());
}

TEST_F(TitleCliTest, AFailedRunWithATitleStillGivesIt) {
  standin.write_config(
      {{"vorrel",
        {{"commands", {{{"prefix", {"-p"}}, {"stdout", "Build repaired"}, {"exit", 3}}}}}}});
  EXPECT_EQ(run_title_cli("x", std::chrono::seconds(20), language), "Build repaired");
}

TEST_F(TitleCliTest, TheFirstStepReplacesOnlyAPlaceholder) {
  auto fresh = store::create_session(std::nullopt, "New chat", false);
  auto named = store::create_session(std::nullopt, "My own title", false);
  ASSERT_TRUE(fresh && named);
  auto titled = auto_title_session(fresh->id, "\n  explain   the\tlinker error\nmore");
  ASSERT_TRUE(titled) << titled.error();
  EXPECT_EQ(titled->title, "explain the linker error");
  auto kept = auto_title_session(named->id, "anything");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->title, "My own title");
  auto missing = auto_title_session("nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "session not found");
}

}  // namespace
}  // namespace vorrel::session_title
