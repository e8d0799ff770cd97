// Moving sessions between projects: the target checks, the unchanged move, what the move forgets,
// the live session's state, and the chat bindings it re-points (its own only).
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "core/text.hpp"
#include "remote_im/session_move.hpp"

namespace vorrel::commands::session_move_tests {
namespace {

namespace fs = std::filesystem;
using store::Project;

// Each bad project differs from a good one in one point: untrusted shares the folder of target,
// ssh-bad has another alias than ssh-ok, and no-path names a folder that does not exist here.
// Session s1 carries the agent and worktree fields that a move drops.
class SessionMoveTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    target_dir = root().parent_path() / "target";
    fs::create_directories(target_dir);
    auto untrusted = project_row("untrusted", target_dir.string(), false);
    auto ssh_ok = project_row("ssh-ok", "/remote/nowhere");
    ssh_ok.ssh_alias = "build_box.1";
    auto ssh_bad = project_row("ssh-bad", "/remote/nowhere");
    // An alias with a leading dash would read as an option on an ssh command line. It does not
    // count as an alias, so the project is refused for its missing path.
    ssh_bad.ssh_alias = "-box";
    auto no_path = project_row("no-path", "/remote/nowhere");
    ASSERT_TRUE(store::save_projects({project_row("target", target_dir.string()), untrusted, ssh_ok,
                                      ssh_bad, no_path, project_row("old", "/old")}));
    auto row = session_row("s1", "old");
    row.agent_session_id = "agent-1";
    row.fork_agent_session = true;
    row.worktree_path = "/wt";
    row.worktree_branch = "b";
    row.is_worktree_session = true;
    write_sessions({row, session_row("s2", "old")});
  }
  // An unknown id gives a default row and no failure, so only a comparison with a set value shows
  // that the row exists.
  static store::SessionMeta stored(const std::string& id) {
    for (auto& r : store::load_sessions_index())
      if (r.id == id) return r;
    return {};
  }
  fs::path target_dir;
};

TEST_F(SessionMoveTest, TargetChecksRefuseUnknownUntrustedAndUnreachableProjects) {
  // Targets are trimmed before the lookup. The id of the general workspace matches in lower case
  // only, so the upper-case form is taken for an unknown project. ssh-ok passes without a local
  // folder because its alias is valid.
  struct Case {
    Json project;
    std::string error;  // empty: moved
  } cases[] = {
      {"missing", "session_move_not_found: missing"},
      {" SYSTEM:GENERAL ", "session_move_not_found: SYSTEM:GENERAL"},
      {"untrusted", "session_move_untrusted"},
      {"ssh-bad", "session_move_path_missing"},
      {"no-path", "session_move_path_missing"},
      {"ssh-ok", ""},
      {" target ", ""},
  };
  // The refused targets come first, so they are tried while s2 is still in its old project.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project.dump());
    auto got = call("session_move_to_project", {{"id", "s2"}, {"projectId", c.project}});
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["projectId"], core::text::trim(c.project.get<std::string>()));
  }
  EXPECT_EQ(call("session_move_to_project", {{"id", "nope"}, {"projectId", "target"}}).error(),
            "session not found: nope");
  EXPECT_EQ(call("session_set_project", {{"id", "s2"}, {"projectId", "missing"}}).error(),
            "project not found: missing");
}

TEST_F(SessionMoveTest, TheGeneralWorkspaceIsReachedByEveryFormOfNoProject) {
  for (const Json& target : {Json(nullptr), Json(""), Json("  "), Json(" system:general ")}) {
    SCOPED_TRACE(target.dump());
    // Written anew for each form: after the first move the session would already be general, and
    // the later forms would test only the unchanged move.
    write_sessions({session_row("g", "old")});
    const Json got = ok("session_move_to_project", {{"id", "g"}, {"projectId", target}});
    EXPECT_EQ(got["projectId"], nullptr);
  }
}

TEST_F(SessionMoveTest, AMoveForgetsTheAgentBindingAndASameProjectMoveChangesNothing) {
  manager->set_live(session_manager::LiveSession{"s1", "chat", ""});
  const Json moved = ok("session_move_to_project", {{"id", "s1"}, {"projectId", "target"}});
  EXPECT_EQ(moved["projectId"], "target");
  // Dropped values show in two ways: agentSessionId and worktreeBranch are null, while the other
  // keys disappear.
  EXPECT_EQ(moved["agentSessionId"], nullptr);
  EXPECT_FALSE(moved.contains("forkAgentSession"));
  EXPECT_FALSE(moved.contains("worktreePath"));
  EXPECT_EQ(moved["worktreeBranch"], nullptr);
  EXPECT_FALSE(moved.contains("isWorktreeSession"));
  auto states = events_named("session://state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].payload["sessionId"], "s1");
  EXPECT_EQ(states[0].payload["state"], "idle");  // an idle record stays idle

  // Gives the file the fixed old time of 1000000 seconds, so that any rewrite shows below.
  age(store::sessions_index_path());
  const Json again = ok("session_move_to_project", {{"id", "s1"}, {"projectId", "target"}});
  EXPECT_EQ(again, moved);
  EXPECT_EQ(mtime_seconds(store::sessions_index_path()), 1'000'000);
  // Still the one event of the first move: an unchanged move sends none.
  EXPECT_EQ(events_named("session://state").size(), 1u);
}

// Unlike the move, this setter accepts an untrusted project and keeps the agent session and
// worktree, but it ends the live session.
TEST_F(SessionMoveTest, SetProjectKeepsTheAgentSessionAndDisconnectsTheLiveSession) {
  manager->set_live(session_manager::LiveSession{"s1", "chat", ""});
  const Json got = ok("session_set_project", {{"id", "s1"}, {"projectId", "untrusted"}});
  EXPECT_EQ(got["projectId"], "untrusted");
  EXPECT_EQ(got["agentSessionId"], "agent-1");
  EXPECT_EQ(got["isWorktreeSession"], true);
  EXPECT_FALSE(manager->live());
}

TEST_F(SessionMoveTest, ABusySessionIsNotMoved) {
  // The record comes from the stored row, so the prompt in flight is the one thing that stands in
  // the way of the move.
  auto record = session_manager::SessionRecord::for_row(stored("s1"));
  record.prompt_in_flight = true;
  manager->set_live_record(std::move(record));
  EXPECT_EQ(call("session_move_to_project", {{"id", "s1"}, {"projectId", "target"}}).error(),
            "session_move_busy");
  EXPECT_EQ(stored("s1").project_id, "old");
}

TEST_F(SessionMoveTest, OnlyTheMovedSessionsChatBindingsArePointedAtTheNewFolder) {
  const fs::path file = session_move::scope_bindings_path();
  // Both chats have the same old project and folder and differ in their session, so an update that
  // went by project or folder would wrongly change chat-b.
  const Json bindings = {{"scopes",
                          {{"chat-a",
                            {{"localSessionId", "s1"},
                             {"projectId", "old"},
                             {"workDir", "/old"},
                             {"agentSessionId", "agent-1"},
                             {"pendingMode", "resume"},
                             {"turnCount", 7},
                             {"contextUsage", 0.5},
                             {"lastCompact", "x"}}},
                           {"chat-b",
                            {{"localSessionId", "s2"},
                             {"projectId", "old"},
                             {"workDir", "/old"},
                             {"agentSessionId", "agent-2"},
                             {"pendingMode", "continue"},
                             {"turnCount", 1}}}}}};
  write_file(file, bindings.dump(2));
  ok("session_move_to_project", {{"id", "s1"}, {"projectId", "target"}});
  const Json after = Json::parse(read_file(file));
  // Starting from a copy makes the comparison cover what must stay: chat-a's turn count, usage and
  // last compact, and the whole of chat-b.
  Json want = bindings;
  want["scopes"]["chat-a"]["projectId"] = "target";
  want["scopes"]["chat-a"]["workDir"] = target_dir.string();
  want["scopes"]["chat-a"]["agentSessionId"] = nullptr;
  // The mode changes together with the cleared agent session, as there is none left to resume.
  want["scopes"]["chat-a"]["pendingMode"] = "new";
  EXPECT_EQ(after, want);

  // Into the general workspace: no project, the general folder as working directory.
  age(file);
  ok("session_move_to_project", {{"id", "s1"}, {"projectId", nullptr}});
  const Json general = Json::parse(read_file(file));
  EXPECT_EQ(general["scopes"]["chat-a"]["projectId"], nullptr);
  EXPECT_EQ(general["scopes"]["chat-a"]["workDir"], (root() / "workspaces" / "general").string());
  // A move of a session without bindings leaves the file alone.
  write_sessions({session_row("s3", "old")});
  // s3 has no entry in the file, so the time set here must survive the move.
  age(file);
  ok("session_move_to_project", {{"id", "s3"}, {"projectId", "target"}});
  EXPECT_EQ(mtime_seconds(file), 1'000'000);
  EXPECT_EQ(Json::parse(read_file(file))["scopes"]["chat-b"]["workDir"], "/old");
}

TEST_F(SessionMoveTest, WithoutABindingsFileTheMoveCreatesNone) {
  ok("session_move_to_project", {{"id", "s1"}, {"projectId", "target"}});
  EXPECT_FALSE(fs::exists(session_move::scope_bindings_path()));
}

}  // namespace
}  // namespace vorrel::commands::session_move_tests
