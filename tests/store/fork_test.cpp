#include "store/fork.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/journal.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::store::fork_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(const char* text) {
  return *core::time::parse_rfc3339(text);
}

ChatMessageStored message(std::string id, std::string role,
                          std::optional<std::string> marker = {}) {
  ChatMessageStored m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.content = "content of " + m.id;
  m.created_at = at("2024-01-01T00:00:00.25Z");
  m.marker = std::move(marker);
  return m;
}

class ForkTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    clock_ = std::make_shared<core::ManualClock>(at("2024-03-05T06:07:08Z"));
    previous_ = core::set_clock(clock_);

    source_.id = "src";
    source_.title = "Source chat";
    source_.project_id = "proj";
    source_.agent_session_id = "  agent-1  ";
    source_.created_at = at("2024-01-01T00:00:00Z");
    source_.updated_at = at("2024-01-02T00:00:00Z");
    source_.model_id = "model";
    source_.archived = true;
    source_.pinned = true;
    source_.scheduled = true;
    source_.effort = "high";
    source_.mode = "plan";
    source_.permission_policy = "ask";
    source_.json_schema = "{\"type\":\"object\"}";
    source_.worktree_path = "/wt";
    source_.worktree_branch = "branch";
    source_.is_worktree_session = true;
    source_.plugin_dirs = {"/plugins"};
    source_.extra_rules = "rules";
    source_.max_agent_turns = 7;
    source_.system_prompt_override = "system";
    source_.no_ask_user = true;
    ASSERT_TRUE(upsert_session_meta(source_));

    ChatMessageStored attached = message("m2", "assistant");
    attached.attachments = std::vector<MessageAttachmentStored>{{"/f.png", "f.png", false}};
    attached.thought = "thinking";
    journal_ = {message("m0", "user"),
                message("m1", "assistant"),
                message("m1b", "user", "interjection"),
                attached,
                message("m3", "user"),
                message("m4", "assistant"),
                message("m5", "user"),
                message("m6", "assistant")};
    ASSERT_TRUE(merge_session_messages("src", journal_));
    source_journal_bytes_ = read_file(root() / "sessions" / "src" / "messages.json");
    clock_->advance(1s);
  }
  void TearDown() override {
    core::set_clock(previous_);
    DataRootTest::TearDown();
  }

  SessionMeta source_;
  std::vector<ChatMessageStored> journal_;
  std::string source_journal_bytes_;
  std::shared_ptr<core::ManualClock> clock_;
  std::shared_ptr<const core::Clock> previous_;
};

TEST_F(ForkTest, DerivedTitles) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"Source chat", "Fork of Source chat"},
      {"  fork of x  ", "fork of x"},
      {"FORK OF FORK", "FORK OF FORK"},
      {"Fork ofx", "Fork of Fork ofx"},
      {"fork of", "Fork of fork of"},
      {"   ", "Fork of chat"},
      {"", "Fork of chat"},
      {"Förk", "Fork of Förk"},
  };
  for (const auto& c : cases) EXPECT_EQ(fork_title(c.source), c.expected) << c.source;
}

TEST_F(ForkTest, ForkCopiesOptionsAndCutMessagesWithNewIds) {
  auto forked = session_fork("src", 1, std::nullopt, true);
  ASSERT_TRUE(forked) << forked.error();
  const SessionMeta& row = *forked;

  EXPECT_NE(row.id, "src");
  EXPECT_EQ(row.title, "Fork of Source chat");
  EXPECT_EQ(row.created_at, clock_->now());
  EXPECT_EQ(row.updated_at, clock_->now());
  EXPECT_EQ(row.project_id, "proj");
  EXPECT_EQ(row.agent_session_id, "agent-1");
  EXPECT_TRUE(row.fork_agent_session);
  EXPECT_EQ(row.fork_rewind_prompt_index, 1u);
  EXPECT_FALSE(row.archived || row.pinned || row.scheduled);
  EXPECT_EQ(row.json_schema, std::nullopt);
  EXPECT_EQ(row.model_id, source_.model_id);
  EXPECT_EQ(row.effort, source_.effort);
  EXPECT_EQ(row.mode, source_.mode);
  EXPECT_EQ(row.permission_policy, source_.permission_policy);
  EXPECT_EQ(row.worktree_path, source_.worktree_path);
  EXPECT_EQ(row.worktree_branch, source_.worktree_branch);
  EXPECT_EQ(row.is_worktree_session, source_.is_worktree_session);
  EXPECT_EQ(row.plugin_dirs, source_.plugin_dirs);
  EXPECT_EQ(row.extra_rules, source_.extra_rules);
  EXPECT_EQ(row.max_agent_turns, source_.max_agent_turns);
  EXPECT_EQ(row.system_prompt_override, source_.system_prompt_override);
  EXPECT_EQ(row.no_ask_user, source_.no_ask_user);

  auto index = load_sessions_index();
  auto stored = std::find_if(index.begin(), index.end(), [&](auto& r) { return r.id == row.id; });
  ASSERT_NE(stored, index.end());
  EXPECT_EQ(*stored, row);

  // Prompt 1 is m3; its turn ends before the next prompt m5.
  auto copied = load_messages(row.id);
  ASSERT_EQ(copied.size(), 6u);
  const std::string prefix = "fork-" + row.id.substr(0, 8) + "-";
  for (std::size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].id, prefix + std::to_string(i));
    ChatMessageStored expected = journal_[i];
    expected.id = copied[i].id;
    EXPECT_EQ(copied[i], expected);
  }

  // The source is never changed.
  EXPECT_EQ(read_file(root() / "sessions" / "src" / "messages.json"), source_journal_bytes_);
  auto src = std::find_if(index.begin(), index.end(), [](auto& r) { return r.id == "src"; });
  ASSERT_NE(src, index.end());
  EXPECT_EQ(*src, source_);
}

TEST_F(ForkTest, AgentConversationIsCarriedOnlyWhenAskedAndPresent) {
  struct Case {
    const char* name;
    std::optional<std::string> agent_id;
    bool fork_agent;
    std::optional<std::uint32_t> through;
    bool carried;
  } cases[] = {
      {"asked and present", "agent-1", true, std::nullopt, true},
      {"not asked", "agent-1", false, 2, false},
      {"asked but blank", "   ", true, 2, false},
      {"asked but unset", std::nullopt, true, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionMeta src = source_;
    src.agent_session_id = c.agent_id;
    ASSERT_TRUE(upsert_session_meta(src));
    auto forked = session_fork("src", c.through, "  Given  ", c.fork_agent);
    ASSERT_TRUE(forked) << forked.error();
    EXPECT_EQ(forked->title, "Given");
    EXPECT_EQ(forked->fork_agent_session, c.carried);
    EXPECT_EQ(forked->agent_session_id, c.carried ? c.agent_id : std::nullopt);
    EXPECT_EQ(forked->fork_rewind_prompt_index, c.carried ? c.through : std::nullopt);
  }
}

TEST_F(ForkTest, BlankGivenTitleFallsBackToTheDerivedOne) {
  auto forked = session_fork("src", std::nullopt, " \t ", false);
  ASSERT_TRUE(forked) << forked.error();
  EXPECT_EQ(forked->title, "Fork of Source chat");
  EXPECT_EQ(load_messages(forked->id).size(), journal_.size());
}

TEST_F(ForkTest, RefusedForksCreateNothing) {
  const std::string index_before = read_file(sessions_index_path());
  struct Case {
    const char* source;
    std::optional<std::uint32_t> through;
    const char* error;
  } cases[] = {
      {"missing", std::nullopt, "session not found: missing"},
      {" src", std::nullopt, "session not found:  src"},
      {"src", 3, "user prompt index out of range: 3"},
  };
  for (const auto& c : cases) {
    auto forked = session_fork(c.source, c.through, std::nullopt, true);
    ASSERT_FALSE(forked);
    EXPECT_EQ(forked.error(), c.error);
  }
  EXPECT_EQ(read_file(sessions_index_path()), index_before);
  EXPECT_EQ(files_starting_with(root() / "sessions", "").size(), 1u);
}

TEST_F(ForkTest, SourceWithoutJournalForksWithAnEmptyOne) {
  fs::remove_all(root() / "sessions" / "src");
  auto forked = session_fork("src", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(forked) << forked.error();
  EXPECT_EQ(read_file(root() / "sessions" / forked->id / "messages.json"), "[]");
}

// A fork of a long chat killed at any moment of its work: a fork the list shows holds every
// message of the source; one cut short is not listed.
TEST_F(ForkTest, AForkKilledOnItsWayIsListedOnlyWithItsMessages) {
  std::vector<ChatMessageStored> long_chat;
  for (int i = 0; i < 3000; ++i)
    long_chat.push_back(message("long-" + std::to_string(i), i % 2 ? "assistant" : "user"));
  SessionMeta source = source_;
  source.id = "long";
  ASSERT_TRUE(upsert_session_meta(source));
  ASSERT_TRUE(merge_session_messages("long", long_chat));

  // How long a whole fork takes here; the kills below are spread over that time.
  const auto started = std::chrono::steady_clock::now();
  auto whole = session_fork("long", std::nullopt, "timed", false);
  ASSERT_TRUE(whole) << whole.error();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(remove_session_meta(whole->id));

  constexpr int kTries = 16;
  int listed = 0;
  for (int i = 0; i < kTries; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)session_fork("long", std::nullopt, "killed " + std::to_string(i), false);
      ::_exit(0);
    }
    std::this_thread::sleep_for(took * i / kTries);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  for (const auto& row : load_sessions_index()) {
    if (!row.title.starts_with("killed ")) continue;
    ++listed;
    EXPECT_EQ(load_messages(row.id).size(), long_chat.size()) << row.title << " is listed";
  }
  // The last tries ran to their end, or nearly.
  RecordProperty("forks_listed", listed);
}

}  // namespace
}  // namespace vorrel::store::fork_test
