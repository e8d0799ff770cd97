// Ids that could act as paths ("/" or "..") are refused by every session and project command
// that takes one, and nothing in the data root changes.
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"

namespace vorrel::commands::path_like_id_tests {
namespace {

namespace fs = std::filesystem;

// Sets up a data root holding one project and one session, then calls listed commands with five
// ids that hold a slash or a pair of dots. Each call must fail with the message for a malformed
// id, which tells a refusal of the id itself from a plain "not found". A snapshot of the files
// taken before the first call must equal one taken after the last, so a command that failed but
// had already written something is caught too.
class PathLikeIdsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_session_api_commands(table);
  }
  // Every file below the data root with its content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    // Lock files are left out, so one that appears or changes during a call does not count as a
    // change. Directories are not recorded, so an empty folder made or removed goes unnoticed.
    for (const auto& e : fs::recursive_directory_iterator(root()))
      if (e.is_regular_file() && !e.path().string().ends_with(".lock"))
        out[e.path().string()] = read_file(e.path());
    return out;
  }
};

TEST_F(PathLikeIdsTest, SessionAndProjectCommandsRefuseThemBeforeAnyWork) {
  const auto folder = root() / "work" / "proj";
  fs::create_directories(folder);
  ASSERT_TRUE(store::save_projects({project_row("p1", folder.string())}));
  write_sessions({session_row("s1", "p1")});
  // The folder exists so that a joined path could really resolve: `s1/..` below `sessions` would
  // be `sessions` itself.
  fs::create_directories(root() / "sessions" / "s1");
  const auto before = snapshot();

  const std::vector<std::pair<std::string, Json>> session_calls = {
      {"session_delete", {}},
      {"session_rename", {{"title", "t"}}},
      {"session_set_archived", {{"archived", true}}},
      {"session_set_pinned", {{"pinned", true}}},
      {"session_set_scheduled", {{"scheduled", true}}},
      {"session_set_worktree", {{"worktreePath", "/tmp"}}},
      {"session_set_json_schema", {{"jsonSchema", "{}"}}},
      {"session_set_plugin_dirs", {{"pluginDirs", Json::array()}}},
      {"session_set_extra_rules", {{"extraRules", "x"}}},
      {"session_set_max_agent_turns", {{"maxAgentTurns", 3}}},
      {"session_set_system_prompt_override", {{"systemPromptOverride", "x"}}},
      {"session_set_no_ask_user", {{"noAskUser", true}}},
      {"session_set_fork_agent_session", {{"forkAgentSession", true}}},
      {"session_set_project", {{"projectId", "p1"}}},
      {"session_move_to_project", {{"projectId", "p1"}}},
      {"session_messages", {}},
      {"session_rewind_points", {{"key", "sessionId"}}},
      {"session_media_root", {}},
      {"session_resolve_relative_media", {{"relatives", {"a.png"}}}},
  };
  const std::vector<std::pair<std::string, Json>> project_calls = {
      {"project_remove", {}},
      {"project_relocate", {{"path", folder.string()}}},
      {"project_trust", {}},
      {"project_rename", {{"name", "n"}}},
      {"project_set_pinned", {{"pinned", true}}},
      {"project_set_color", {{"color", "blue"}}},
      {"project_reveal", {}},
      {"project_archive_sessions", {}},
      {"project_set_permission_policy", {{"policy", "ask"}}},
      {"project_set_sandbox_profile", {{"profile", "off"}}},
  };
  for (const std::string id : {"../s1", "s1/..", "a/b", "..", "/s1"}) {
    // The pair is copied, since the loop edits `args`; the list must stay as it is for the next
    // id.
    for (auto [command, args] : session_calls) {
      SCOPED_TRACE(command + " " + id);
      // A `{}` in the list becomes a null value, and `value()` throws on anything but an object.
      if (args.is_null()) args = Json::object();
      // `key` is a note to this loop, not an argument: it names the field that takes the id, `id`
      // by default and `sessionId` for `session_rewind_points`. It is erased before the call.
      const std::string key = args.value("key", "id");
      args.erase("key");
      args[key] = id;
      auto got = call(command, args);
      ASSERT_FALSE(got) << got->dump();
      EXPECT_NE(got.error().find("invalid session id"), std::string::npos) << got.error();
    }
    for (auto [command, args] : project_calls) {
      SCOPED_TRACE(command + " " + id);
      if (args.is_null()) args = Json::object();
      args["id"] = id;
      auto got = call(command, args);
      ASSERT_FALSE(got) << got->dump();
      EXPECT_EQ(got.error(), "invalid project id");
    }
    for (const std::string command : {"cli_session_import", "cli_sessions_delete"}) {
      SCOPED_TRACE(command + " " + id);
      auto got = call(command, {{"agentSessionId", id}});
      ASSERT_FALSE(got) << got->dump();
      EXPECT_EQ(got.error(), "invalid agent_session_id");
    }
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace vorrel::commands::path_like_id_tests
