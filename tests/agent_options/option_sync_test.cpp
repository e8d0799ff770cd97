/*
 * Checks how single options are written into the agent's config.toml and .claude/settings.json
 * without losing anything else kept there. Each sync takes a session mode and a value; the shared
 * mode is a successful no-op, while other modes edit the file below the data root. The tests go
 * through the resulting text, the limits and fallbacks, files that are damaged or unreadable, and
 * syncs running in parallel. The auto wake overlay is tested apart, since it works on an
 * environment variable and not on a file.
 */
#include "agent_options/option_sync.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/logging.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::agent_options {
namespace {

namespace fs = std::filesystem;

// Returns the raw bytes. A missing file gives an empty string just as an empty file does, so tests
// that care about the difference ask for existence separately.
std::string sync_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// The paths below name the independent mode's files. SetUp does not create them, so a test starts
// with neither unless it writes one.
class OptionSyncTest : public store::testing::DataRootTest {
 protected:
  // The shared mode's agent home lies below HOME: that is this test's too, so that a sync that
  // wrote there when it should touch nothing writes into the test's own folder.
  void SetUp() override {
    // The base comes first because HOME is built from root().
    DataRootTest::SetUp();
    env_.set("HOME", (root() / "home").string());
    // Any of these could lead to a folder outside the test's own, so they are removed, not just
    // overridden.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "VORREL_HOME"})
      env_.unset(name);
    // A fatal failure in SetUp keeps the test body from running, so nothing is written if either
    // mode's home lies elsewhere.
    for (const char* mode : {"shared", "independent"})
      ASSERT_TRUE(vorrel::testing::path_under(store::agent_home_dir(mode), root())) << mode;
  }
  void TearDown() override {
    // The environment is put back before the base cleans up, the reverse of the order in SetUp.
    env_.restore();
    DataRootTest::TearDown();
  }
  fs::path config() const { return root() / "agent-home" / "config.toml"; }
  fs::path claude_settings() const { return root() / "agent-home" / ".claude" / "settings.json"; }
  // Bytes are written as given, which the test with invalid UTF-8 needs.
  void write_config(std::string_view text) const {
    fs::create_directories(config().parent_path());
    std::ofstream(config(), std::ios::binary) << text;
  }

 private:
  vorrel::testing::ScopedEnv env_;
};

// Each member of the family, on a missing file, writes exactly its own keys.
TEST_F(OptionSyncTest, EachSyncWritesItsKeysIntoAFreshFile) {
  struct Case {
    const char* what;
    std::function<SyncResult()> sync;
    const char* text;
  };
  // An empty or unknown mode is treated like the independent one. A limit of 0 stands for 3. Auto
  // wake writes two keys, and its top-level one has to precede the [features] header, or TOML
  // would read it as part of that table.
  const Case cases[] = {
      {"memory", [] { return agent_memory::sync_agent_home("independent", true); },
       "[memory]\nenabled = true\n"},
      {"subagents", [] { return agent_subagents::sync_agent_home("", false); },
       "[subagents]\nenabled = false\n"},
      {"todo gate", [] { return agent_todo_gate::sync_agent_home("independent", true, 0); },
       "todo_gate_enabled = true\ntodo_gate_max_fires_per_prompt = 3\n"},
      {"worktree snapshot",
       [] { return agent_subagent_wt_snap::sync_agent_home("independent", true); },
       "subagent_worktree_snapshot_enabled = true\n"},
      {"auto wake off", [] { return agent_auto_wake::sync_agent_home("independent", false); },
       "auto_wake_enabled = false\n[features]\nauto_wake = false\n"},
      {"two-pass", [] { return agent_two_pass_compaction::sync_agent_home("x", true); },
       "two_pass_compaction_enabled = true\n"},
      {"workflows", [] { return agent_workflows::sync_workflows_enabled("independent", false); },
       "workflows_enabled = false\n"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The expected text is the whole file, so nothing from the case before may remain. The folder
    // goes too, which makes the sync create it.
    fs::remove_all(root() / "agent-home", ec);
    ASSERT_TRUE(c.sync()) << c.what;
    EXPECT_EQ(sync_file_text(config()), c.text) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(config().c_str(), &st), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << ": the file is the user's alone";
  }
}

// The application hears of a rewrite that changed the file, and of no other.
TEST_F(OptionSyncTest, ARewriteThatChangesTheFileIsTold) {
  int told = 0;
  on_config_rewritten([&] { ++told; });
  ASSERT_TRUE(agent_subagents::sync_agent_home("independent", false));
  // The value is already in the file, so this sync succeeds without a call to the listener.
  ASSERT_TRUE(agent_subagents::sync_agent_home("independent", false));
  EXPECT_EQ(told, 1) << "the same value again changes nothing";
  ASSERT_TRUE(agent_subagents::sync_agent_home("independent", true));
  EXPECT_EQ(told, 2);
  // The listener refers to a local variable, so it must be gone before this test returns; a later
  // rewrite would otherwise write to a dead counter.
  on_config_rewritten(nullptr);
}

TEST_F(OptionSyncTest, ARewriteTheEditorsLimitsRefuseWritesNothing) {
  write_config("[ui]\nyolo = false\n");
  // The key, the equals sign and the quotes add 9 bytes to a value that already fills the limit.
  const std::string long_line =
      "rule = \"" + std::string(agent_home_config::kMaxConfigLineBytes, 'x') + "\"";
  // The limits apply to the text the edit returns, before anything is written. The error names the
  // key of the long line, and the old content is read back unchanged.
  auto r = rewrite_config(config(), [&](std::string text) { return text + long_line + "\n"; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`rule` is too long"), std::string::npos) << r.error();
  std::ifstream in(config(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[ui]\nyolo = false\n");
}

TEST_F(OptionSyncTest, SharedModeTouchesNothing) {
  // The mode is compared without regard to case and surrounding blanks. The syncs answer success,
  // because having nothing to do is not a failure.
  for (const char* mode : {"shared", "SHARED", "  Shared\t"}) {
    EXPECT_TRUE(agent_memory::sync_agent_home(mode, true));
    EXPECT_TRUE(agent_auto_wake::sync_agent_home(mode, true));
    EXPECT_TRUE(agent_prefs::sync_permission_mode(mode, "auto"));
  }
  EXPECT_FALSE(fs::exists(root() / "agent-home" / "config.toml"));
  EXPECT_FALSE(fs::exists(claude_settings()));
}

// 0 selects the default of 3, 1 to 20 are kept and anything larger becomes 20. The largest 32-bit
// value is included because it must not wrap round to something small.
TEST_F(OptionSyncTest, TodoGateLimitIsClamped) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "3"}, {1, "1"}, {20, "20"}, {21, "20"}, {4294967295u, "20"}};
  for (const auto& [given, written] : cases) {
    ASSERT_TRUE(agent_todo_gate::sync_agent_home("independent", false, given));
    // The newline closes the searched text, so that a written 30 could not pass for 3.
    EXPECT_NE(sync_file_text(config()).find(std::string("todo_gate_max_fires_per_prompt = ") +
                                            written + "\n"),
              std::string::npos)
        << given;
  }
}

// The value changes on its own line: the comment above it, the key below it and the lines before
// the table keep their places.
TEST_F(OptionSyncTest, OtherLinesAndCommentsSurvive) {
  write_config("# mine\nmodel = \"x\"\n\n[memory]\n# keep\nenabled = false\nother = 1\n");
  ASSERT_TRUE(agent_memory::sync_agent_home("independent", true));
  EXPECT_EQ(sync_file_text(config()),
            "# mine\nmodel = \"x\"\n\n[memory]\n# keep\nenabled = true\nother = 1\n");
}

// The bytes FF and FE do not occur in UTF-8. Replacing them in order to edit the file would
// destroy the user's value, so the sync fails and the bytes stay.
TEST_F(OptionSyncTest, AFileThatIsNotUtf8IsRefusedAndKept) {
  const std::string bytes = "model = \"\xff\xfe\"\n";
  write_config(bytes);
  auto done = agent_memory::sync_agent_home("independent", true);
  ASSERT_FALSE(done);
  EXPECT_EQ(sync_file_text(config()), bytes);
}

TEST_F(OptionSyncTest, PermissionPolicyMapsToBothFiles) {
  // mode and yolo go into the [ui] table of config.toml, default_mode into settings.json. The two
  // files use different words for the same policy: "always-approve" in one is "bypassPermissions"
  // in the other.
  struct Case {
    const char* policy;
    const char* mode;
    const char* yolo;
    const char* default_mode;
  };
  // Letter case and hyphens make no difference, and two names may mean one policy. A policy that
  // is not known falls back to "default" with yolo off, so an unexpected word does not grant
  // approval.
  const Case cases[] = {
      {"accept_edits", "acceptEdits", "false", "acceptEdits"},
      {"accept-edits", "acceptEdits", "false", "acceptEdits"},
      {"ACCEPT_EDITS", "acceptEdits", "false", "acceptEdits"},
      {"bypassPermissions", "always-approve", "true", "bypassPermissions"},
      {"yolo", "always-approve", "true", "bypassPermissions"},
      {"deny", "default", "false", "default"},
      {"allow_for_session", "default", "false", "default"},
      {"dont_ask", "dontAsk", "false", "dontAsk"},
      {"auto", "auto", "false", "auto"},
      {"something else", "default", "false", "default"},
  };
  fs::create_directories(claude_settings().parent_path());
  std::ofstream(claude_settings()) << R"({"other": 1, "permissions": {"allow": []}})";
  // The files are not reset between cases, so each sync has to replace what the last one wrote.
  for (const auto& c : cases) {
    ASSERT_TRUE(agent_prefs::sync_permission_mode("independent", c.policy)) << c.policy;
    const auto text = sync_file_text(config());
    // get_table_value gives the value as it stands in the file, so a string keeps its quotes and a
    // boolean has none.
    EXPECT_EQ(agent_home_config::get_table_value(text, "ui", "permission_mode"),
              std::string("\"") + c.mode + "\"")
        << c.policy;
    EXPECT_EQ(agent_home_config::get_table_value(text, "ui", "yolo"), c.yolo) << c.policy;
    // The header and two keys, even after the last case: keys are replaced and not added again.
    EXPECT_EQ(agent_home_config::config_lines(text).size(), 3u) << text;
    EXPECT_EQ(sync_file_text(claude_settings()),
              std::string("{\n  \"other\": 1,\n  \"permissions\": {\n    \"allow\": [],\n    "
                          "\"defaultMode\": \"") +
                  c.default_mode + "\"\n  }\n}")
        << c.policy;
  }
}

// The agent home's `.claude/settings.json` also holds what the agent and the user keep there
// (permission rules, hooks, env): a sync sets only `permissions.defaultMode`.
TEST_F(OptionSyncTest, PermissionModeKeepsTheRestOfTheAgentSettings) {
  const std::pair<const char*, const char*> modes[] = {{"deny", "default"},
                                                       {"accept_edits", "acceptEdits"},
                                                       {"yolo", "bypassPermissions"},
                                                       {"dont_ask", "dontAsk"},
                                                       {"auto", "auto"}};
  struct Case {
    const char* what;
    // No value means that the file does not exist before the sync.
    std::optional<const char*> before;
    // The file after the sync, with "MODE" for the mode; nothing: a fresh file.
    std::optional<const char*> after;
    // Content that cannot be used is replaced with a warning, whereas a missing file is created
    // silently.
    bool warned;
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, false},
      {"other keys",
       R"j({"env": {"A": "1"}, "hooks": {"Stop": []},
            "permissions": {"allow": ["Bash(ls:*)"], "defaultMode": "plan", "deny": ["Read"]}})j",
       R"j({"env": {"A": "1"}, "hooks": {"Stop": []},
            "permissions": {"allow": ["Bash(ls:*)"], "defaultMode": "MODE", "deny": ["Read"]}})j",
       false},
      {"no permissions yet", R"j({"model": "m"})j",
       R"j({"model": "m", "permissions": {"defaultMode": "MODE"}})j", false},
      {"damaged", R"j({"permissions": {"allow": [)j", std::nullopt, true},
      {"not an object", R"j(["x"])j", std::nullopt, true},
  };
  for (const auto& [policy, mode] : modes) {
    const std::string fresh =
        std::string("{\n  \"permissions\": {\n    \"defaultMode\": \"") + mode + "\"\n  }\n}";
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + ", " + policy;
      std::error_code ec;
      // The file from the last round must go, or the "missing" case would find one.
      fs::remove_all(claude_settings(), ec);
      if (c.before) {
        fs::create_directories(claude_settings().parent_path());
        std::ofstream(claude_settings(), std::ios::binary) << *c.before;
      }
      // Capturing starts just before the sync, so the records are those of this case.
      logging::Capture logs;
      ASSERT_TRUE(agent_prefs::sync_permission_mode("independent", policy)) << what;
      const auto text = sync_file_text(claude_settings());
      if (c.after) {
        std::string wanted = *c.after;
        wanted.replace(wanted.find("MODE"), 4, mode);
        // Parsed values are compared, so layout and key order do not matter. Text that is not JSON
        // yields a discarded value instead of an exception, and the check fails with the text
        // shown.
        EXPECT_EQ(nlohmann::json::parse(text, nullptr, false), nlohmann::json::parse(wanted))
            << what << ":\n"
            << text;
      } else {
        EXPECT_EQ(text, fresh) << what;
      }
      const auto records = logs.records();
      // Filtering by target keeps another module's warning from counting.
      const bool warned = std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r.level == logging::Level::Warn && r.target == "vorrel_app_lib::agent_prefs";
      });
      EXPECT_EQ(warned, c.warned) << what;
    }
  }
}

// A settings file that is there but cannot be read may hold anything: it is not replaced.
TEST_F(OptionSyncTest, AgentSettingsThatCannotBeReadAreNotReplaced) {
  for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
    vorrel::testing::put_unreadable(claude_settings(), place);
    // Unlike damaged JSON, which was read and found useless, an unread file makes the sync fail.
    EXPECT_FALSE(agent_prefs::sync_permission_mode("independent", "auto")) << place.kind;
    EXPECT_TRUE(vorrel::testing::left_as_it_was(claude_settings(), place));
  }
}

// There is no fixture here, so the test saves and restores the variable itself. The overlay keeps
// the other keys of an inherited object, but anything that is not an object is dropped, and so is
// a "features" value of the wrong type.
TEST(AutoWakeOverlayTest, MergesIntoTheInheritedObject) {
  struct Case {
    const char* what;
    std::optional<const char*> inherited;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing inherited", std::nullopt, R"({"features":{"auto_wake":true}})"},
      {"object kept and merged", R"({"zeta":"s","features":{"other":1}})",
       R"({"features":{"auto_wake":true,"other":1},"zeta":"s"})"},
      {"features not an object", R"({"features":true})", R"({"features":{"auto_wake":true}})"},
      {"an array", "[1,2]", R"({"features":{"auto_wake":true}})"},
      {"not JSON", "{oops", R"({"features":{"auto_wake":true}})"},
      {"white space", "  \n", R"({"features":{"auto_wake":true}})"},
  };
  const char* saved = ::getenv("VORREL_CONFIG");
  // A copy is needed, since the pointer from getenv may no longer be valid once the variable is
  // changed.
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    if (c.inherited)
      vorrel::testing::set_env("VORREL_CONFIG", *c.inherited);
    else
      vorrel::testing::unset_env("VORREL_CONFIG");
    EXPECT_EQ(agent_auto_wake::config_env_overlay(true, "independent"), c.expected) << c.what;
    // Switched off, there is no overlay at all, whatever was inherited.
    EXPECT_EQ(agent_auto_wake::config_env_overlay(false, "independent"), std::nullopt) << c.what;
  }
  // A variable that was not set is removed again and not left empty.
  if (restore)
    vorrel::testing::set_env("VORREL_CONFIG", restore->c_str());
  else
    vorrel::testing::unset_env("VORREL_CONFIG");
}

// Agent starts and settings changes sync at the same time: every cycle must see the others'
// keys, so no key is lost.
TEST_F(OptionSyncTest, ParallelSyncsLoseNoKey) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Six threads with 25 rounds each make 150 cycles on one config. t is captured by value because
  // the loop goes on changing it while the threads run.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 25; ++i) {
        SyncResult r;
        switch (t) {
          case 0:
            r = agent_memory::sync_agent_home("independent", i % 2);
            break;
          case 1:
            r = agent_subagents::sync_agent_home("independent", i % 2);
            break;
          case 2:
            // Limits from 0 to 24 pass through the default, the plain range and the clamp.
            r = agent_todo_gate::sync_agent_home("independent", true, i);
            break;
          case 3:
            r = agent_auto_wake::sync_agent_home("independent", i % 2);
            break;
          case 4:
            r = agent_workflows::sync_workflows_enabled("independent", true);
            break;
          default:
            r = agent_prefs::sync_permission_mode("independent", "auto");
        }
        // Failures are counted atomically and judged after the join, on the main thread.
        if (!r) ++failures;
      }
    });
  // The counter and the file are final only after the joins, and destroying a thread that was not
  // joined would end the process.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const auto text = sync_file_text(config());
  for (const char* key : {"[memory]", "[subagents]", "todo_gate_enabled", "auto_wake_enabled",
                          "[features]", "workflows_enabled", "[ui]", "permission_mode"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
  // Finds a second "enabled" line straight after a true one, as a sync would leave if it added its
  // key instead of replacing it.
  EXPECT_EQ(text.find("enabled = true\nenabled"), std::string::npos) << "no duplicated key";
}

TEST_F(OptionSyncTest, AConfigThatCannotBeReadIsNeitherEditedNorReplaced) {
  for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
    vorrel::testing::put_unreadable(config(), place);
    // The edit must not even be called: given an empty text for an unreadable file, it would
    // return a config holding nothing but the new key.
    bool edited = false;
    auto r = rewrite_config(config(), [&](std::string text) {
      edited = true;
      return text + "a = 1\n";
    });
    EXPECT_FALSE(r) << place.kind;
    EXPECT_FALSE(edited) << place.kind;
    EXPECT_TRUE(vorrel::testing::left_as_it_was(config(), place));
  }
}
}  // namespace
}  // namespace vorrel::agent_options
