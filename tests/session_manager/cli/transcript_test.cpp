// Finding the agent CLI's session folders and turning its transcript lines into texts.
#include "session_manager/cli/transcript.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::cli_sessions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kMode = "independent";

fs::path fixture_home() {
  return vorrel::testing::source_dir() / "tests" / "fixtures" / "cli_sessions" / "agent-home";
}

class CliSessionDirTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    fs::copy(fixture_home(), store::agent_home_dir(kMode), fs::copy_options::recursive);
  }
  fs::path root() const { return cli_sessions_root(kMode); }
};

TEST_F(CliSessionDirTest, TheWorkingDirectoryFolderIsTriedFirstThenEveryFolder) {
  const auto my_app = root() / "%2FUsers%2Fdev%2Fmy%20app" / "sess-1";
  EXPECT_EQ(find_cli_session_dir("sess-1", "/Users/dev/my app", kMode), fs::canonical(my_app));
  EXPECT_EQ(find_cli_session_dir("sess-1", std::nullopt, kMode), fs::canonical(my_app));
  EXPECT_EQ(find_cli_session_dir("sess-2", "/Users/dev/my app", kMode),
            fs::canonical(root() / "%2Fwork%2Fother" / "sess-2"));
  EXPECT_EQ(find_cli_session_dir("sess-404", "/Users/dev/my app", kMode), std::nullopt);
  EXPECT_EQ(find_cli_session_dir("", "/Users/dev/my app", kMode), std::nullopt);
}

TEST_F(CliSessionDirTest, NothingOutsideTheSessionsFolderIsReached) {
  const auto outside = vorrel::testing::make_temp_dir("cli-outside-");
  fs::create_directories(outside / "sess-x");
  std::ofstream(outside / "secret.jsonl") << "{\"role\":\"assistant\",\"content\":\"x\"}\n";
  fs::create_directory_symlink(outside, root() / "%2Flinked");
  fs::create_symlink(outside / "secret.jsonl",
                     root() / "%2FUsers%2Fdev%2Fmy%20app" / "sess-1" / "linked.jsonl");

  for (std::string_view id : {"sess-x", "../../..", "..", "sess-1/../../..", "a b"})
    EXPECT_EQ(find_cli_session_dir(id, std::nullopt, kMode), std::nullopt) << id;
  const auto folder = find_cli_session_dir("sess-1", std::nullopt, kMode);
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_session_file(root(), *folder / "linked.jsonl"), std::nullopt);
  EXPECT_TRUE(read_session_file(root(), *folder / "chat_history.jsonl"));
  fs::remove_all(outside);
}

TEST_F(CliSessionDirTest, WithoutASessionsFolderThereIsNoSession) {
  fs::remove_all(root());
  EXPECT_EQ(find_cli_session_dir("sess-1", "/Users/dev/my app", kMode), std::nullopt);
}

TEST(CliTranscriptText, WorkingDirectoriesAreEncodedByteByByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/Users/dev/my app", "%2FUsers%2Fdev%2Fmy%20app"},
      {"", ""},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"/tmp/é", "%2Ftmp%2F%C3%A9"},
      {"C:\\x", "C%3A%5Cx"}};
  for (const auto& [path, folder] : cases) EXPECT_EQ(percent_encode_cwd(path), folder) << path;
}

TEST(CliTranscriptText, LinesThatAreNotNonEmptyObjectsAreSkipped) {
  auto lines = transcript_lines("{\"a\":1}\r\n\n  \nnot json\n[1]\n{}\n  {\"b\":2}  \n\"s\"\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Json{{"a", 1}}));
  EXPECT_EQ(lines[1], (Json{{"b", 2}}));
}

TEST(CliTranscriptText, ContentTextJoinsStringsAndTextMembers) {
  const std::pair<Json, std::string> cases[] = {
      {"plain", "plain"},
      {Json::array({"one", {{"type", "text"}, {"text", "two"}}, 3, {{"text", 4}}}), "one\ntwo"},
      {{{"text", "obj"}}, "obj"},
      {{{"content", "x"}}, ""},
      {nullptr, ""},
      {42, ""}};
  for (const auto& [content, text] : cases) EXPECT_EQ(content_text(content), text) << content;
}

TEST(CliTranscriptText, UserPromptsAreTheUsersOwnWords) {
  struct Case {
    Json line;
    std::string text;
    std::optional<std::string> prompt;
  };
  const Case cases[] = {
      {Json::object(), "  fix it  ", "fix it"},
      {Json::object(), "<user_info>x</user_info><user_query> fix it </user_query>", "fix it"},
      {Json::object(), "<system-reminder>be nice</system-reminder>", std::nullopt},
      {Json::object(), "<user_query>  </user_query><user_info>", std::nullopt},
      {Json::object(), "   ", std::nullopt},
      {{{"synthetic_reason", "System_Reminder"}}, "hello", std::nullopt},
      {{{"syntheticReason", "team_instructions"}}, "hello", std::nullopt},
      {{{"_meta", {{"synthetic_reason", "project_instructions"}}}}, "hello", std::nullopt},
      {{{"synthetic_reason", "compaction"}}, "hello", "hello"},
      {{{"synthetic_reason", 7}, {"syntheticReason", "reminder"}}, "hello", "hello"},
      {{{"metadata", {{"synthetic_reason", "  "}}}}, "hello", "hello"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(user_prompt_text(c.line, c.text), c.prompt) << c.line << " " << c.text;
}

TEST(CliTranscriptText, ToolInputPreviewTakesTheFirstUsableInputField) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {{{"rawInput", "null"}}, std::nullopt},
      {{{"rawInput", "  ls -la  "}}, "ls -la"},
      {{{"rawInput", {{"path", ""}, {"command", "make test"}}}}, "make test"},
      {{{"rawInput", {{"url", "null"}, {"description", " d "}}}}, "d"},
      {{{"raw_input", {{"target_file", "/a"}, {"path", "/b"}}}}, "/a"},
      {{{"rawInput", 5}, {"raw_input", "ignored"}}, std::nullopt},
      {{{"rawInput", {{"other", "x"}}}}, std::nullopt},
      {Json::object(), std::nullopt},
      {"text", std::nullopt}};
  for (const auto& [update, preview] : cases)
    EXPECT_EQ(tool_input_preview(update), preview) << update;
}

TEST(CliTranscriptText, ReferenceLinesBecomeAttachmentsOnce) {
  auto split = split_message_references("@/tmp/a.png\nlook at this\n  @ /tmp/a.png \n\n  ");
  EXPECT_EQ(split.text, "look at this");
  ASSERT_EQ(split.attachments.size(), 1u);
  EXPECT_EQ(split.attachments[0], (store::MessageAttachmentStored{"/tmp/a.png", "a.png", false}));

  const std::pair<std::string_view, std::string_view> names[] = {{"@/a/b/./", "b"},
                                                                 {"@/a/..", "/a/.."},
                                                                 {"@/", "/"},
                                                                 {"@C:\\x\\y.txt", "C:\\x\\y.txt"},
                                                                 {"@D:/pics/p.jpg", "p.jpg"}};
  for (const auto& [line, name] : names) {
    auto one = split_message_references(line);
    ASSERT_EQ(one.attachments.size(), 1u) << line;
    EXPECT_EQ(one.attachments[0].name, name) << line;
    EXPECT_EQ(one.text, "");
  }
  for (std::string_view kept : {"@someone said hi", "@", "@ab", "@1:/x"})
    EXPECT_TRUE(split_message_references(kept).attachments.empty()) << kept;
  EXPECT_EQ(text_without_references("  hi  \n@/x"), "hi");
}

}  // namespace
}  // namespace vorrel::session_manager::cli_sessions
