#include "remote_im/slash.hpp"

#include <gtest/gtest.h>

namespace vorrel::remote_im::slash {
namespace {

using Kind = SlashCommand::Kind;

struct Case {
  const char* text;
  std::optional<Kind> kind;
  std::optional<std::string> arg;
  std::string raw;
};

TEST(SlashTokenizer, ReadsWordsAliasesAndArguments) {
  const std::vector<Case> cases = {
      {"/", Kind::Unknown, std::nullopt, ""},
      {"/ help", Kind::Unknown, std::nullopt, ""},
      {"/@bot", Kind::Unknown, std::nullopt, ""},
      {" /HELP@bot x ", Kind::Help, std::nullopt, ""},
      {"/start", Kind::Help, std::nullopt, ""},
      {"/p My App ", Kind::Project, "My App", ""},
      {"/p", Kind::Project, std::nullopt, ""},
      {"/p\u3000项目甲", Kind::Project, "项目甲", ""},
      {"/p\u00a0web", Kind::Project, "web", ""},
      {"/CoMpAcT before the release", Kind::Compact, "before the release", ""},
      {"/cancel", Kind::Stop, std::nullopt, ""},
      {"/stop now please", Kind::Stop, std::nullopt, ""},
      {"/switch 2", Kind::Account, "2", ""},
      {"/r 3", Kind::Resume, "3", ""},
      {"/ctx", Kind::Context, std::nullopt, ""},
      {"/reset", Kind::New, std::nullopt, ""},
      {"/id", Kind::Whoami, std::nullopt, ""},
      {"/Frob@bot arg", Kind::Unknown, std::nullopt, "frob"},
      {"/Ünknown", Kind::Unknown, std::nullopt, "Ünknown"},
      {"/helpme", Kind::Unknown, std::nullopt, "helpme"},
      {"hi /help", std::nullopt, std::nullopt, ""},
      {"cancel", std::nullopt, std::nullopt, ""},
      {"   ", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_slash_command(c.text);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind);
    EXPECT_EQ(parsed->arg, c.arg);
    EXPECT_EQ(parsed->raw, c.raw);
  }
}

TEST(SlashTokenizer, DebugTextQuotesFields) {
  EXPECT_EQ(debug_text(*parse_slash_command("/help")), "Help");
  EXPECT_EQ(debug_text(*parse_slash_command("/p a \"b\"")),
            "Project { query: Some(\"a \\\"b\\\"\") }");
  EXPECT_EQ(debug_text(*parse_slash_command("/compact")), "Compact { note: None }");
  EXPECT_EQ(debug_text(*parse_slash_command("/zz")), "Unknown { raw: \"zz\" }");
}

}  // namespace
}  // namespace vorrel::remote_im::slash
