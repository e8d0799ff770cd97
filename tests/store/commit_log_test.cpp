// The commit log: a turn's journal and index changes reach the disk in one sync of it, and what a
// crash of the machine takes from the tails (their unsynced bytes) the next start puts back from
// it, but never onto a file that was replaced since.
#include "store/commit_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "store/sessions_index_book.hpp"
#include "store_fixture.hpp"
#include "support/folder_syncs.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;

class CommitLogTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    journal_book::set_scheduler([](std::chrono::milliseconds) {});
    for (const char* id : {"s1", "s2"}) {
      SessionMeta row;
      row.id = id;
      row.title = std::string("chat ") + id;
      ASSERT_TRUE(upsert_session_meta(row));
    }
  }
  void TearDown() override {
    journal_book::close_all();
    journal_book::set_scheduler({});
    commit_log::close();
    DataRootTest::TearDown();
  }
  fs::path journal_tail() { return journal_tail_path(*journal_path("s1")); }
  fs::path index_tail() {
    return sessions_index_path().parent_path() / "sessions_index.tail.jsonl";
  }
  static std::uintmax_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
  }
  // A turn: the user's row, the reply and the index's model patch, committed at its end.
  void turn(const std::string& n) {
    auto user = assistant_message("u" + n, "ask " + n);
    user.role = "user";
    ASSERT_TRUE(journal_book::upsert("s1", user, Durability::Soon));
    ASSERT_TRUE(journal_book::upsert("s1", assistant_message("a" + n, "reply " + n),
                                     Durability::Coalesced));
    SessionMetaPatch patch;
    patch.model_id = std::optional<std::string>("model-" + n);
    ASSERT_TRUE(index_book::patch_deferred("s1", patch));
    ASSERT_TRUE(journal_book::commit_turn("s1"));
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto& m : load_messages("s1")) out.push_back(m.id + "=" + m.content);
    return out;
  }
  std::string model() {
    for (auto& row : load_sessions_index())
      if (row.id == "s1") return row.model_id.value_or("none");
    return "missing";
  }
  // What the machine's crash leaves: nothing in memory, and of each tail only the bytes that
  // were synced (its size before the turns).
  void lose_unsynced(std::uintmax_t journal_kept, std::uintmax_t index_kept) {
    journal_book::discard_all();
    index_book::discard();
    commit_log::close();
    fs::resize_file(journal_tail(), journal_kept);
    if (fs::exists(index_tail())) fs::resize_file(index_tail(), index_kept);
  }
};

TEST_F(CommitLogTest, ATurnsJournalAndIndexReachTheDiskInOneSync) {
  turn("0");
  vorrel::testing::FileSyncs syncs;
  const auto before = commit_log::syncs();
  turn("1");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (commit_log::syncs() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(commit_log::syncs(), before) << "the turn's end was never synced";
  // Time for a second sync, if the turn's end made one.
  std::this_thread::sleep_for(4 * commit_log::kSyncWithin);
  EXPECT_EQ(commit_log::syncs() - before, 1u);
  EXPECT_TRUE(syncs.synced_whole(commit_log::log_path(root())));
}

// Each turn's end reaches the disk by itself when nothing else syncs the log: also the turns that
// come after the log's own sync has run and its thread has gone back to waiting.
TEST_F(CommitLogTest, EveryTurnsEndIsSyncedWithNoOtherSyncToCarryIt) {
  for (int n = 0; n < 3; ++n) {
    const auto before = commit_log::syncs();
    turn(std::to_string(n));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (commit_log::syncs() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(commit_log::syncs(), before) << "turn " << n << "'s end was never synced";
    // The log's thread is waiting again for the next turn's end when it comes.
    std::this_thread::sleep_for(4 * commit_log::kSyncWithin);
  }
}

TEST_F(CommitLogTest, CommittedTurnsComeBackAfterTheTailsLoseWhatWasNotSynced) {
  turn("0");
  const auto journal_kept = size_of(journal_tail());
  const auto index_kept = size_of(index_tail());
  for (const char* n : {"1", "2", "3"}) turn(n);
  const auto expected = rows();
  lose_unsynced(journal_kept, index_kept);
  ASSERT_NE(rows(), expected) << "the loss took nothing: the test shows nothing";
  journal_book::discard_all();
  index_book::discard();
  EXPECT_GT(commit_log::replay_for_tests(root()), 0u);
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(model(), "model-3");
  // Emptied once the tails are synced: a second start replays nothing.
  journal_book::discard_all();
  EXPECT_EQ(commit_log::replay_for_tests(root()), 0u);
  EXPECT_EQ(rows(), expected);
}

TEST_F(CommitLogTest, ARecordIsNeverReplayedOntoAFileReplacedSince) {
  turn("0");
  turn("1");
  // A rewind drops the last turn: the journal is written whole (a new file) and its tail goes.
  ASSERT_TRUE(journal_book::rewrite("s1", [](auto& list) { list.resize(2); }));
  const auto expected = rows();
  ASSERT_EQ(expected.size(), 2u);
  journal_book::discard_all();
  index_book::discard();
  commit_log::close();
  commit_log::replay_for_tests(root());
  EXPECT_EQ(rows(), expected);
}

TEST_F(CommitLogTest, ARecordCutShortEndsTheReplayAndTheOnesBeforeItAreKept) {
  turn("0");
  const auto journal_kept = size_of(journal_tail());
  const auto index_kept = size_of(index_tail());
  turn("1");
  const auto expected = rows();
  turn("2");
  const auto log = commit_log::log_path(root());
  const auto whole = size_of(log);
  lose_unsynced(journal_kept, index_kept);
  // The last record (turn 2's index line) and part of the one before it (turn 2's journal) are
  // cut: a crash in the middle of the log's last write.
  fs::resize_file(log, whole - 1);
  commit_log::replay_for_tests(root());
  const auto got = rows();
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), expected);
  EXPECT_EQ(model(), "model-1");
}

}  // namespace
}  // namespace vorrel::store
