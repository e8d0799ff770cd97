#include "agent_options/config_views.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent_options/config_text_view.hpp"
#include "agent_options/option_sync.hpp"
#include "agent_options/wiring.hpp"
#include "session_manager/connect/support.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/settings_edits.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// A view as the page receives it.
template <class View>
Json shown(const View& view) {
  return core::records::to_json<Json>(view);
}

std::string view_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

class ConfigViewsTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    set_mode("independent");
  }
  void set_mode(const char* mode) {
    auto s = store::load_settings();
    s.session_data_mode = mode;
    ASSERT_TRUE(store::save_settings(s));
  }
  fs::path config() const { return root() / "agent-home" / "config.toml"; }
  void write_config(std::string_view text) const {
    fs::create_directories(config().parent_path());
    std::ofstream(config(), std::ios::binary) << text;
  }
};

TEST_F(ConfigViewsTest, EditorPermissionModesWriteAndMirror) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Accept_Edits", "acceptEdits", "accept_edits"},
      {"YOLO", "always-approve", "always_approve"},
      {"bypassPermissions", "always-approve", "always_approve"},
      {" dont-ask ", "dontAsk", "dont_ask"},
      {"ask", "default", "ask"},
  };
  for (const auto& [given, written, policy] : cases) {
    auto view = agent_config_edit::apply({.permission_mode = given});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view_file_text(config()),
              std::string("[ui]\npermission_mode = \"") + written + "\"\n");
    EXPECT_EQ(shown(*view)["permissionMode"], written);
    EXPECT_EQ(store::load_settings().permission_policy, policy) << given;
  }
}

TEST_F(ConfigViewsTest, EditorRejectsUnknownModesAndWritesNothing) {
  for (const char* given : {"bypass_permissions", "dont ask", ""}) {
    auto view = agent_config_edit::apply({.permission_mode = given});
    ASSERT_FALSE(view) << given;
    EXPECT_EQ(view.error(), std::string("unsupported permission_mode \u201c") + given +
                                "\u201d (allowed: default, acceptEdits, auto, dontAsk, "
                                "always-approve)");
  }
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(ConfigViewsTest, EditorSwitchesAndTheirMirror) {
  auto s = store::load_settings();
  s.permission_policy = "ask";
  s.experimental_memory = false;
  ASSERT_TRUE(store::save_settings(s));
  auto view = agent_config_edit::apply({.yolo = true,
                                        .memory_enabled = true,
                                        .workflows_enabled = false,
                                        .auto_wake_enabled = true});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view_file_text(config()),
            "workflows_enabled = false\nauto_wake_enabled = true\n[ui]\nyolo = true\n"
            "[memory]\nenabled = true\n[workflows]\nenabled = false\n[features]\n"
            "auto_wake = true\n");
  EXPECT_EQ(shown(*view)["workflowsEnabled"], false);
  EXPECT_EQ(shown(*view)["memoryEnabled"], true);
  EXPECT_EQ(store::load_settings().permission_policy, "always_approve");
  EXPECT_TRUE(store::load_settings().experimental_memory);
  // The switches the start-up sync writes from the settings are mirrored there, or a restart
  // would put the old values back.
  EXPECT_FALSE(store::load_settings().workflows_enabled);
  EXPECT_TRUE(store::load_settings().auto_wake_enabled);
  ASSERT_TRUE(agent_config_edit::apply({.two_pass_compaction_enabled = true}));
  EXPECT_TRUE(store::load_settings().two_pass_compaction_enabled);
  ASSERT_TRUE(agent_config_edit::apply({.yolo = false}));
  EXPECT_EQ(store::load_settings().permission_policy, "always_approve") << "false leaves it";
}

TEST_F(ConfigViewsTest, EditorViewReadsTheLastRecognisedValue) {
  struct Case {
    const char* text;
    const char* field;
    Json expected;
  };
  const Case cases[] = {
      {"auto_wake_enabled = false\n[features]\nauto_wake = true\n", "autoWakeEnabled", true},
      {"auto_wake_enabled = false\n", "autoWakeEnabled", false},
      {"[ui]\npermission_mode = \"\"\n", "permissionMode", nullptr},
      {"[memory]\nenabled = TRUE\n", "memoryEnabled", true},
      {"[memory]\nenabled = 'false'\n", "memoryEnabled", false},
      {"[memory]\nenabled = yes\n", "memoryEnabled", nullptr},
      {"[x]\nauto_wake_enabled = true\n", "autoWakeEnabled", nullptr},
  };
  for (const auto& c : cases) {
    write_config(c.text);
    EXPECT_EQ(shown(agent_config_edit::read_view())[c.field], c.expected) << c.text;
  }
}

TEST_F(ConfigViewsTest, EditorPreviewIsTheAllowlistedTablesRedacted) {
  write_config(
      "model = \"m\"\nworkflows_enabled = true\n[memory]\nenabled = true\n[memory.embedding]\n"
      "model = \"e\"\n[features]\n# note\napi_key = \"sk-abcdefghijklmnop\"\n[other]\nx = 1\n");
  EXPECT_EQ(shown(agent_config_edit::read_view())["redactedPreview"],
            "workflows_enabled = true\n\n[memory]\nenabled = true\n\n[features]\n# note\n"
            "api_key = [REDACTED]\n");
}

TEST_F(ConfigViewsTest, SharedModeShowsButRefusesEveryWrite) {
  set_mode(" Shared ");
  const auto view = shown(agent_config_edit::read_view());
  EXPECT_EQ(view["mode"], "shared");
  EXPECT_EQ(view["writable"], false);
  EXPECT_EQ(view["path"], config().string());
  const std::string refusal =
      "shared session mode: agent-home config.toml is not the live VORREL_HOME; switch to "
      "independent to edit";
  EXPECT_EQ(agent_config_edit::apply({.memory_enabled = true}).error(), refusal);
  EXPECT_EQ(agent_codebase_indexing::set_enabled(true).error(), refusal + " codebase_indexing");
  EXPECT_EQ(agent_privacy::set_keys({}).error(), refusal + " privacy keys");
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(ConfigViewsTest, ASetterWithNothingGivenWritesNothing) {
  write_config("[features]\ncodebase_indexing = true\n");
  const auto before = fs::last_write_time(config());
  ASSERT_TRUE(agent_config_edit::apply({}));
  ASSERT_TRUE(agent_codebase_indexing::set_enabled(std::nullopt));
  ASSERT_TRUE(agent_privacy::set_keys({}));
  EXPECT_EQ(fs::last_write_time(config()), before);
}

TEST_F(ConfigViewsTest, CodebaseIndexingView) {
  struct Case {
    const char* text;
    const char* kind;
    Json enabled, custom;
    bool effective;
    const char* preview;
  };
  const Case cases[] = {
      {"", "unset", nullptr, nullptr, true, ""},
      {"[features]\ncodebase_indexing = false\n", "bool", false, nullptr, false,
       "[features]\ncodebase_indexing = false\n"},
      {"[features]\ncodebase_indexing = \"TRUE\"\n", "bool", true, nullptr, true,
       "[features]\ncodebase_indexing = \"TRUE\"\n"},
      {"[features]\ncodebase_indexing = \"smart\"\n", "custom", nullptr, "smart", true,
       "[features]\ncodebase_indexing = \"smart\"\n"},
      {"[features]\ncodebase_indexing = \"\"\n", "unset", nullptr, nullptr, true,
       "[features]\ncodebase_indexing = \"\"\n"},
      {"[features]\ncodebase_indexing = true\ncodebase_indexing = false\n", "bool", false, nullptr,
       false, "[features]\ncodebase_indexing = true\ncodebase_indexing = false\n"},
      {"[ui]\ncodebase_indexing = false\n", "unset", nullptr, nullptr, true, ""},
      {"[features]\n# c\nother = 1\n", "unset", nullptr, nullptr, true, ""},
      {"[features]\n# c\n\nother = 1\ncodebase_indexing = true\n", "bool", true, nullptr, true,
       "[features]\n# c\n\ncodebase_indexing = true\n"},
  };
  for (const auto& c : cases) {
    const auto v =
        shown(agent_codebase_indexing::build_view("p", "h", "independent", c.text, true));
    EXPECT_EQ(v["kind"], c.kind) << c.text;
    EXPECT_EQ(v["enabled"], c.enabled) << c.text;
    EXPECT_EQ(v["customRaw"], c.custom) << c.text;
    EXPECT_EQ(v["effectiveEnabled"], c.effective) << c.text;
    EXPECT_EQ(v["redactedPreview"], c.preview) << c.text;
  }
  std::vector<std::string> keys;
  const Json fresh = shown(agent_codebase_indexing::view());
  for (auto it = fresh.begin(); it != fresh.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"path", "vorrelHome", "mode", "writable", "fileExists",
                                      "kind", "enabled", "customRaw", "cliDefault",
                                      "effectiveEnabled", "redactedPreview", "inventsEmbeddings"}));
  auto set = agent_codebase_indexing::set_enabled(false);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(view_file_text(config()), "[features]\ncodebase_indexing = false\n");
  EXPECT_EQ(shown(*set)["kind"], "bool");
}

TEST_F(ConfigViewsTest, PrivacyKeysAndPreview) {
  const std::string text =
      "trace_upload = true\n[model]\nname = \"m\"\n[features]\ntelemetry = \"TRUE\"\n"
      "trace_upload = true\n[telemetry]\nmixpanel_enabled = false\nupload_token = \"abc\"\n"
      "[telemetry]\nmixpanel_enabled = true\n[ harness]\ndisable_codebase_upload = true\n";
  const auto v = shown(agent_privacy::build_view("p", "h", "independent", text, true));
  EXPECT_EQ(v["telemetry"], true);
  EXPECT_EQ(v["traceUpload"], nullptr);
  EXPECT_EQ(v["mixpanelEnabled"], true);
  EXPECT_EQ(v["disableCodebaseUpload"], nullptr) << "a blank inside the brackets";
  EXPECT_EQ(v["redactedPreview"],
            "[features]\ntelemetry = \"TRUE\"\ntrace_upload = true\n\n[telemetry]\n"
            "mixpanel_enabled = false\nupload_token = [REDACTED]\n\n[telemetry]\n"
            "mixpanel_enabled = true\n");
  EXPECT_EQ(v["cliPrivacyCommand"], "/privacy");

  write_config("# top\n[model]\nname = \"m\"\n");
  auto set = agent_privacy::set_keys({.disable_workspace_teleport = true});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(view_file_text(config()),
            "# top\n[model]\nname = \"m\"\n[harness]\ndisable_workspace_teleport = true\n");
  EXPECT_EQ(shown(*set)["disableWorkspaceTeleport"], true);
}

TEST(RedactPreviewTest, KeyAndTokenRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"api_key = \"abc\"", "api_key = [REDACTED]"},
      {"  OPENAI_API_KEY=\"x\"", "  OPENAI_API_KEY= [REDACTED]"},
      {"url = \"https://x/?token=abc\"", "url = \"https://x/?token=abc\""},
      {"# a token comment", "# a token comment"},
      {"k = \"sk-12345678901\"", "k = \"sk-12345678901\""},
      {"k = \"sk-123456789012\"", "k = \"sk-[REDACTED]\""},
      {"k = [\"ghp_abcdefghijkl\", \"ghp_mnopqrstuvwx\"]",
       "k = [\"ghp_[REDACTED]\", \"ghp_[REDACTED]\"]"},
      {"a\r\nb\n", "a\nb\n"},
      {"a\nb", "a\nb"},
      {"a\n\n", "a\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agent_config_edit::redact_preview(in), out) << in;
}

TEST(ConfigTextRedactionTest, LineRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"Authorization: Bearer abcdefgh", "Authorization: [REDACTED]"},
      {"headers = { Authorization = \"Bearer abcdefgh\" }",
       "headers = { Authorization = \"Bearer [REDACTED]\" }"},
      {"headers = { Authorization = \"Bearer abcdefg\" }",
       "headers = { Authorization = \"Bearer abcdefg\" }"},
      {"url: x = token", "url: x = token"},
      {"k = \"xoxb-123456789012 xoxb-123456789012\"", "k = \"xoxb-[REDACTED] xoxb-[REDACTED]\""},
      {"k = \"AKIA12345678901\"", "k = \"AKIA12345678901\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agent_config_view::redact_text_line(in), out) << in;
}

TEST_F(ConfigViewsTest, TextViewCapsSectionsAndStoredKeys) {
  write_config("[a]\n[[servers]]\n[]\n# [c]\nkey = \"my-stored-key-1\"\n");
  secrets::SecretsFile stored;
  stored.official_api_key = "my-stored-key-1";
  stored.relay_api_key = "short";
  ASSERT_TRUE(secrets::save_secrets(stored));
  auto v = core::records::to_json<Json>(agent_config_view::read_config_text("independent"));
  EXPECT_EQ(v["exists"], true);
  EXPECT_EQ(v["sections"], Json::parse(R"(["[a]", "[[servers]]"])"));
  EXPECT_EQ(v["text"], "[a]\n[[servers]]\n[]\n# [c]\nkey = \"[REDACTED]\"\n");

  write_config(std::string(agent_config_view::kViewerCap, 'x'));
  v = core::records::to_json<Json>(agent_config_view::read_config_text("independent"));
  EXPECT_EQ(v["truncated"], false);
  write_config(std::string(agent_config_view::kViewerCap + 1, 'x'));
  v = core::records::to_json<Json>(agent_config_view::read_config_text("independent"));
  EXPECT_EQ(v["truncated"], true);
  EXPECT_EQ(v["text"].get<std::string>(),
            std::string(agent_config_view::kViewerCap, 'x') +
                "\n\n# \u2026 [truncated: file exceeds viewer size cap] \u2026\n");
}

// The switches mirrored into the settings go onto the settings as they are under their lock: a
// setting changed meanwhile is not put back.
TEST_F(ConfigViewsTest, MirroredSwitchesKeepSettingsChangedMeanwhile) {
  int n = 0;
  EXPECT_EQ(vorrel::testing::settings_raises_lost_beside(
                [&] { (void)agent_config_edit::apply({.memory_enabled = (n++ % 2) == 0}); }),
            0);
}

// The agent start's copy of the settings as a start reads it, before its checks.
acp_client::SpawnSettings start_copy() {
  return store::load_settings();
}

// A switch the user turns on the agent page while an agent starts is not put back by the start,
// which read its copy of the settings before the change.
TEST_F(ConfigViewsTest, AnAgentStartKeepsASwitchTurnedSinceItReadTheSettings) {
  struct Case {
    const char* key;
    agent_config_edit::EditRequest turn;
  };
  const auto before = start_copy();
  const Case cases[] = {
      {"subagentsEnabled", {.subagents_enabled = !before.subagents_enabled}},
      {"memoryEnabled", {.memory_enabled = !before.experimental_memory}},
      {"autoWakeEnabled", {.auto_wake_enabled = !before.auto_wake_enabled}},
      {"twoPassCompactionEnabled",
       {.two_pass_compaction_enabled = !before.two_pass_compaction_enabled}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto copy = start_copy();
    auto turned = agent_config_edit::apply(c.turn);
    ASSERT_TRUE(turned) << turned.error();
    const auto written = shown(*turned)[c.key];
    ASSERT_TRUE(agent_options::prepare_agent_home("independent", copy, {}));
    EXPECT_EQ(shown(agent_config_edit::read_view())[c.key], written) << view_file_text(config());
  }
}

// An agent start that comes while the agent page writes a switch waits for the page's whole
// change, the settings it mirrors included, and so writes the new value, not the one before.
TEST_F(ConfigViewsTest, AnAgentStartDuringAChangeWritesTheNewValue) {
  const bool turned = !store::load_settings().subagents_enabled;
  std::atomic<bool> begun = false;
  std::promise<void> ended;
  auto end = ended.get_future();
  std::thread start;
  agent_options::on_config_rewritten([&] {
    if (begun.exchange(true)) return;
    start = std::thread([&] {
      (void)agent_options::prepare_agent_home("independent", start_copy(), {});
      ended.set_value();
    });
    // the start may run through meanwhile, as it does when nothing holds it back
    (void)end.wait_for(std::chrono::milliseconds(300));
  });
  auto view = agent_config_edit::apply({.subagents_enabled = turned});
  if (start.joinable()) start.join();
  agent_options::on_config_rewritten(nullptr);
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(begun);
  EXPECT_EQ(store::load_settings().subagents_enabled, turned);
  EXPECT_EQ(shown(agent_config_edit::read_view())["subagentsEnabled"], turned)
      << view_file_text(config());
}

}  // namespace
}  // namespace vorrel
