// Every reader of the agent CLI's session folders lists and reads them by the one finder's rule,
// and none of them follows a link planted in the sessions folder to a folder or file outside it:
// the listing, the search, the newest session of a folder, the imports (one, all, and the
// continuation of a folder), the delete, the support bundle, the media lookup (which grants the
// page what it finds), the plan snapshot, the healing of an interrupted turn and the journal
// reconcile, each asked about a session whose folder, working-directory folder or files are such
// links to a sentinel folder of this test. The readers are found in the sources by what reaches
// the folders, and none of them reads a file there but through the readers of the finder.
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "accounts/local_usage.hpp"
#include "commands/command_fixture.hpp"
#include "diagnostics/session_bundle.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "session_manager/cli/reconcile.hpp"
#include "session_manager/control/plan_bar_commands.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/turn/interrupt_heal.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"
#include "store/journal.hpp"
#include "store/sessions_index_patch.hpp"
#include "support/source_sites.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::commands::cli_session_finder_tests {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSentinel = "SENTINEL-7f3a";
constexpr std::string_view kAgent = "agent-1";

std::string zip_text(const fs::path& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(za, nullptr) << path;
  std::string all;
  if (!za) return all;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    std::string text(st.size, '\0');
    zip_fread(f, text.data(), st.size);
    zip_fclose(f);
    all += std::string(st.name) + "\n" + text + "\n";
  }
  zip_close(za);
  return all;
}

// The answer, and the marker when it lists the agent's session: a session found only through a
// link out is none.
std::string listed(const std::expected<nlohmann::json, std::string>& answer) {
  if (!answer) return answer.error();
  std::string out = answer->dump();
  const auto rows = answer->is_array() ? *answer : nlohmann::json::array({*answer});
  for (const auto& row : rows)
    if (row.is_object() && row.value("agentSessionId", "") == kAgent)
      out += " listed " + std::string(kSentinel);
  return out;
}

class CliSessionFinderTest : public testing::CommandTest {
 public:
  using CommandTest::call;

 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_session_api_commands(table);
    path_scope::reset_for_tests();
    auto s = store::AppSettings::defaults();
    s.session_data_mode = "isolated";
    ASSERT_TRUE(store::save_settings(s));
    project = root() / "proj";
    fs::create_directories(project);
    ASSERT_TRUE(store::save_projects({project_row("p", project.string(), true)}));
    auto row = store::create_session(std::string_view("p"), "chat", false);
    ASSERT_TRUE(row) << row.error();
    sid = row->id;
    store::SessionMetaPatch patch;
    patch.agent_session_id = std::string(kAgent);
    ASSERT_TRUE(store::patch_session_meta(sid, patch));
    store::ChatMessageStored user{.id = "u1", .role = "user", .content = "hello"};
    user.created_at = std::chrono::system_clock::now();
    ASSERT_TRUE(store::upsert_message(sid, user));
    sessions = cli_sessions::sessions_root("isolated");
    // Each road starts from an emptied sessions root: it must be this test's own.
    ASSERT_TRUE(vorrel::testing::path_under(sessions, root()));
    fs::create_directories(sessions);
    // The sentinel: a session folder outside the sessions root, every file a reader looks at.
    sentinel = root() / "outside" / std::string(kAgent);
    const std::string mark(kSentinel);
    write_file(sentinel / "chat_history.jsonl",
               R"({"role":"user","content":")" + mark +
                   R"("})"
                   "\n" +
                   R"({"role":"assistant","content":")" + mark +
                   R"(","tool_calls":[{"id":"c1","name":"bash","arguments":"{\"cmd\":\")" + mark +
                   R"(\"}"}]})"
                   "\n");
    write_file(sentinel / "events.jsonl",
               R"({"type":"tool_started","tool_name":")" + mark + "\"}\n");
    write_file(sentinel / "summary.json", R"({"title":")" + mark + R"(","generated_title":")" +
                                              mark + R"(","cwd":")" + project.string() + "\"}");
    write_file(sentinel / "plan.md", mark + " plan\n");
    write_file(sentinel / "signals.json",
               R"({"primaryModelId":")" + mark + R"(","turnCount":1,"contextTokensUsed":7})");
    write_file(sentinel / "plan_mode.json",
               R"({"state":")" + mark + R"(","awaiting_plan_approval":true})");
    write_file(sentinel / "shot.png", mark);
  }
  void TearDown() override {
    path_scope::reset_for_tests();
    CommandTest::TearDown();
  }
  static void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 public:
  // Each road starts from the one App session linked to the agent's session, and nothing else.
  void reset_sessions() {
    path_scope::reset_for_tests();
    for (const auto& row : store::load_sessions_index()) {
      if (row.id == sid) continue;
      ASSERT_TRUE(store::remove_session_meta(row.id));
      ASSERT_TRUE(vorrel::testing::path_under(store::session_dir(row.id), root()));
      fs::remove_all(store::session_dir(row.id));
    }
    store::SessionMetaPatch patch;
    patch.agent_session_id = std::string(kAgent);
    ASSERT_TRUE(store::patch_session_meta(sid, patch));
  }
  // The agent's session linked to no App session, so that an import reads it.
  void unlink_agent() {
    store::SessionMetaPatch patch;
    patch.agent_session_id = std::string("agent-unlinked");
    ASSERT_TRUE(store::patch_session_meta(sid, patch));
  }
  fs::path cwd_folder() const {
    return sessions / cli_sessions::percent_encode_cwd(project.string());
  }
  // Every message of every App session an import made.
  std::string all_messages() const {
    std::string out;
    for (const auto& row : store::load_sessions_index())
      if (row.id != sid)
        for (const auto& m : store::load_messages(row.id)) out += m.content;
    return out;
  }

  std::string sid;
  fs::path project, sessions, sentinel;
  bool folder_out = true;  // the planting leads the whole session folder out (not its files)
};

// One reader of the session folders: the source file that calls the finder, and what it yields
// for the test's session (text in which the sentinel must not appear).
struct Road {
  std::string source;
  std::function<std::string(CliSessionFinderTest&)> run;
};

std::vector<Road> roads() {
  return {
      {"src/diagnostics/session_bundle.cpp",
       [](CliSessionFinderTest& t) {
         auto path = support_bundle::write_session_bundle(t.sid, std::nullopt);
         EXPECT_TRUE(path) << path.error();
         if (!path) return std::string();
         auto text = zip_text(*path);
         if (t.folder_out) {
           EXPECT_NE(text.find("\"pathExists\": false"), std::string::npos) << text;
         }
         // The bundle's private folder, removed only where it lies in this run's own folder.
         const char* run = std::getenv("VORREL_TEST_RUN_DIR");
         if (run && *run && path->parent_path().parent_path() == fs::temp_directory_path() &&
             vorrel::testing::path_under(path->parent_path(), fs::path(run)))
           fs::remove_all(path->parent_path());
         return text;
       }},
      {"src/session_api/session_media.cpp",
       [](CliSessionFinderTest& t) {
         auto media_root = t.call("session_media_root", {{"id", t.sid}});
         EXPECT_TRUE(media_root) << media_root.error();
         auto found = t.call("session_resolve_relative_media",
                             {{"id", t.sid}, {"relatives", {"shot.png", "plan.md"}}});
         EXPECT_TRUE(found) << found.error();
         std::string out = media_root ? media_root->dump() : "";
         if (found) out += found->dump();
         for (const auto& granted : path_scope::granted_paths())
           if (granted.string().find("outside") != std::string::npos)
             out += " granted: " + granted.string() + " " + std::string(kSentinel);
         return out;
       }},
      {"src/session_api/cli_sessions/import.cpp",
       [](CliSessionFinderTest& t) {
         t.unlink_agent();
         auto imported = t.call("cli_session_import", {{"agentSessionId", std::string(kAgent)}});
         std::string out = imported ? imported->dump() : imported.error();
         return out + t.all_messages();
       }},
      {"src/session_api/cli_sessions/import.cpp",
       [](CliSessionFinderTest& t) {
         t.unlink_agent();
         auto imported = t.call("cli_session_import",
                                {{"agentSessionId", std::string(kAgent)},
                                 {"dir", (t.cwd_folder() / std::string(kAgent)).string()}});
         std::string out = imported ? imported->dump() : imported.error();
         return out + t.all_messages();
       }},
      {"src/session_api/cli_sessions/import.cpp",
       [](CliSessionFinderTest& t) {
         t.unlink_agent();
         return listed(t.call("cli_sessions_import_all", nlohmann::json::object())) +
                t.all_messages();
       }},
      {"src/session_api/cli_sessions/import.cpp",
       [](CliSessionFinderTest& t) {
         auto done = t.call("cli_sessions_delete", {{"agentSessionId", std::string(kAgent)}});
         return done ? done->dump() : done.error();
       }},
      {"src/session_api/cli_sessions/listing.cpp",
       [](CliSessionFinderTest& t) {
         return listed(t.call("cli_sessions_list", nlohmann::json::object()));
       }},
      {"src/session_api/cli_sessions/listing.cpp",
       [](CliSessionFinderTest& t) {
         return listed(
             t.call("cli_session_find_latest_for_cwd", {{"projectPath", t.project.string()}}));
       }},
      {"src/session_api/cli_sessions/listing.cpp",
       [](CliSessionFinderTest& t) {
         t.unlink_agent();
         return listed(t.call("cli_session_continue_cwd",
                              {{"projectPath", t.project.string()}, {"projectId", "p"}})) +
                t.all_messages();
       }},
      {"src/session_api/cli_sessions/search.cpp",
       [](CliSessionFinderTest& t) {
         return listed(t.call("cli_sessions_search", {{"query", std::string(kSentinel)}})) +
                listed(t.call("cli_sessions_search", {{"query", std::string(kAgent)}}));
       }},
      {"src/session_manager/control/plan_bar_commands.cpp",
       [](CliSessionFinderTest& t) {
         auto snap = session_manager::control::session_agent_plan_snapshot_command({t.sid});
         EXPECT_TRUE(snap) << snap.error();
         const std::string text = snap ? core::records::to_json(*snap).dump() : snap.error();
         if (snap && t.folder_out) {
           EXPECT_FALSE(snap->found) << text;
         }
         return text;
       }},
      {"src/session_manager/turn/interrupt_heal.cpp",
       [](CliSessionFinderTest& t) {
         turn_lease::begin(t.sid, std::string(kAgent), "turn-1");
         (void)turn_interrupt::heal_after_unclean_exit(t.sid);
         auto lease = turn_lease::load(t.sid);
         std::string out;
         if (lease && lease->pending_tool)
           out = lease->pending_tool->tool_name + " " + lease->pending_tool->command;
         return out;
       }},
      {"src/accounts/local_usage.cpp",
       [](CliSessionFinderTest&) {
         std::string out;
         for (const auto& log : account::collect_local_usage().call_logs)
           out += account::call_log_to_json(log).dump();
         return out;
       }},
      {"src/session_manager/cli/reconcile.cpp",
       [](CliSessionFinderTest& t) {
         auto added = session_manager::cli_sessions::reconcile_journal(
             t.sid, kAgent, t.project.string(), "isolated", nullptr);
         std::string out;
         for (const auto& m : store::load_messages(t.sid)) out += m.content;
         return out;
       }},
  };
}

TEST(CliSessionFinderRoads, EveryReaderOfTheFoldersIsARoadAndReadsByTheFindersRule) {
  // What reaches the folders: the finder, the sessions root, the check of a folder a caller names,
  // the finder's readers.
  const std::regex reach(
      R"(\b(find_cli_session_dir|cli_sessions_root|sessions_root|confine_session_dir|session_folder_inside|session_file_inside|open_session_file|read_session_file|read_session_bytes)\s*\()");
  auto sites = vorrel::testing::source_sites(
      reach, {"find_cli_session_dir", "cli_sessions_root", "sessions_root", "confine_session_dir",
              "session_folder_inside", "session_file_inside", "open_session_file",
              "read_session_file", "read_session_bytes"});
  // The finder and the readers themselves, and the names that pass them on.
  for (const char* own :
       {"src/session_manager/cli/transcript.hpp", "src/session_manager/cli/transcript.cpp",
        "src/session_api/cli_sessions/texts.hpp", "src/session_api/cli_sessions/import.hpp"})
    EXPECT_EQ(sites.erase(own), 1u) << own;
  std::set<std::string> listed;
  for (const auto& road : roads()) listed.insert(road.source);
  for (const auto& [file, count] : sites)
    EXPECT_TRUE(listed.contains(file))
        << file << " reaches agent session folders but is not a road of the planted-link test";
  for (const auto& file : listed)
    EXPECT_TRUE(sites.contains(file)) << file << " no longer reaches them";
  // None of them opens or reads a file but through the finder's readers (read_session_file,
  // read_session_bytes, open_session_file), which keep to the root and follow no link.
  const std::regex raw(
      R"((\bread_file|\bread_file_or_empty|\bread_tail_text|\bopen_regular_file|\bfopen|(^|[^\w:])::open)\s*\(|std::ifstream|std::fstream)");
  const auto reads = vorrel::testing::source_sites(
      raw, {"read_file", "read_tail_text", "open_regular_file", "fopen", "::open", "fstream"});
  // The media commands read files of the folders the page was granted (any of them, checked by
  // the grants and again at the open): not a reader of the agent's folders of its own.
  const std::set<std::string> own_rule = {"src/session_api/session_media.cpp"};
  for (const auto& file : listed) {
    if (own_rule.contains(file)) continue;
    EXPECT_FALSE(reads.contains(file))
        << file << " reads a file directly, not by the finder's rule";
  }
}

TEST_F(CliSessionFinderTest, NoRoadFollowsALinkOutOfTheSessionsRoot) {
  const struct Planting {
    const char* label;
    bool folder_out;
    std::function<void(CliSessionFinderTest&)> plant;
  } plantings[] = {
      {"the session folder is a link", true,
       [](CliSessionFinderTest& t) {
         fs::create_directories(t.cwd_folder());
         fs::create_directory_symlink(t.sentinel, t.cwd_folder() / std::string(kAgent));
       }},
      {"a working-directory folder is a link", true,
       [](CliSessionFinderTest& t) {
         fs::create_directory_symlink(t.sentinel.parent_path(), t.sessions / "%2Flinked");
       }},
      {"the files of a real session folder are links", false,
       [](CliSessionFinderTest& t) {
         const auto folder = t.cwd_folder() / std::string(kAgent);
         fs::create_directories(folder);
         for (const auto& entry : fs::directory_iterator(t.sentinel))
           fs::create_symlink(entry.path(), folder / entry.path().filename());
       }},
  };
  for (const auto& planting : plantings) {
    for (const auto& road : roads()) {
      reset_sessions();
      fs::remove_all(sessions);
      fs::create_directories(sessions);
      folder_out = planting.folder_out;
      planting.plant(*this);
      const auto seen = road.run(*this);
      EXPECT_EQ(seen.find(kSentinel), std::string::npos)
          << road.source << " (" << planting.label << "): " << seen.substr(0, 400);
      EXPECT_TRUE(fs::exists(sentinel / "chat_history.jsonl"));
    }
  }
}

// The same readers read a session folder of the root with real files: the test above holds
// because the links are refused, not because nothing is read at all.
TEST_F(CliSessionFinderTest, TheReadersReadARealSessionFolder) {
  const auto folder = cwd_folder() / std::string(kAgent);
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(sentinel))
    fs::copy_file(entry.path(), folder / entry.path().filename());
  auto rows = call("cli_sessions_list", nlohmann::json::object());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_NE(listed(rows).find(kSentinel), std::string::npos) << rows->dump();
  auto snap = session_manager::control::session_agent_plan_snapshot_command({sid});
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_TRUE(snap->found);
  EXPECT_NE(core::records::to_json(*snap).dump().find(kSentinel), std::string::npos);
  unlink_agent();
  auto imported = call("cli_session_import", {{"agentSessionId", std::string(kAgent)}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_NE(all_messages().find(kSentinel), std::string::npos);
}

}  // namespace
}  // namespace vorrel::commands::cli_session_finder_tests
