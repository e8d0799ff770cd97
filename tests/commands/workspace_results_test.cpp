// The answers of the git, worktree, file, terminal and side-browser commands, called by name
// through the command table on small real repositories (git itself; gh and the agent CLI as the
// stand-ins): what each answer says in the state the test makes.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "git/git_fixture.hpp"
#include "pty_host/ssh_options.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "session_api/session_media.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "store/sessions_index.hpp"
#include "support/temp_guard.hpp"
#include "terminal/short_temp_dir.hpp"

namespace vorrel::commands::workspace_result_tests {
namespace {

namespace fs = std::filesystem;

using vorrel::testing::default_places_under;
using vorrel::testing::path_under;

// Calls workspace commands by name on a small repository made by GitRepoTest, with git itself at
// work and gh, ssh and the agent CLI answered by configured rules. A test prepares files or rules,
// calls run, and checks the value that tells the state. Calls whose answer is dropped still count,
// because run fails the test when a command returns an error. The runtime, registry and emitter
// feed the App, and SetUp proves the folders are the test's own before a command may touch them.
class WorkspaceResultsTest : public git::testing::GitRepoTest {
 protected:
  // Stops the workers while the registry, emitter and App still exist. As the first of these
  // members, the runtime would otherwise be destroyed after them.
  ~WorkspaceResultsTest() override { runtime.stop(); }
  void SetUp() override {
    // Comes first because the checks below need the repo and base folders that the base class sets
    // up.
    GitRepoTest::SetUp();
    // The commands here delete, overwrite and move files: the project and every place they
    // write to by default must be the test's own.
    ASSERT_TRUE(path_under(repo, base));
    // A failed ASSERT ends SetUp, and GoogleTest then skips the test's body, so no deleting
    // command runs while a default place lies outside base.
    ASSERT_TRUE(default_places_under(base));
    states.manage(manager);
  }

  // The answer of a call that must succeed.
  Json run(const std::string& name, Json args = Json::object()) {
    // A command that refuses politely, with ok or available set to false, still counts as a
    // success here. Only an error in place of an answer fails, and then a null Json is returned so
    // that the test can go on.
    auto got = invoke_and_wait(command_table(), app, name, std::move(args));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
  // Starts from the arguments that name the project and lays the given ones over them. A key
  // present in both takes the value from more.
  Json in_repo(Json more = Json::object()) const {
    Json args = project();
    args.update(more);
    return args;
  }
  // The stand-ins' answers: gh's and the agent CLI's rules in one configuration.
  void standins(Json gh, Json cli = Json::array()) {
    // Writes one whole configuration, so a later call puts new rules in place of the earlier ones.
    // Pass an empty list for the program whose answers a test does not need.
    standin.write_config({{"gh", {{"commands", std::move(gh)}}}, {"vorrel", {{"commands", cli}}}});
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  // Built from the three members above and so declared after them, since members are initialised
  // in order of declaration.
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> manager = SessionManager::create();
};

TEST_F(WorkspaceResultsTest, ChangesDiffsAndFileActions) {
  make_mixed_changes();
  const Json status = run("git_status", project());
  EXPECT_EQ(status["available"], true);
  bool renamed = false;
  // Looks for at least one file with a former path. The key is null for a file that was not
  // renamed, so its type is tested and not just its presence.
  for (const auto& f : status["files"]) renamed |= f["originalPath"].is_string();
  EXPECT_TRUE(renamed) << status.dump();
  const Json bundle = run("git_review_bundle", project());
  EXPECT_GT(bundle["files"].size(), 3u);
  EXPECT_EQ(run("git_file_diff", file_args("m.txt"))["available"], true);
  // The path would leave the project, and the refusal is part of a normal answer: run still sees a
  // success, and the reason says why there is no diff.
  EXPECT_EQ(run("git_file_diff", file_args("../out.txt"))["reason"], "path escapes project root");
  EXPECT_EQ(run("git_show_file", file_args("m.txt"))["available"], true);
  // The file is new among the changes, so there is no earlier version to show and its content is
  // null.
  EXPECT_EQ(run("git_show_file", file_args("added.txt"))["content"], nullptr);

  // The three checkouts go from mild to final. A tracked file is restored without asking; an
  // untracked one has no stored version to return to, so the first call only asks for
  // confirmation, and the same call with the flag set deletes it.
  EXPECT_EQ(
      run("git_checkout_file", in_repo({{"path", "m.txt"}, {"confirmUntracked", false}}))["action"],
      "restored");
  EXPECT_EQ(
      run("git_checkout_file", in_repo({{"path", "untracked.txt"},
                                        {"confirmUntracked", false}}))["needsUntrackedConfirm"],
      true);
  EXPECT_EQ(run("git_checkout_file",
                in_repo({{"path", "untracked.txt"}, {"confirmUntracked", true}}))["action"],
            "deleted");
  // Looks at the disk as well, since the answer alone would not show that the file is gone.
  EXPECT_FALSE(fs::exists(repo / "untracked.txt"));
  EXPECT_EQ(run("delete_project_file", in_repo({{"path", "added.txt"}, {"confirm", true}}))["ok"],
            true);
  // Without confirm the deletion is declined in the answer, not by an error.
  EXPECT_EQ(run("delete_project_file", in_repo({{"path", "staged.txt"}, {"confirm", false}}))["ok"],
            false);
  // The content is written whole to a path in a subfolder, and the next check reads it back from
  // the disk. The second patch shows that the repository's own .git folder is refused.
  EXPECT_EQ(run("apply_file_patch", in_repo({{"path", "new/n.txt"}, {"content", "n\n"}}))["ok"],
            true);
  EXPECT_EQ(read(repo / "new/n.txt"), "n\n");
  EXPECT_EQ(run("apply_file_patch", in_repo({{"path", ".git/x"}, {"content", ""}}))["reason"],
            "path inside .git");

  // A folder that is no repository: the answers say so, their nulls where a value was.
  const fs::path plain = base / "plain";
  // Lies beside the repository, not in it, so that git finds no repository there. The last three
  // calls need only return an answer and not an error.
  fs::create_directories(plain);
  const Json outside{{"projectPath", plain.string()}};
  EXPECT_EQ(run("git_status", outside)["available"], false);
  run("git_review_bundle", outside);
  run("git_worktrees_list", outside);
  run("git_push_branch", outside);
}

TEST_F(WorkspaceResultsTest, PushAndPullRequests) {
  write("a.txt", "a\n");
  commit_all();
  // Asked before a remote exists. The push further down repeats the same call after origin is
  // added, so the two answers differ by that alone.
  EXPECT_EQ(run("git_push_branch", project())["reason"], "no origin remote");
  const fs::path origin = base / "origin.git";
  // A bare repository, because git by default refuses a push into the branch that another
  // repository has checked out. It lies in the test's folder, so the push needs no network.
  vorrel::testing::run_command({"git", "init", "-q", "--bare", origin.string()});
  git({"remote", "add", "origin", origin.string()});
  EXPECT_EQ(run("git_push_branch", project())["ok"], true);

  // Has the field names that gh prints as JSON. It serves both the list rule and the view rule, so
  // the two commands read the same pull request.
  const Json pr = {{"number", 7},
                   {"title", "Fix"},
                   {"url", "https://example.invalid/pull/7"},
                   {"author", {{"login", "ana"}}},
                   {"state", "OPEN"},
                   {"isDraft", false},
                   {"mergeable", "MERGEABLE"},
                   {"headRefName", "topic"},
                   {"baseRefName", "main"},
                   {"createdAt", "2026-01-01T00:00:00Z"},
                   {"updatedAt", "2026-01-02T00:00:00Z"},
                   {"statusCheckRollup", {{{"conclusion", "SUCCESS"}}}},
                   {"body", "B"}};
  // Two of the prefixes fit the call for comments, so the long one with its field list stands
  // ahead of the plain view of number 7. The rule for number 8 fails with exit code 1 to give the
  // answer for a missing pull request, and number 0 has no rule.
  standins({{{"prefix", {"pr", "list"}}, {"stdoutJson", {pr}}},
            {{"prefix", {"pr", "view", "7", "--json", "number,url,comments,reviews"}},
             {"stdoutJson",
              {{"number", 7},
               {"url", "https://example.invalid/pull/7"},
               {"comments",
                {{{"id", "c1"},
                  {"author", {{"login", "bo"}}},
                  {"body", "ok"},
                  {"url", "https://example.invalid/c1"},
                  {"createdAt", "2026-01-03T00:00:00Z"}}}},
               {"reviews", {{{"id", "r1"}, {"author", "cy"}, {"state", "APPROVED"}}}}}}},
            {{"prefix", {"pr", "view", "7"}}, {"stdoutJson", pr}},
            {{"prefix", {"pr", "view", "8"}}, {"stderr", "no pull requests found"}, {"exit", 1}},
            {{"prefix", {"pr", "checks", "7"}},
             {"stdoutJson",
              {{{"name", "build"},
                {"state", "SUCCESS"},
                {"bucket", "pass"},
                {"link", "https://example.invalid/run/1"},
                {"description", "done"},
                {"workflow", "ci"}}}}},
            {{"prefix", {"pr", "create"}}, {"stdout", "https://github.com/o/r/pull/9"}}});
  const Json listed = run("git_pr_list", in_repo({{"state", "open"}}));
  // An assertion and not an expectation, because the next line reads the first element.
  ASSERT_EQ(listed["prs"].size(), 1u) << listed.dump();
  // The checks key does not come from gh under that name; the data for it is the statusCheckRollup
  // list given above.
  EXPECT_TRUE(listed["prs"][0].contains("checks"));
  EXPECT_TRUE(run("git_pr_view", in_repo({{"number", 7}})).contains("pr"));
  EXPECT_EQ(run("git_pr_view", in_repo({{"number", 8}}))["available"], false);
  // Comments and reviews are merged into one list: the comment c1 and the review r1 make 2. The
  // authors are given once as an object with a login and once as plain text, so both forms have to
  // be read.
  EXPECT_EQ(run("git_pr_comments", in_repo({{"number", 7}}))["comments"].size(), 2u);
  EXPECT_TRUE(run("git_pr_checks", in_repo({{"number", 7}})).contains("summary"));
  // Zero can't be a pull request's number, and the command says so itself.
  EXPECT_EQ(run("git_pr_checks", in_repo({{"number", 0}}))["reason"], "invalid PR number");
  const Json created = run("gh_pr_create", in_repo({{"title", "T"}, {"body", "B"}}));
  EXPECT_EQ(created["ok"], true) << created.dump();
}

TEST_F(WorkspaceResultsTest, WorktreesOfTheProjectAndOfTheAgentCli) {
  write("a.txt", "a\n");
  commit_all();
  // The new tree starts from main, which has the one commit made above. It is placed beside the
  // repository, so its path is taken from the answer instead of being worked out here.
  const Json added =
      run("git_worktree_add",
          in_repo({{"name", "side"}, {"layout", "sibling"}, {"startPoint", "main"}}));
  ASSERT_TRUE(added.contains("path")) << added.dump();
  const std::string side = added["path"];
  EXPECT_EQ(run("git_worktrees_list", project())["worktrees"].size(), 2u);
  // Two commits follow on the side tree, of which this one changes no file. The comparison below
  // expects a total of 1, so it counts the changed file b.txt and not the 2 commits.
  git({"commit", "-q", "--allow-empty", "-m", "side"}, side);
  std::ofstream(fs::path(side) / "b.txt") << "b\n";
  git({"add", "b.txt"}, side);
  git({"commit", "-q", "-m", "b"}, side);
  const Json compared =
      run("git_worktree_compare", {{"basePath", repo.string()}, {"otherPath", side}});
  EXPECT_EQ(compared["total"], 1);
  // Comparing a tree with itself is answered with a reason instead of an empty comparison.
  EXPECT_EQ(run("git_worktree_compare",
                {{"basePath", repo.string()}, {"otherPath", repo.string()}})["reason"],
            "same_path");
  // A dry run, so the side tree is still there for the forced removal below.
  run("git_worktree_gc", in_repo({{"dryRun", true}}));
  // The path came out of a command's answer, and the next call removes it by force. It is checked
  // to lie in the test's folder first.
  ASSERT_TRUE(path_under(side, base));
  EXPECT_EQ(
      run("git_worktree_remove", in_repo({{"worktreePath", side}, {"force", true}}))["forced"],
      true);

  const fs::path cli_tree = standin.home() / ".vorrel/worktrees/a1b2";
  fs::create_directories(cli_tree);
  // The rules print what the agent CLI would: JSON for the list and the statistics, plain lines of
  // text for the database path and the rebuild. The commands have to turn both kinds into answers
  // with named fields.
  standins(Json::array(),
           {{{"words", {"worktree", "list"}},
             {"stdoutJson",
              {{{"id", "a1b2"},
                {"path", cli_tree.string()},
                {"branch", "agent/x"},
                {"status", "alive"},
                {"kind", "subagent"},
                {"repo_name", "proj"},
                {"source_repo", repo.string()},
                {"head_commit", "0123456789abcdef"}}}}},
            {{"words", {"worktree", "db", "path"}}, {"stdout", "path: ~/.vorrel/wt.db"}},
            {{"words", {"worktree", "db", "stats"}},
             {"stdoutJson",
              {{"stats", {{"total", 2}, {"alive", 1}, {"dead", 1}, {"db_size", "1 KB"}}}}}},
            {{"words", {"worktree", "db", "rebuild"}},
             {"stdout", {"Discovered: 2", "registered: 1", "already tracked: 1"}}}});
  const Json cli = run("cli_worktrees_list", {{"all", true}});
  ASSERT_EQ(cli["worktrees"].size(), 1u) << cli.dump();
  // The CLI writes source_repo; the answer has to carry the same value under the camel-case key.
  EXPECT_TRUE(cli["worktrees"][0].contains("sourceRepo")) << cli.dump();
  EXPECT_TRUE(run("cli_worktree_db_path").contains("path"));
  EXPECT_TRUE(run("cli_worktree_db_stats").contains("stats"));
  // The number comes from the text line for already tracked entries, so the label is matched and
  // its value is returned as an integer, not as text.
  EXPECT_EQ(run("cli_worktree_db_rebuild")["alreadyTracked"], 1);
  // A CLI too old for the database says so in the same shapes.
  standins(Json::array(), {{{"words", {"worktree"}},
                            {"stderr", "error: unrecognized subcommand 'worktree'"},
                            {"exit", 2}}});
  // This single rule fits every worktree call, so the calls below meet the same failure. Exit code
  // 2 with this message must become an unsupported answer and not an error of the command.
  EXPECT_EQ(run("cli_worktree_db_path")["unsupported"], true);
  run("cli_worktree_db_stats");
  run("cli_worktree_db_rebuild");
  run("cli_worktrees_list", {{"all", true}});
}

TEST_F(WorkspaceResultsTest, FilesMediaTerminalsAndTheSideBrowser) {
  // A chat of the project whose agent CLI folder holds a plan and an image.
  auto settings = store::AppSettings::defaults();
  // Saved before the folder is built, because the mode decides where the agent's home is looked
  // for: with it, the sessions lie under the data root.
  settings.session_data_mode = "isolated";
  ASSERT_TRUE(store::save_settings(settings));
  // The path is put together from the project's encoded folder and the agent's session id. The
  // chat stored below has to repeat agent-1 and belong to that project, otherwise the commands
  // would look in a different folder.
  const fs::path cli = standin.data_root() / "agent-home" / "sessions" /
                       cli_sessions::percent_encode_cwd(repo.string()) / "agent-1";
  fs::create_directories(cli);
  std::ofstream(cli / "plan.md") << "# Plan\n- step\n";
  std::ofstream(cli / "plan_mode.json")
      << R"({"state": "planning", "awaiting_plan_approval": false})";
  std::ofstream(cli / "shot.png") << "not really a png";
  store::SessionMeta chat;
  chat.id = "s1";
  chat.title = "chat";
  chat.project_id = "p1";
  chat.agent_session_id = "agent-1";
  // One reading of the clock for both fields, so that the chat is not updated at another moment
  // than it was created.
  chat.created_at = chat.updated_at = std::chrono::system_clock::now();
  ASSERT_TRUE(store::upsert_session_meta(chat));
  const Json plan = run("session_agent_plan_snapshot", {{"sessionId", "s1"}});
  EXPECT_EQ(plan["found"], true) << plan.dump();
  // A chat that does not exist must still be answered, not turned into an error.
  run("session_agent_plan_snapshot", {{"sessionId", "nobody"}});
  EXPECT_EQ(run("session_media_root", {{"id", "s1"}}), cli.string());
  run("session_media_root", {{"id", "unknown"}});
  // The two media names live in different places: shot.png in the agent's session folder and this
  // one in the project. Both being resolved below shows that the two roots are searched.
  write("img/pic.png", "png bytes");
  EXPECT_EQ(run("session_resolve_relative_media",
                {{"id", "s1"}, {"relatives", {"shot.png", "img/pic.png"}}})
                .size(),
            2u);

  write("src/a.txt", "hello\n");
  write("clip.mp4", std::string(64, 'v'));
  // By plain name clip.mp4 would stand ahead of img and src, yet the first entry has to be a
  // folder.
  EXPECT_EQ(run("fs_list_dir", {{"projectPath", repo.string()}})[0]["isDir"], true);
  // Kept for more than its text: the modification time in it is sent back with the write below,
  // which can tell from it whether the file has changed since it was read.
  const Json opened =
      run("fs_read_file", {{"projectPath", repo.string()}, {"relative", "src/a.txt"}});
  EXPECT_EQ(opened["text"], "hello\n");
  run("fs_read_file", {{"projectPath", repo.string()}, {"relative", "clip.mp4"}});
  run("fs_write_file", {{"projectPath", repo.string()},
                        {"relative", "src/a.txt"},
                        {"content", "changed\n"},
                        {"expectedMtimeMs", opened["mtimeMs"]}});
  // Read from the disk, since the write's answer was dropped.
  EXPECT_EQ(read(repo / "src/a.txt"), "changed\n");
  run("fs_open_path", {{"path", "src/a.txt"}, {"projectPath", repo.string()}});
  run("fs_resolve_path", {{"path", "src/a.txt"}, {"projectPath", repo.string()}});
  run("fs_read_absolute", {{"path", (repo / "src/a.txt").string()}});

  const fs::path picture = write("img/pic.png", "png bytes");
  run("media_file_info", {{"path", picture.string()}});
  // The file holds the words png bytes and no real picture, so no smaller version can be made and
  // the original is returned in its place.
  EXPECT_EQ(run("media_image_thumb", {{"pathOrUrl", picture.string()}})["isOriginal"], true);
  // The text is 4 + 60 = 64 characters, a multiple of four, so it needs no padding and decodes to
  // 48 bytes.
  const std::string jpeg = "/9j/" + std::string(60, 'A');  // base64 of FF D8 FF and zeros
  const fs::path clip = repo / "clip.mp4";
  // The save must come before the lookup: it stores the poster and reports that it was not taken
  // from the cache, and the next call for the same clip then finds it there.
  EXPECT_EQ(
      run("media_video_poster_save", {{"path", clip.string()}, {"jpegBase64", jpeg}})["fromCache"],
      false);
  EXPECT_EQ(run("media_video_poster", {{"path", clip.string()}})["fromCache"], true);
  // No media server runs in this test. The endpoint is put into the registry by hand so that the
  // command has one to report.
  states.manage(std::make_shared<session_media::MediaServerEndpoint>(
      session_media::MediaServerEndpoint{"http://127.0.0.1:4000", "tok"}));
  run("media_server_endpoint");
  const std::string png = "iVBORw0KGgo=";  // the eight bytes a PNG starts with
  EXPECT_EQ(run("save_temp_attachment", {{"bytesBase64", png}, {"mime", "image/png"}})["exists"],
            true);
  // One file, one missing path and one folder. The classification has an entry for each of the
  // three, while path_exists_many leaves out the missing one and returns 1 of 2.
  const Json classified = run(
      "paths_classify", {{"paths", {picture.string(), (repo / "gone").string(), repo.string()}}});
  EXPECT_EQ(classified.size(), 3u);
  EXPECT_EQ(
      run("path_exists_many", {{"paths", {picture.string(), (repo / "gone").string()}}})["existing"]
          .size(),
      1u);
  // Without a desktop the clipboard is empty.
  EXPECT_EQ(run("clipboard_paste_image"), nullptr);
  run("clipboard_file_paths");
  run("editors_list");

  // The terminal's reader tells its exit through this test's emitter after the kill answered:
  // the test waits for it, so that it never tells a destroyed one.
  std::mutex exit_mutex;
  std::condition_variable exit_told;
  // Collects the ids of ended terminals instead of a single flag, so that the wait below reacts to
  // its own terminal and not to another one.
  std::set<std::string> exited;
  // The callback is called from the terminal's reader thread and uses the three locals by
  // reference. That is why it takes the mutex before touching the set, and why it must be
  // unsubscribed before the locals go out of scope.
  const auto listening = emitter.subscribe([&](const core::Event& e) {
    if (e.name != "terminal://exit") return;
    std::lock_guard lock(exit_mutex);
    exited.insert(e.payload.value("sessionId", ""));
    exit_told.notify_all();
  });
  const Json spawned =
      run("terminal_pty_spawn", {{"projectPath", repo.string()}, {"cols", 90}, {"rows", 20}});
  ASSERT_TRUE(spawned.contains("sessionId")) << spawned.dump();
  const std::string id = spawned["sessionId"];
  run("terminal_pty_write", {{"sessionId", id}, {"data", "true\n"}});
  run("terminal_pty_resize", {{"sessionId", id}, {"cols", 100}, {"rows", 30}});
  run("terminal_pty_kill", {{"sessionId", id}});
  {
    std::unique_lock lock(exit_mutex);
    // The predicate is checked before waiting, so an exit told between the kill and this line is
    // not missed. After 10 seconds without it the test fails instead of hanging.
    EXPECT_TRUE(exit_told.wait_for(lock, std::chrono::seconds(10), [&] {
      return exited.contains(id);
    })) << "the killed terminal never told its exit";
  }
  // Done after the lock's block has ended and before the mutex, condition variable and set are
  // destroyed at the end of the test.
  emitter.unsubscribe(listening);
  // Without a desktop there are no web views to list.
  EXPECT_EQ(run("side_browser_list"), Json::array());
}

TEST_F(WorkspaceResultsTest, ProjectsTheirSearchAndTheirInspection) {
  const fs::path other = base / "other";
  fs::create_directories(other);
  // Added without trust, so that project_trust has something to change; it finds the project by
  // the id returned here.
  const Json added = run("project_add", {{"path", other.string()}, {"trust", false}});
  run("project_trust", {{"id", added["id"]}});
  // The remote folder's path stands in the test's folder too, should anything ever act on it.
  run("project_add_ssh",
      {{"alias", "box"}, {"path", (base / "box-app").string()}, {"trust", true}});
  // The project of the fixture, the folder added above and the remote one make 3.
  EXPECT_EQ(run("projects_list").size(), 3u);

  // The word stands in the text of one file and in the name of the other. In mode all both kinds
  // of match count, hence at least 2 hits.
  write("src/notes.txt", "find the needle here\n");
  write("needle.md", "x\n");
  const Json found = run("project_codebase_search",
                         {{"projectPath", repo.string()}, {"query", "needle"}, {"mode", "all"}});
  EXPECT_GE(found["hits"].size(), 2u) << found.dump();
  // A project folder that does not exist has to give an answer too, not an error.
  run("project_codebase_search", {{"projectPath", (base / "nowhere").string()}, {"query", "x"}});

  fs::create_directories(repo / ".vorrel");
  // The inspection mixes full and sparse entries on purpose of coverage: models and hooks appear
  // both as a bare name and as an object, and the plugin p2 has nothing but its name. The command
  // has to accept both forms.
  standins(
      Json::array(),
      {{{"words", {"inspect"}},
        {"stdoutJson",
         {{"projectRoot", repo.string()},
          {"projectTrusted", true},
          {"cwd", repo.string()},
          {"vorrelVersion", "0.3.0"},
          {"channel", "stable"},
          {"models", {"m-1", {{"id", "m-2"}}}},
          {"projectInstructions",
           {{{"path", "AGENTS.md"}, {"scope", "project"}, {"fileType", "md"}, {"sizeBytes", 12}}}},
          {"plugins",
           {{{"name", "p1"},
             {"enabled", true},
             {"provides", {{"skills", 2}, {"agents", 1}, {"hooks", true}, {"mcpServers", 1}}}},
            {{"name", "p2"}}}},
          {"skills", {{{"name", "s1"}, {"source", "user"}, {"userInvocable", true}}}},
          {"mcpServers",
           {{{"name", "fs"}, {"transport", "stdio"}, {"source", {{"type", "project"}}}}}},
          {"agents", {{{"name", "explore"}, {"source", "builtin"}}}},
          {"hooks", {"PreToolUse", {{"event", "Stop"}, {"type", "command"}, {"plugin", "p1"}}}},
          {"configSources", {{"layers", {{{"role", "user"}, {"path", "/u/config.toml"}}}}}},
          {"permissions",
           {{"loaded", 3},
            {"sources", {"a", "b"}},
            {"managedSettingsActive", true},
            {"managedSettingsExists", true},
            {"managedSettingsPath", "/etc/managed.json"}}}}}}});
  const Json inspected = run("project_inspect", project());
  // One hook was given as plain text and one as an object; a count of 2 shows that neither form
  // was dropped.
  EXPECT_EQ(inspected["hooks"].size(), 2u) << inspected.dump();
  // Without the agent CLI's answer the inspection says why, its lists empty.
  standins(Json::array(), {{{"words", {"inspect"}}, {"stderr", "boom"}, {"exit", 3}}});
  EXPECT_TRUE(run("project_inspect", project())["error"].is_string());
}

TEST_F(WorkspaceResultsTest, SshHostsFilesAndSessionsThroughTheStandIn) {
  // The shared connections' folder (made, its sockets removed) is the test's: in its folder
  // when that is short enough for ssh's socket names, else in a short one of its own.
  std::optional<pty_host::testing::ShortTempDir> short_dir;
  // Unix sockets allow only about a hundred bytes of path, and ssh adds a name of its own to this
  // folder. The length is therefore compared in bytes, before the folder is handed out.
  fs::path control = base / "cm";
  if (control.native().size() > pty_host::kMaxControlDirBytes) {
    // The optional lives until the end of the test, so a short folder made here outlasts the ssh
    // calls that use it.
    short_dir.emplace("vcm-");
    control = short_dir->path() / "cm";
  }
  standin.set_env("VORREL_APP_SSH_CM", control.string());
  // Shows that the variable took effect before a command makes or clears that folder; otherwise
  // the sockets of the developer's own connections could be hit.
  ASSERT_TRUE(path_under(pty_host::ssh_control_dir(), control));
  const fs::path box_home = standin.root() / "hosts" / "box";
  // The host's files are written and its sessions deleted through the stand-in ssh, there.
  ASSERT_TRUE(path_under(box_home, base));
  fs::create_directories(box_home / "proj");
  std::ofstream(box_home / "proj" / "notes.md") << "remote notes\n";
  fs::create_directories(standin.home() / ".ssh");
  // One host with its details and one with nothing but an alias, so that the list is read from
  // both a full and an empty block.
  std::ofstream(standin.home() / ".ssh" / "config")
      << "Host box\n  HostName box.example.invalid\n  User me\n  Port 2222\n"
         "  IdentityFile ~/.ssh/id_box\nHost down\n";
  standin.write_config(
      {{"ssh",
        {{"hosts",
          {{"box", {{"home", box_home.string()}, {"path", "/usr/bin:/bin"}}},
           {"down",
            {{"exit", 255},
             {"stderr", "ssh: connect to host down port 22: Connection refused"}}}}}}}});
  const Json hosts = run("ssh_list_hosts");
  ASSERT_EQ(hosts["hosts"].size(), 2u) << hosts.dump();
  EXPECT_EQ(run("ssh_test_host", {{"alias", "box"}})["sshOk"], true);
  EXPECT_EQ(run("ssh_test_host", {{"alias", "down"}})["ok"], false);
  // A pattern of the ssh configuration and not a host's name; the command still has to answer
  // without an error.
  run("ssh_test_host", {{"alias", "*"}});
  const std::string remote = (box_home / "proj").string();
  EXPECT_EQ(run("ssh_list_dir", {{"alias", "box"}, {"path", remote}})["entries"].size(), 1u);
  EXPECT_EQ(run("ssh_list_dir", {{"alias", "box"}, {"path", remote + "/none"}})["ok"], false);
  const Json shown =
      run("ssh_read_file", {{"alias", "box"}, {"projectPath", remote}, {"relative", "notes.md"}});
  EXPECT_EQ(shown["text"], "remote notes\n") << shown.dump();
  // Sends back the modification time from the read above, as the local write does, and the next
  // line checks the file in the host's folder directly.
  run("ssh_write_file", {{"alias", "box"},
                         {"projectPath", remote},
                         {"relative", "notes.md"},
                         {"content", "changed\n"},
                         {"expectedMtimeMs", shown["mtimeMs"]}});
  EXPECT_EQ(read(box_home / "proj" / "notes.md"), "changed\n");
  run("ssh_list_sessions", {{"alias", "box"}});
  run("ssh_list_sessions", {{"alias", "down"}});
  // The test made no session with this id, so the call covers a deletion that finds nothing to
  // remove.
  run("ssh_delete_sessions", {{"alias", "box"}, {"sessionIds", {"abc123"}}});
  run("ssh_open_session", {{"alias", "box"}, {"sessionId", "abc123"}});
  run("ssh_browser_prepare", {{"alias", "box"}, {"url", "https://example.invalid/"}});
  // The watch is started on the host that refuses connections and stopped on one where no watch
  // was started. Both calls still have to answer.
  run("ssh_watch_start", {{"alias", "down"}});
  run("ssh_watch_stop", {{"alias", "box"}});
}

}  // namespace
}  // namespace vorrel::commands::workspace_result_tests
