// Every reader of the agent CLI's session folders finds them through the one finder, and none of
// them follows a link planted in the sessions folder to a folder outside it: the support bundle,
// the media lookup (which grants the page what it finds), the import, the plan snapshot, the
// healing of an interrupted turn and the journal reconcile, each asked about a session whose
// folder is such a link to a sentinel folder of this test.
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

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

class CliSessionFinderTest : public testing::CommandTest {
 public:
  using CommandTest::call;

 protected:
  void SetUp() override {
    CommandTest::SetUp();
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
    write_file(sentinel / "summary.json",
               R"({"title":")" + mark + R"(","cwd":")" + project.string() + "\"}");
    write_file(sentinel / "plan.md", mark + " plan\n");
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
  std::string sid;
  fs::path project, sessions, sentinel;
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
         EXPECT_NE(text.find("\"pathExists\": false"), std::string::npos) << text;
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
         auto imported = t.call("cli_session_import", {{"agentSessionId", std::string(kAgent)}});
         std::string out = imported ? imported->dump() : imported.error();
         for (const auto& row : store::load_sessions_index())
           for (const auto& m : store::load_messages(row.id)) out += m.content;
         return out;
       }},
      {"src/session_manager/control/plan_bar_commands.cpp",
       [](CliSessionFinderTest& t) {
         auto snap = session_manager::control::session_agent_plan_snapshot_command({t.sid});
         EXPECT_TRUE(snap) << snap.error();
         const std::string text = snap ? core::records::to_json(*snap).dump() : snap.error();
         if (snap) {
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

TEST(CliSessionFinderRoads, EveryCallerOfTheFinderIsARoadOfTheLinkTest) {
  auto sites = vorrel::testing::source_sites(std::regex(R"(\bfind_cli_session_dir\s*\()"),
                                             {"find_cli_session_dir"});
  // The finder itself: its declaration and definition.
  EXPECT_EQ(sites.erase("src/session_manager/cli/transcript.hpp"), 1u);
  EXPECT_EQ(sites.erase("src/session_manager/cli/transcript.cpp"), 1u);
  std::set<std::string> listed;
  for (const auto& road : roads()) listed.insert(road.source);
  for (const auto& [file, count] : sites)
    EXPECT_TRUE(listed.contains(file))
        << file << " finds agent session folders but is not a road of the planted-link test";
  for (const auto& file : listed)
    EXPECT_TRUE(sites.contains(file)) << file << " no longer calls it";
}

TEST_F(CliSessionFinderTest, NoRoadFollowsALinkOutOfTheSessionsRoot) {
  const struct Planting {
    const char* label;
    std::function<void(CliSessionFinderTest&)> plant;
  } plantings[] = {
      {"the session folder is a link",
       [](CliSessionFinderTest& t) {
         const auto cwd = t.sessions / cli_sessions::percent_encode_cwd(t.project.string());
         fs::create_directories(cwd);
         fs::create_directory_symlink(t.sentinel, cwd / std::string(kAgent));
       }},
      {"a working-directory folder is a link",
       [](CliSessionFinderTest& t) {
         fs::create_directory_symlink(t.sentinel.parent_path(), t.sessions / "%2Flinked");
       }},
  };
  for (const auto& planting : plantings) {
    for (const auto& road : roads()) {
      fs::remove_all(sessions);
      fs::create_directories(sessions);
      planting.plant(*this);
      const auto seen = road.run(*this);
      EXPECT_EQ(seen.find(kSentinel), std::string::npos)
          << road.source << " (" << planting.label << "): " << seen.substr(0, 400);
      EXPECT_TRUE(fs::exists(sentinel / "chat_history.jsonl"));
    }
  }
}

}  // namespace
}  // namespace vorrel::commands::cli_session_finder_tests
