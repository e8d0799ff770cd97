#include "remote_im/choices.hpp"

#include <gtest/gtest.h>

#include "remote_im/access.hpp"
#include "remote_im/card_action.hpp"
#include "remote_im/error_class.hpp"
#include "remote_im/texts.hpp"

namespace vorrel::remote_im::engine {
namespace {

const std::vector<ScopedProject> kProjects = {
    {"a1", "Web", "/work/web"}, {"abc", "My App", "/work/my-app"}, {"4x", "Wébsite", "/srv/site4"}};

TEST(ProjectPick, NumbersNamesIdsAndListLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2", "abc"},         {"2.", "abc"},     {"2、", "abc"}, {"2)", "abc"},
      {"  2  ", "abc"},     {"1\u200b", "a1"}, {"web", "a1"},  {"project:abc", "abc"},
      {"2. my-app", "abc"}, {"4", "4x"},       {"site", "4x"},
  };
  for (const auto& [text, id] : cases) {
    SCOPED_TRACE(text);
    const auto chosen = resolve_project_pick(kProjects, text);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->project_id, id);
    EXPECT_EQ(chosen->pending_mode, PendingMode::New);
  }
  // A list line whose number is out of range is matched by its name.
  EXPECT_EQ(resolve_project_pick({kProjects[0], kProjects[1]}, "3. My App")->project_id, "abc");
  for (const std::string& text : std::vector<std::string>{"0", "WÉBSITE", "Project:abc", "", "9"}) {
    SCOPED_TRACE(text);
    const auto chosen = resolve_project_pick(kProjects, text);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), "project_not_found:" + text);
  }
}

TEST(SessionPick, ResumesByNumberIdOrTitle) {
  ScopeBinding current = fresh_binding("/work/web");
  current.turn_count = 5;
  current.context_usage = ContextUsageSnapshot{};
  const std::vector<ResumableSession> sessions = {{"s1", "First", "", "p1", std::string("  ")},
                                                  {"s2", "Second", "", "p2", std::string("ag-2")}};
  const auto by_number = resolve_session_pick(current, sessions, "1");
  ASSERT_TRUE(by_number);
  EXPECT_EQ(by_number->agent_session_id, "s1");  // a blank agent id resumes the App session's id
  EXPECT_EQ(by_number->local_session_id, "s1");
  EXPECT_EQ(by_number->pending_mode, PendingMode::Resume);
  EXPECT_EQ(by_number->turn_count, 5u);
  EXPECT_FALSE(by_number->context_usage);
  EXPECT_EQ(resolve_session_pick(current, sessions, "ag-2")->project_id, "p2");
  EXPECT_EQ(resolve_session_pick(current, sessions, "second")->local_session_id, "s2");
  EXPECT_EQ(resolve_session_pick(current, sessions, "3").error(), "session_not_found:3");
}

TEST(AccountPick, NumbersLabelsAndErrors) {
  const std::vector<SavedAccountRef> accounts = {{"a", "Alice work", "alice@x.io", std::nullopt},
                                                 {"b", "alice", std::nullopt, std::nullopt},
                                                 {"c", "Bob", std::nullopt, std::string("Alice")}};
  EXPECT_EQ(resolve_account_pick("5", accounts).error(), "index out of range (1–3)");
  EXPECT_EQ(resolve_account_pick("2", accounts).value(), "b");
  EXPECT_EQ(resolve_account_pick("alice", accounts).error(), "ambiguous account name");
  EXPECT_EQ(resolve_account_pick("x.io", accounts).value(), "a");
  EXPECT_EQ(resolve_account_pick(" zed ", accounts).error(), "account not found: zed");
  EXPECT_EQ(resolve_account_pick("1", {}).error(), "no saved accounts");
  EXPECT_EQ(resolve_account_pick(" ", accounts).error(), "empty pick");
}

TEST(CardActionText, RecognisesBothFormsBehindThePrefixAndBare) {
  using K = CardAction::Kind;
  const std::vector<std::pair<std::string, std::optional<CardAction>>> cases = {
      {"__card_action__:", std::nullopt},
      {"__card_action__:page:project:2", CardAction{K::Page, "", "project", 2}},
      {"page:project:2", std::nullopt},
      {"  cancel ", CardAction{K::Cancel}},
      {"Cancel", std::nullopt},
      {"project:", CardAction{K::Project, ""}},
      {"project:a:b", CardAction{K::Project, "a:b"}},
      {"__card_action__:page:projects:2", std::nullopt},
      {"__card_action__:page:project:-1", std::nullopt},
      {"__card_action__:page:project:2:3", std::nullopt},
      {"__card_action__:page:project:+2", CardAction{K::Page, "", "project", 2}},
      {R"({"kind":"project","id":"p","x":1})", CardAction{K::Project, "p"}},
      {R"({"kind":"project","id":3})", std::nullopt},
      {R"({"kind":"Project","id":"p"})", std::nullopt},
      {R"({"kind":"page","menu":"session","page":1})", CardAction{K::Page, "", "session", 1}},
      {R"({"kind":"page","menu":"session","page":"1"})", std::nullopt},
      {R"(__card_action__:{"action":"session:s9"})", CardAction{K::Session, "s9"}},
      {R"(__card_action__:{"value":{"kind":"cancel"}})", CardAction{K::Cancel}},
      {R"(__card_action__:{"kind":"project:p7"})", CardAction{K::Project, "p7"}},
      {R"(__card_action__:{"kind":"0"})", CardAction{K::Cancel}},
      {"{project:x", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_card_action_text(text), expected);
  }
  EXPECT_EQ(card_action_json(CardAction{K::Page, "", "session", 1}),
            R"({"kind":"page","menu":"session","page":1})");
}

TEST(AllowList, OnlyListedOrStarSendersAreAdmitted) {
  using core::json::Json;
  const std::vector<std::tuple<Json, std::string, bool>> cases = {
      {Json::object(), "u1", false},
      {Json{{"allowFrom", "  "}}, "u1", false},
      {Json{{"allowFrom", Json::array({"u1"})}}, "u1", false},
      {Json{{"allowFrom", "*"}}, "anyone", true},
      {Json{{"allow_from", " u1 , u2 "}}, "u2", true},
      {Json{{"allowFrom", "u1"}, {"allow_from", "u2"}}, "u2", false},
      {Json{{"allowFrom", "u10"}}, "u1", false},
  };
  for (const auto& [acl, sender, allowed] : cases) {
    SCOPED_TRACE(acl.dump());
    EXPECT_EQ(channels::is_allowed_sender(acl, sender), allowed);
  }
  EXPECT_FALSE(is_admin_sender({{"adminFrom", "*"}}, "u1"));
  EXPECT_TRUE(is_admin_sender({{"adminFrom", "root,u1"}}, "u1"));
}

TEST(ErrorClass, FirstMatchingGroupWins) {
  using bridge::ErrorClass;
  const std::vector<std::pair<std::string, ErrorClass>> cases = {
      {"HTTP 429 and timeout", ErrorClass::RateLimit},
      {"Forbidden: missing scope", ErrorClass::Auth},
      {"missing app_id", ErrorClass::Config},
      {"missing binary", ErrorClass::Config},
      {"pump exited", ErrorClass::Crash},
      {"connection refused", ErrorClass::Network},
      {"  ", ErrorClass::Unknown},
      {"something odd", ErrorClass::Unknown},
  };
  for (const auto& [text, kind] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(bridge::classify_error(text), kind);
  }
}

TEST(AgentErrorText, ChineseForEveryCodeButEnglishAndSecretsRedacted) {
  EXPECT_TRUE(
      agent_error_text("zh-TW", bridge::ErrorClass::RateLimit, "429").starts_with("已触及"));
  EXPECT_EQ(agent_error_text("de", bridge::ErrorClass::Network, "boom"), "错误：boom");
  const auto text = agent_error_text("en", bridge::ErrorClass::Unknown,
                                     "failed with key sk-ant-abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(text.find("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << text;
}

TEST(SplitReply, PiecesOfAtMost3500Characters) {
  EXPECT_EQ(split_reply(std::string(3500, 'a')).size(), 1u);
  EXPECT_EQ(split_reply("").size(), 1u);
  const auto two = split_reply(std::string(7000, 'a'));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].size(), 3500u);
  std::string chinese;
  for (int i = 0; i < 3500; ++i) chinese += "字";
  EXPECT_EQ(split_reply(chinese).size(), 1u);
}

}  // namespace
}  // namespace vorrel::remote_im::engine
