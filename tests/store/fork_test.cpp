/*
 * Checks how a chat is forked and what a fork cut short may leave behind, working on real files in
 * a data root. The fixture stores one source chat, as an index row and an eight-message journal,
 * under a clock that moves only by hand. The tests then fork that chat, or a variant of it, and
 * compare the returned row, the row read back from the index and the copied messages. The last two
 * turn to interruption: one kills child processes in the middle of a fork, the other lays out
 * folders by hand and checks which of them the clean-up deletes.
 */
#include "store/fork.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/journal.hpp"
#include "store/store_fixture.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store::fork_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so text has to be a valid RFC 3339 time; the callers
// here pass literals.
std::chrono::system_clock::time_point at(const char* text) {
  return *core::time::parse_rfc3339(text);
}

ChatMessageStored message(std::string id, std::string role,
                          std::optional<std::string> marker = {}) {
  ChatMessageStored m;
  m.id = std::move(id);
  m.role = std::move(role);
  // Built from m.id because the parameter id has already been moved from. Distinct ids give
  // distinct contents, so a copy that mixed up two messages would fail the comparison.
  m.content = "content of " + m.id;
  // The quarter second makes a copy that drops fractions of a second compare unequal.
  m.created_at = at("2024-01-01T00:00:00.25Z");
  m.marker = std::move(marker);
  return m;
}

// Later tests depend on exact values set here: the padded agent id, the flags a fork has to clear,
// and the position of each user message in the journal.
class ForkTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The manual clock stands still between calls to advance, which lets a test compare a fork's
    // times with now() for equality.
    clock_ = std::make_shared<core::ManualClock>(at("2024-03-05T06:07:08Z"));
    // set_clock swaps the clock for the whole process and hands back the one it replaced; it is
    // kept so that TearDown can put it back.
    previous_ = core::set_clock(clock_);

    source_.id = "src";
    source_.title = "Source chat";
    source_.project_id = "proj";
    // The spaces are deliberate: the fork's row is expected to hold "agent-1", while the source's
    // own row keeps the padding.
    source_.agent_session_id = "  agent-1  ";
    source_.created_at = at("2024-01-01T00:00:00Z");
    source_.updated_at = at("2024-01-02T00:00:00Z");
    source_.model_id = "model";
    // These three flags are set so that a fork which merely copied the row would be caught; a fork
    // starts with all of them false.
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
    // Prompts are counted from 0 over the user messages without a marker: m0 is 0, m3 is 1, m5 is
    // 2. The interjection m1b has the user role but takes no number, so index 3 is already out of
    // range. Adding or moving a user message here shifts the indexes used below.
    journal_ = {message("m0", "user"),
                message("m1", "assistant"),
                message("m1b", "user", "interjection"),
                attached,
                message("m3", "user"),
                message("m4", "assistant"),
                message("m5", "user"),
                message("m6", "assistant")};
    ASSERT_TRUE(merge_session_messages("src", journal_));
    // Raw bytes rather than parsed messages, so that even a rewrite with equal content but other
    // formatting would show.
    source_journal_bytes_ = read_file(root() / "sessions" / "src" / "messages.json");
    // A fork is thus stamped 06:07:09, a second after the set-up, and cannot pass by reusing a
    // time from it.
    clock_->advance(1s);
  }
  void TearDown() override {
    // Restored before the base class tears down, so the manual clock does not leak into the next
    // test.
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
  // Outer spaces are trimmed first, then a leading "fork of " in any letter case keeps a second
  // prefix from being added. The prefix counts only with a space and more text after it: "Fork
  // ofx" and a bare "fork of" are both prefixed. A blank title becomes "Fork of chat".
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
  // Arguments in order: the source id, the last prompt to keep, a title (none here, so it is
  // derived) and whether to carry the agent's conversation on.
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
  // The agent's conversation has to be cut at the same prompt as the copied messages, so the index
  // passed in is stored with the row.
  EXPECT_EQ(row.fork_rewind_prompt_index, 1u);
  EXPECT_FALSE(row.archived || row.pinned || row.scheduled);
  // The source's schema is set in the fixture, yet it is one of the options a fork does not take
  // over.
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
  // The returned row has to equal the stored one in full, or a caller would show a chat that
  // differs after a reload.
  EXPECT_EQ(*stored, row);

  // Prompt 1 is m3; its turn ends before the next prompt m5.
  auto copied = load_messages(row.id);
  ASSERT_EQ(copied.size(), 6u);
  // New ids are built from the first eight characters of the fork's id and the message's position,
  // here ending in -0 to -5.
  const std::string prefix = "fork-" + row.id.substr(0, 8) + "-";
  for (std::size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].id, prefix + std::to_string(i));
    // Only the id is replaced in the expected copy, so content, time, marker, thought and
    // attachments all have to survive unchanged.
    ChatMessageStored expected = journal_[i];
    expected.id = copied[i].id;
    EXPECT_EQ(copied[i], expected);
  }

  // The source is never changed.
  EXPECT_EQ(read_file(root() / "sessions" / "src" / "messages.json"), source_journal_bytes_);
  auto src = std::find_if(index.begin(), index.end(), [](auto& r) { return r.id == "src"; });
  ASSERT_NE(src, index.end());
  // The index was read after the fork, so this also shows that adding the new row left the
  // source's row alone, padding included.
  EXPECT_EQ(*src, source_);
}

TEST_F(ForkTest, AgentConversationIsCarriedOnlyWhenAskedAndPresent) {
  struct Case {
    const char* name;
    std::optional<std::string> agent_id;
    bool fork_agent;
    // Index 2 is m5, the last prompt, so the cut is valid and the rows with 2 test the agent part
    // alone.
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
    // Overwrites the row "src" on each round; the journal stays as the fixture wrote it.
    ASSERT_TRUE(upsert_session_meta(src));
    auto forked = session_fork("src", c.through, "  Given  ", c.fork_agent);
    ASSERT_TRUE(forked) << forked.error();
    EXPECT_EQ(forked->title, "Given");
    EXPECT_EQ(forked->fork_agent_session, c.carried);
    EXPECT_EQ(forked->agent_session_id, c.carried ? c.agent_id : std::nullopt);
    // A rewind index has no meaning without an agent conversation: when nothing is carried it
    // stays unset, even though a cut at 2 was asked for.
    EXPECT_EQ(forked->fork_rewind_prompt_index, c.carried ? c.through : std::nullopt);
  }
}

TEST_F(ForkTest, BlankGivenTitleFallsBackToTheDerivedOne) {
  auto forked = session_fork("src", std::nullopt, " \t ", false);
  ASSERT_TRUE(forked) << forked.error();
  EXPECT_EQ(forked->title, "Fork of Source chat");
  // Without a prompt index nothing is cut, and all eight messages are copied.
  EXPECT_EQ(load_messages(forked->id).size(), journal_.size());
}

// A chat made on an SSH host has no project; its fork runs on the same host and folder.
TEST_F(ForkTest, AForkOfAChatOnAnSshHostKeepsTheHost) {
  SessionMeta remote = source_;
  remote.id = "remote";
  remote.project_id.reset();
  remote.ssh_alias = "build-box";
  remote.ssh_path = "/srv/app";
  // Only an index row is written for this chat, no journal; the fork has to succeed all the same.
  ASSERT_TRUE(upsert_session_meta(remote));
  auto forked = session_fork("remote", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(forked) << forked.error();
  auto index = load_sessions_index();
  auto stored =
      std::find_if(index.begin(), index.end(), [&](auto& r) { return r.id == forked->id; });
  ASSERT_NE(stored, index.end());
  // Both the returned and the stored row are checked, since a field could be set in memory and
  // still be lost when the index is written.
  for (const SessionMeta* row : {&*forked, &*stored}) {
    EXPECT_EQ(row->project_id, std::nullopt);
    EXPECT_EQ(row->ssh_alias, "build-box");
    EXPECT_EQ(row->ssh_path, "/srv/app");
  }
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
  // The empty prefix matches any name, so the one entry is the source's own folder: a refused fork
  // must not even leave an empty one.
  EXPECT_EQ(files_starting_with(root() / "sessions", "").size(), 1u);
}

TEST_F(ForkTest, SourceWithoutJournalForksWithAnEmptyOne) {
  // The index row stays, so the chat is still found; only its messages are gone.
  fs::remove_all(root() / "sessions" / "src");
  auto forked = session_fork("src", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(forked) << forked.error();
  EXPECT_EQ(read_file(root() / "sessions" / forked->id / "messages.json"), "[]");
}

// A fork of a long chat killed at any moment of its work: a fork the list shows holds every
// message of the source; one cut short is not listed.
TEST_F(ForkTest, AForkKilledOnItsWayIsListedOnlyWithItsMessages) {
  std::vector<ChatMessageStored> long_chat;
  // Enough messages to make the copy take a measurable time, so that kills can land inside it.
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
  // Measured with the steady clock, as clock_ does not move by itself.
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(remove_session_meta(whole->id));

  constexpr int kTries = 16;
  int listed = 0;
  for (int i = 0; i < kTries; ++i) {
    // The child is a real process, so SIGKILL ends it with no destructor or clean-up run, as a
    // crash would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)session_fork("long", std::nullopt, "killed " + std::to_string(i), false);
      ::_exit(0);
    }
    // Try 0 is killed at once, try 8 after half the measured time and try 15 after fifteen
    // sixteenths of it.
    std::this_thread::sleep_for(took * i / kTries);
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure it is gone, with its locks released, before the next
    // try or the checks below.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // The children wrote these rows, not this process, so they can only have come from disk.
  for (const auto& row : load_sessions_index()) {
    if (!row.title.starts_with("killed ")) continue;
    // Recorded but not asserted: how many forks finish in time depends on the machine.
    ++listed;
    EXPECT_EQ(load_messages(row.id).size(), long_chat.size()) << row.title << " is listed";
  }
  // The last tries ran to their end, or nearly.
  RecordProperty("forks_listed", listed);

  // What the killed ones left goes at the next start, but for the folders that hold messages.
  remove_unlisted_fork_leftovers();
  std::set<std::string> ids;
  for (const auto& row : load_sessions_index()) ids.insert(row.id);
  for (const auto& dir : fs::directory_iterator(root() / "sessions")) {
    const std::string id = dir.path().filename().string();
    EXPECT_TRUE(ids.contains(id) || fs::exists(dir.path() / "messages.json"))
        << id << " is left with nothing in it: " << [&] {
             // Lists each entry with its size; this runs only when the check fails, to show what
             // was left.
             std::string names;
             for (const auto& e : fs::directory_iterator(dir.path()))
               names += e.path().filename().string() + "(" +
                        std::to_string(e.is_regular_file() ? fs::file_size(e.path()) : 0) + ") ";
             return names;
           }();
  }
}

// Only a folder that is provably a fork cut short goes: unlisted, holding nothing but its
// journal's empty lock file, which nobody holds, and the journal's write that was never renamed.
// Whatever else a folder holds or is keeps it.
TEST_F(ForkTest, AStartRemovesOnlyTheFoldersOfForksCutShort) {
  const fs::path sessions = root() / "sessions";
  // Outside the data root, so a clean-up that followed a link would be seen deleting something
  // that is not its own.
  const fs::path elsewhere = root().parent_path() / "elsewhere";
  const std::string lock = "messages.json.lock";
  // The folder is not made beforehand; write_file has to create it.
  auto empty_lock_in = [&](const fs::path& dir) { write_file(dir / lock, ""); };
  // The id doubles as the folder's name under sessions, and lay fills that folder before the
  // single clean-up run.
  struct Case {
    const char* what;
    std::string id;
    std::function<void(const fs::path&)> lay;
    bool removed;
  };
  const Case cases[] = {
      {"a fork cut short", "a2f0c1de-0000-4000-8000-000000000001", empty_lock_in, true},
      {"a fork whose write was cut short", "a2f0c1de-0000-4000-8000-000000000002",
       [&](const fs::path& dir) {
         empty_lock_in(dir);
         // The half-written JSON stands for a write that stopped before its rename; the name
         // carries the journal's own file name, unlike the notes file in the next case.
         write_file(dir / ".messages.json.tmp-4242-7", "[{\"id\":");
       },
       true},
      {"a lock beside another file's temporary one", "other-temp",
       [&](const fs::path& dir) {
         empty_lock_in(dir);
         write_file(dir / ".notes.json.tmp-4242-7", "mine");
       },
       false},
      {"a listed chat that holds only its lock", "listed-bare",
       [&](const fs::path& dir) {
         SessionMeta row = source_;
         row.id = "listed-bare";
         // The row's id must equal the folder's name, as being listed is all that sets this case
         // apart from the first.
         ASSERT_TRUE(upsert_session_meta(row));
         empty_lock_in(dir);
       },
       false},
      {"an unlisted chat with messages", "unlisted-messages",
       [&](const fs::path& dir) {
         empty_lock_in(dir);
         write_file(dir / "messages.json", "[]");
       },
       false},
      {"a lock file with bytes", "lock-with-bytes",
       [&](const fs::path& dir) { write_file(dir / lock, "x"); }, false},
      {"a lock beside another file", "lock-and-notes",
       [&](const fs::path& dir) {
         empty_lock_in(dir);
         write_file(dir / "notes.txt", "mine");
       },
       false},
      // a fork killed between making its folder and taking the journal's lock
      {"an empty folder", "a2f0c1de-0000-4000-8000-000000000003",
       [](const fs::path& dir) { fs::create_directories(dir); }, true},
      {"a temporary file of the journal without its lock", "temp-without-lock",
       [&](const fs::path& dir) {
         fs::create_directories(dir);
         write_file(dir / ".messages.json.tmp-4242-7", "[{\"id\":");
       },
       false},
      {"a name that is no chat id", "not a chat", empty_lock_in, false},
      {"a link to a folder elsewhere", "linked-folder",
       [&](const fs::path& dir) {
         empty_lock_in(elsewhere / "folder");
         fs::create_directory_symlink(elsewhere / "folder", dir);
       },
       false},
      {"a lock that links elsewhere", "linked-lock",
       [&](const fs::path& dir) {
         write_file(elsewhere / "sentinel", "");
         fs::create_directories(dir);
         fs::create_symlink(elsewhere / "sentinel", dir / lock);
       },
       false},
  };
  // Everything is laid out first, so one run meets all the folders together and its count can be
  // checked.
  for (const auto& c : cases) c.lay(sessions / c.id);
  // One more cut short whose lock is held: a fork of another process still at its work.
  const fs::path held = sessions / "held-by-a-fork";
  empty_lock_in(held);
  // A flock belongs to the open file, not to the process, so a lock taken through this descriptor
  // also blocks a second open of the same file in this process. That lets the test play the other
  // process without forking.
  const int fd = ::open((held / lock).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  // Three cases are marked as removed: the lock alone, the lock with the unfinished write, and the
  // empty folder. The held folder would make it four.
  EXPECT_EQ(remove_unlisted_fork_leftovers(), 3u);
  ::close(fd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // symlink_status looks at the link itself; a plain exists would follow it and report on the
    // target instead.
    EXPECT_EQ(fs::exists(fs::symlink_status(sessions / c.id)), !c.removed);
  }
  EXPECT_TRUE(fs::exists(held / lock));
  // The targets of both links have to survive as well as the links.
  EXPECT_TRUE(fs::exists(elsewhere / "folder" / lock));
  EXPECT_TRUE(fs::exists(elsewhere / "sentinel"));
  EXPECT_EQ(read_file(sessions / "lock-and-notes" / "notes.txt"), "mine");
}

}  // namespace
}  // namespace vorrel::store::fork_test
