// The answers the host declares for the page, from the real commands on a small data root,
// against the results the catalogue declares (and so the page's contract): a body that adds,
// drops or retypes a key fails here until the declaration says the same.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "commands/result_shapes.hpp"
#include "core/event_catalog.hpp"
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

TEST_F(CommandResultsTest, EveryDeclaredResultNamesACommandOfTheTable) {
  const auto names = command_table().names();
  std::string_view previous;
  for (const auto& r : core::events::command_results()) {
    EXPECT_NE(std::find(names.begin(), names.end(), r.command), names.end()) << r.command;
    EXPECT_LT(previous, r.command) << "out of order or twice: " << r.command;
    previous = r.command;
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
