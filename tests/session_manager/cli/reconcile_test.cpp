// Reconciling an App journal from the agent CLI's transcript: the merge rules on tables of
// journals, and whole runs against the fixture session folders.
#include "session_manager/cli/reconcile.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "session_manager/cli/transcript.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::cli_sessions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using store::ChatMessageStored;

// Keeps the longer body; enough to tell "replace" from "keep" here.
bool longer_wins(std::string_view first, std::string_view second) {
  return second.size() > first.size();
}

ChatMessageStored message(std::string id, std::string role, std::string content) {
  ChatMessageStored m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

CliTranscriptEntry tool(std::string text, std::string id) {
  return {"tool", std::move(text), std::move(id)};
}
CliTranscriptEntry assistant(std::string text) {
  return {"assistant", std::move(text), std::nullopt};
}

Reconciled merge(std::vector<ChatMessageStored> journal, std::vector<CliTranscriptEntry> entries,
                 CliToolInfos infos = {}) {
  int n = 0;
  ReconcileContext context{std::chrono::system_clock::time_point{} + std::chrono::hours(1),
                           [&n] { return "new-" + std::to_string(++n); }, longer_wins};
  return reconcile_messages(std::move(journal), entries, infos, context);
}

std::vector<std::string> ids(const Reconciled& r) {
  std::vector<std::string> out;
  for (const auto& m : r.journal) out.push_back(m.id);
  return out;
}

TEST(ToolStepText, HeadingInputExcerptAndOutput) {
  const CliToolInfos infos = {{"k-read", {"read_file", "tool", "/a.txt"}},
                              {"k-label", {"shell", "Run tests", std::nullopt}},
                              {"k-plain", {"tool", "", "  "}}};
  const std::string s400(400, 'x'), s401(401, 'y');
  struct Case {
    const char* name;
    CliTranscriptEntry entry;
    std::string text;
  };
  const Case cases[] = {
      {"unknown tool, short result", tool("ok", "k-none"), "tool_step|completed||tool\nok"},
      {"unknown tool named by its first long line", tool("\n  listing files \nmore", "k-none"),
       "tool_step|completed||listing files\n\n  listing files \nmore"},
      {"label tool falls back to the name", tool("done", "k-read"),
       "tool_step|completed|read_file|read_file\ninput:/a.txt\ndone"},
      {"label wins", tool("", "k-label"), "tool_step|completed|shell|Run tests"},
      {"blank preview leaves no input line", tool("ok", "k-plain"),
       "tool_step|completed|tool|tool\nok"},
      {"one digit and an arrow are dropped", tool("   7→x = 1\n8 -> y\n12→z", "k-none"),
       "tool_step|completed||7→x = 1\nx = 1\n y\n12→z"},
      {"exactly 400 characters: no output section", tool(s400, "k-none"),
       "tool_step|completed||" + s400 + "\n" + s400},
      {"401 characters: the output section follows", tool(s401, "k-none"),
       "tool_step|completed||" + s401 + "\n" + s401.substr(0, 400) + "\n\x01output\n" + s401},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_step_text(c.entry, infos), c.text) << c.name;
  std::string accents;
  for (int i = 0; i < 401; ++i) accents += "é";
  EXPECT_EQ(tool_step_text(tool(accents, "k-none"), {}).find("\x01output"),
            std::string("tool_step|completed||").size() + accents.size() + 1 + 800 + 1);
}

TEST(ReconcileMessages, AssistantTextsExtendMatchOrAppend) {
  struct Case {
    const char* name;
    std::vector<ChatMessageStored> journal;
    std::vector<CliTranscriptEntry> entries;
    std::vector<std::string> contents;
    std::uint32_t changed;
  };
  auto error_message = [] {
    auto m = message("e", "assistant", "Hello");
    m.is_error = true;
    return m;
  };
  const Case cases[] = {
      {"a cut-short answer is completed",
       {message("a", "assistant", "Hello")},
       {assistant("Hello world")},
       {"Hello world"},
       1},
      {"a longer stored answer is kept",
       {message("a", "assistant", "Hello world")},
       {assistant("Hello")},
       {"Hello world"},
       0},
      {"an error message never matches",
       {error_message()},
       {assistant("Hello")},
       {"Hello", "Hello"},
       1},
      {"the longest prefix wins",
       {message("a", "assistant", "He"), message("b", "assistant", "Hell"),
        message("c", "assistant", "Hel")},
       {assistant("Hello")},
       {"He", "Hello", "Hel"},
       1},
      {"a missing answer is appended",
       {message("u", "user", "hi")},
       {assistant("Answer")},
       {"hi", "Answer"},
       1},
  };
  for (const auto& c : cases) {
    auto r = merge(c.journal, c.entries);
    std::vector<std::string> contents;
    for (const auto& m : r.journal) contents.push_back(m.content);
    EXPECT_EQ(contents, c.contents) << c.name;
    EXPECT_EQ(r.changed, c.changed) << c.name;
  }
}

TEST(ReconcileMessages, ToolStepsGoRightAfterTheAnchorAndKeepTheirId) {
  auto r =
      merge({message("a", "assistant", "Hello"), message("b", "user", "next")},
            {assistant("Hello world"), tool("ok", "c1"), tool("ok2", "c2"), tool("ignored", "")});
  EXPECT_EQ(ids(r), (std::vector<std::string>{"a", "tool-c1", "tool-c2", "b"}));
  EXPECT_EQ(r.changed, 3u);
  EXPECT_EQ(r.journal[1].role, "tool");
  EXPECT_EQ(r.journal[1].marker, "tool_step");
  EXPECT_FALSE(r.journal[1].is_error);
  const auto start = std::chrono::system_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(r.journal[1].created_at, start + std::chrono::milliseconds(1));
  EXPECT_EQ(r.journal[2].created_at, start + std::chrono::milliseconds(2));

  // A second run finds the steps and changes nothing; a poorer stored text is replaced in place.
  EXPECT_EQ(merge(r.journal, {tool("ok", "c1")}).changed, 0u);
  auto poor = message("tool-c1", "tool", "tool_step|completed||tool");
  poor.marker = "running";
  auto better = merge({poor}, {tool("a much better result", "c1")});
  EXPECT_EQ(better.changed, 1u);
  EXPECT_EQ(better.journal[0].marker, "tool_step");
  EXPECT_EQ(better.journal[0].content,
            "tool_step|completed||a much better result\na much better result");

  auto empty = merge({}, {tool("ok", "c1"), assistant("Answer")});
  EXPECT_EQ(ids(empty), (std::vector<std::string>{"tool-c1", "new-1"}));
}

TEST(ReconcileMessages, UserMessagesWithoutAttachmentsGetTheTranscriptsReferences) {
  auto with_refs = message("u2", "user", "look at this");
  with_refs.attachments = std::vector<store::MessageAttachmentStored>{{"/kept.png", "kept.png"}};
  auto r = merge(
      {message("u1", "user", "look at this"), with_refs, message("u3", "user", "something else")},
      {{"user", "@/tmp/a.png\nlook at this", std::nullopt},
       {"user", "no references here", std::nullopt},
       {"user", "@/tmp/b.png\nlook at this too", std::nullopt}});
  EXPECT_EQ(r.changed, 0u);
  EXPECT_EQ(r.repaired, 1u);
  EXPECT_EQ(r.total(), 1u);
  ASSERT_TRUE(r.journal[0].attachments);
  EXPECT_EQ(*r.journal[0].attachments,
            (std::vector<store::MessageAttachmentStored>{{"/tmp/a.png", "a.png", false}}));
  EXPECT_EQ(r.journal[1].attachments, with_refs.attachments);
  EXPECT_FALSE(r.journal[2].attachments);
}

TEST(ReconcileToolInfo, UpdatesNameTheToolsAndEventsAreTheFallback) {
  auto updates = transcript_lines(
      R"({"params":{"update":{"sessionUpdate":"tool_call","toolCallId":" t1 ","toolName":" grep ","rawInput":"x"}}}
{"params":{"update":{"sessionUpdate":"tool_call_update","toolCallId":"t2","title":"never"}}}
{"params":{"update":{"sessionUpdate":"tool_call","toolCallId":"t1","title":"Later","_meta":{"zentari/tool":{"label":" Find "}}}}}
{"params":{"update":{"sessionUpdate":"tool_call","toolCallId":"t3","tool_name":7}}}
{"params":{"update":{"sessionUpdate":"tool_call","toolCallId":"  "}}})");
  auto infos = tool_infos_from_updates(updates);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos["t1"].name, "Later");
  EXPECT_EQ(infos["t1"].label, "Find");
  EXPECT_EQ(infos["t1"].input_preview, std::nullopt);
  EXPECT_EQ(infos["t3"].name, "");
  EXPECT_FALSE(infos.contains("t2"));

  auto events = tool_infos_from_events(transcript_lines(
      R"({"type":"tool_started","tool_name":"grep","tool_call_id":"c-9"}
{"type":"tool_completed","toolName":" shell ","toolCallId":" c-9 "}
{"type":"tool_output","tool_name":"nope","tool_call_id":"c-10"})"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events["c-9"].name, "shell");
  EXPECT_EQ(events["c-9"].label, "shell");
}

class ReconcileRunTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    const auto home = store::agent_home_dir(store::load_settings().session_data_mode);
    fs::create_directories(home);
    fs::copy(vorrel::testing::source_dir() / "tests" / "fixtures" / "cli_sessions" / "agent-home",
             home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    store::Project project;
    project.id = "p1";
    project.name = "my app";
    project.path = "/Users/dev/my app";
    ASSERT_TRUE(store::save_projects({project}));
  }
  static void add_session(const std::string& id, std::optional<std::string> agent,
                          bool waiting_fork = false) {
    store::SessionMeta row;
    row.id = id;
    row.project_id = "p1";
    row.agent_session_id = std::move(agent);
    row.fork_agent_session = waiting_fork;
    if (waiting_fork) row.fork_rewind_prompt_index = 0;
    ASSERT_TRUE(store::upsert_session_meta(row));
  }
  static fs::path journal_file(const std::string& id) { return *store::journal_path(id); }
};

TEST_F(ReconcileRunTest, ATranscriptWithAToolCallPutsTheToolStepIntoTheJournal) {
  add_session("app-1", "sess-1");
  ASSERT_TRUE(store::upsert_message("app-1", message("m1", "user", "show me the readme")));
  ASSERT_TRUE(store::upsert_message("app-1", message("m2", "assistant", "Let me")));

  logging::Capture capture;
  EXPECT_EQ(reconcile_journal_from_cli("app-1", longer_wins), 4u);
  auto journal = store::load_messages("app-1");
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0].id, "m1");
  ASSERT_TRUE(journal[0].attachments);
  EXPECT_EQ(journal[0].attachments->at(0).path, "/tmp/a.png");
  EXPECT_EQ(journal[1].content, "Let me read it.");
  EXPECT_EQ(journal[2].id, "tool-call-1");
  EXPECT_EQ(journal[2].content,
            "tool_step|completed|read_file|Read file\ninput:/Users/dev/my app/README.md\n"
            "# My app\nHello");
  EXPECT_EQ(journal[3].role, "assistant");
  EXPECT_EQ(journal[3].content, "The readme says hello.");
  EXPECT_EQ(journal[3].id.size(), 36u);
  auto line = capture.find("reconciled App journal from agent chat_history");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->target, "vorrel_app_lib::cli_sessions");

  const auto written = fs::last_write_time(journal_file("app-1"));
  EXPECT_EQ(reconcile_journal_from_cli("app-1", longer_wins), 0u);
  EXPECT_EQ(fs::last_write_time(journal_file("app-1")), written);
}

TEST_F(ReconcileRunTest, EventsNameTheToolWhenUpdatesSayNothing) {
  add_session("app-2", "sess-2");
  EXPECT_EQ(reconcile_journal_from_cli("app-2", longer_wins), 1u);
  auto journal = store::load_messages("app-2");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].content, "tool_step|completed|shell|shell\nsrc/a.c:3: bug");
}

TEST_F(ReconcileRunTest, SessionsThatCannotBeReconciledGiveZeroAndLeaveTheJournal) {
  add_session("no-agent", std::nullopt);
  add_session("empty-agent", "");
  add_session("fork", "sess-1", true);
  add_session("no-history", "sess-3");
  add_session("broken", "sess-4");
  add_session("unknown-folder", "sess-404");
  const auto root = cli_sessions_root(store::load_settings().session_data_mode) / "%2Fwork%2Fother";
  fs::create_directories(root / "sess-3");
  std::ofstream(root / "sess-3" / "updates.jsonl")
      << R"({"params":{"update":{"sessionUpdate":"tool_call","toolCallId":"x"}}})"
      << "\n";
  fs::create_directories(root / "sess-4");
  std::ofstream(root / "sess-4" / "chat_history.jsonl") << "\n   \nnot json\n{\"role\":7}\n";

  for (auto id : {"no-agent", "empty-agent", "fork", "no-history", "broken", "unknown-folder",
                  "not-a-session"}) {
    EXPECT_EQ(reconcile_journal_from_cli(id, longer_wins), 0u) << id;
    EXPECT_FALSE(fs::exists(journal_file(id))) << id;
  }
}

}  // namespace
}  // namespace vorrel::session_manager::cli_sessions
