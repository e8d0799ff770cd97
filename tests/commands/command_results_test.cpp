// The answers the host declares for the page, from the real commands on a small data root,
// against the results the catalogue declares (and so the page's contract): a body that adds,
// drops or retypes a key fails here until the declaration says the same.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "commands/result_shapes.hpp"
#include "core/event_catalog.hpp"
#include "settings/record.hpp"
#include "store/journal.hpp"

namespace vorrel::commands::command_result_tests {
namespace {

using testing::result_mismatches;

class CommandResultsTest : public testing::CommandTest {
 protected:
  Json run(const std::string& name, Json args = Json::object()) {
    auto got = invoke_and_wait(command_table(), app, name, std::move(args));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
};

// Every command of the table answers a record, a value or null, or a result the settings record
// declares; a body that answers plain JSON is listed with its reason, and only such a body.
TEST_F(CommandResultsTest, EveryCommandAnswersADeclaredTypeOrIsAListedPlainAnswer) {
  const auto plain = [](std::string_view name) {
    return std::any_of(std::begin(kPlainAnswers), std::end(kPlainAnswers),
                       [&](const PlainAnswer& p) { return p.command == name; });
  };
  const auto by_settings = [](std::string_view name) {
    const auto rows = settings::settings_results();
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.command == name; });
  };
  std::vector<std::string> untyped;
  for (const auto& info : command_table().list()) {
    const bool declared = !info.result.empty() || by_settings(info.name);
    if (!declared && !plain(info.name)) untyped.emplace_back(info.name);
    if (plain(info.name)) {
      EXPECT_FALSE(declared) << info.name << " answers a declared type: drop it from the list";
    }
  }
  EXPECT_EQ(untyped, std::vector<std::string>{})
      << "these answer untyped JSON: answer a record, `Answer<std::nullptr_t>` for an act, or list "
         "the command with its reason in kPlainAnswers";
  const auto names = command_table().names();
  for (const auto& p : kPlainAnswers) {
    EXPECT_NE(std::find(names.begin(), names.end(), p.command), names.end()) << p.command;
    EXPECT_FALSE(p.reason.empty()) << p.command;
  }
}

TEST_F(CommandResultsTest, TheStoreReadsAnswersOfTheDeclaredShape) {
  const Json created = run("session_create", {{"title", "plain"}});
  ASSERT_TRUE(created.contains("id"));
  const std::string id = created["id"];
  // A row with every key the index may hold, so that each optional key is seen.
  auto full = session_row("full");
  full.effort = "high";
  full.mode = "plan";
  full.permission_policy = "ask";
  full.json_schema = "{}";
  full.worktree_path = "/work/p/.wt";
  full.worktree_branch = "b";
  full.is_worktree_session = true;
  full.plugin_dirs = {"/work/plugins"};
  full.extra_rules = "be brief";
  full.max_agent_turns = 3;
  full.system_prompt_override = "you";
  full.fork_agent_session = true;
  full.fork_rewind_prompt_index = 1;
  full.no_ask_user = true;
  write_sessions({full});
  store::ChatMessageStored said{.id = "m-1", .role = "user", .content = "hi"};
  said.attachments = std::vector<store::MessageAttachmentStored>{
      store::MessageAttachmentStored{.path = "/work/a.txt", .name = "a.txt"}};
  said.marker = "interjection";
  ASSERT_TRUE(store::upsert_message(id, said));
  ASSERT_TRUE(store::upsert_message(id, {.id = "m-2", .role = "assistant", .content = "ok"}));

  const Json listed = run("sessions_list");
  ASSERT_EQ(listed.size(), 2u);
  const Json messages = run("session_messages", {{"id", id}});
  ASSERT_EQ(messages.size(), 2u);
  const Json forked = run("session_fork", {{"sourceId", id}});
  const struct {
    const char* command;
    Json answer;
  } cases[] = {
      {"session_create", created},
      {"sessions_list", listed},
      {"session_messages", messages},
      {"session_messages_page", run("session_messages_page", {{"id", id}, {"start", 1}})},
      {"session_get_state", run("session_get_state")},
      {"session_rename", run("session_rename", {{"id", id}, {"title", "renamed"}})},
      {"session_set_pinned", run("session_set_pinned", {{"id", id}, {"pinned", true}})},
      {"session_set_archived", run("session_set_archived", {{"id", id}, {"archived", true}})},
      {"session_set_scheduled", run("session_set_scheduled", {{"id", id}, {"scheduled", true}})},
      {"session_fork", forked},
      {"models_list_available", run("models_list_available")},
      {"pet_prefs_get", run("pet_prefs_get")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(result_mismatches(c.command, c.answer), "") << c.command << ": " << c.answer.dump();
}

}  // namespace
}  // namespace vorrel::commands::command_result_tests
