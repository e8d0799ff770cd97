// The turn result record, the idempotency store and the persisted send queue.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_road.hpp"
#include "session_api/idempotency.hpp"
#include "session_api/send_queue.hpp"
#include "session_api/turn_result.hpp"
#include "store/store_fixture.hpp"
#include "support/folder_syncs.hpp"

namespace vorrel::session_api {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(TurnResultRecord, WritesOptionalKeysOnlyWhenSetAndReadsStrictly) {
  TurnResult queued{
      true, TurnStatus::Queued, "s1", "k", "queued until the current turn ends", "q-ext-1", "hi"};
  EXPECT_EQ(to_compact_json(queued),
            R"({"ok":true,"status":"queued","sessionId":"s1","idempotencyKey":"k",)"
            R"("message":"queued until the current turn ends","queueItemId":"q-ext-1",)"
            R"("queuedPrompt":"hi"})");
  EXPECT_EQ(parse_turn_result(to_compact_json(queued)), queued);
  EXPECT_EQ(to_compact_json(TurnResult{true, TurnStatus::TurnStarted, "s"}),
            R"({"ok":true,"status":"turn_started","sessionId":"s"})");

  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"ok":false,"status":"busy","sessionId":"s","message":null,"extra":1})", true},
      {R"({"ok":false,"status":"Busy","sessionId":"s"})", false},
      {R"({"ok":false,"status":"done","sessionId":"s"})", false},
      {R"({"ok":false,"status":"error"})", false},
      {R"({"ok":false,"status":"error","sessionId":"s","sessionId":"t"})", false},
      {R"({"ok":false,"status":"error","sessionId":"s","message":3})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_turn_result(c.text).has_value(), c.readable) << c.text;
}

class SessionApiFiles : public store::testing::DataRootTest {
 protected:
  // The idempotency file and its tail, as a crash would leave them.
  static std::string on_disk_text() {
    std::string text = read_file(idempotency_file_path());
    if (fs::exists(idempotency_tail_path())) text += read_file(idempotency_tail_path());
    return text;
  }
};

TEST_F(SessionApiFiles, IdempotencyKeepsOneEntryPerKeyNewestLastAndAtMost200) {
  TurnResult first = failed_result(TurnStatus::NotFound, "a", "session not found");
  idempotency_save("k0", first, "p");
  TurnResult second{true, TurnStatus::TurnStarted, "a"};
  idempotency_save("k0", second, "p");
  auto hit = idempotency_lookup("k0");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->result.status, TurnStatus::TurnStarted);
  EXPECT_EQ(hit->result.idempotency_key, "k0");
  EXPECT_FALSE(idempotency_lookup("K0")) << "keys are case-sensitive";
  for (int i = 1; i <= 200; ++i) idempotency_save("k" + std::to_string(i), second, "p");
  EXPECT_FALSE(idempotency_lookup("k0")) << "the oldest entry is evicted";
  EXPECT_TRUE(idempotency_lookup("k200"));
  const auto on_disk = idempotency_entries_on_disk();
  ASSERT_EQ(on_disk.size(), 200u);
  EXPECT_EQ(on_disk.front().key, "k1");
  EXPECT_EQ(on_disk.back().key, "k200");
  auto text = read_file(idempotency_file_path());
  ASSERT_TRUE(core::json::parse(text)) << "the file itself stays one JSON document";
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(mode_of(idempotency_file_path()), 0600u);
}

std::vector<std::string> keys_on_disk() {
  std::vector<std::string> keys;
  for (const auto& e : idempotency_entries_on_disk()) keys.push_back(e.key);
  return keys;
}

TEST_F(SessionApiFiles, SavesAfterTheFirstAreAppendedToATailThatARestartReplays) {
  const TurnResult started{true, TurnStatus::TurnStarted, "a"};
  for (const char* key : {"a", "b", "c"}) idempotency_save(key, started, "p");
  EXPECT_EQ(core::json::parse(read_file(idempotency_file_path()))->at("entries").size(), 1u);
  EXPECT_EQ(mode_of(idempotency_tail_path()), 0600u);
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c"}));

  // A crash in the middle of an append: the whole lines count, the broken one does not, and the
  // next save replaces the file instead of appending after the broken line.
  {
    std::ofstream tail(idempotency_tail_path(), std::ios::app);
    tail << R"({"key":"d","res)";
  }
  EXPECT_TRUE(idempotency_lookup("c"));
  EXPECT_FALSE(idempotency_lookup("d"));
  idempotency_save("e", started, "p");
  EXPECT_FALSE(fs::exists(idempotency_tail_path()));
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c", "e"}));

  // A tail names the file it continues: once the file is replaced (a crash after a whole write,
  // before its tail went), the old tail is never replayed onto the new file.
  idempotency_save("f", started, "p");
  ASSERT_TRUE(fs::exists(idempotency_tail_path()));
  const auto copy = idempotency_file_path().string() + ".copy";
  fs::copy_file(idempotency_file_path(), copy);
  fs::rename(copy, idempotency_file_path());
  EXPECT_FALSE(idempotency_lookup("f"));
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c", "e"}));
}

// The save that makes the tail file syncs its folder (the key is on the disk only with the
// file's entry in it); a save appended to the open tail syncs the tail alone.
TEST_F(SessionApiFiles, TheSaveThatMakesTheTailSyncsItsFolder) {
  const TurnResult started{true, TurnStatus::TurnStarted, "a"};
  idempotency_save("a", started, "p");
  ASSERT_FALSE(fs::exists(idempotency_tail_path()));
  vorrel::testing::FolderSyncs syncs;
  idempotency_save("b", started, "p");
  ASSERT_TRUE(fs::exists(idempotency_tail_path()));
  EXPECT_EQ(syncs.taken(), 1);
  idempotency_save("c", started, "p");
  EXPECT_EQ(syncs.taken(), 0);
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c"}));
}

// A save answers only once its key is on the disk: the tail line it appended is synced, whether
// the save made the tail or appended to the one kept open.
TEST_F(SessionApiFiles, EverySaveAppendedToTheTailIsSyncedWithItsLine) {
  const TurnResult started{true, TurnStatus::TurnStarted, "a"};
  idempotency_save("a", started, "p");
  vorrel::testing::FileSyncs syncs;
  for (const char* key : {"b", "c", "d"}) {
    idempotency_save(key, started, "p");
    ASSERT_TRUE(fs::exists(idempotency_tail_path())) << key;
    EXPECT_TRUE(syncs.synced_whole(idempotency_tail_path())) << key;
  }
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(SessionApiFiles, AnIdempotencyKeyAnswersOnlyItsOwnSessionAndPrompt) {
  idempotency_save("k", TurnResult{true, TurnStatus::TurnStarted, "a"}, "hello");
  auto hit = idempotency_lookup("k");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(matches_request(*hit, "a", "hello"));
  EXPECT_FALSE(matches_request(*hit, "b", "hello"));
  EXPECT_FALSE(matches_request(*hit, "a", "another prompt"));
}

TEST_F(SessionApiFiles, ADamagedIdempotencyFileIsSetAsideNotOverwritten) {
  write_file(idempotency_file_path(), R"({"entries":[{"key":"x"}]})");
  EXPECT_FALSE(idempotency_lookup("x"));
  idempotency_save("new", TurnResult{true, TurnStatus::TurnStarted, "a"}, "p");
  EXPECT_TRUE(idempotency_lookup("new"));
  int aside = 0;
  for (const auto& e : fs::directory_iterator(root()))
    if (e.path().filename().string().find("corrupt") != std::string::npos) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), R"({"entries":[{"key":"x"}]})");
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(SessionApiFiles, ConcurrentSavesReturnOnlyOnceTheirKeyIsOnDisk) {
  constexpr int kThreads = 8, kPerThread = 20;
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        idempotency_save(key, TurnResult{true, TurnStatus::TurnStarted, "a"}, "p");
        // What a crash right after the answer leaves: the files themselves must hold the key.
        if (on_disk_text().find("\"" + key + "\"") == std::string::npos) ++missing;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(missing.load(), 0);
  const auto text = on_disk_text();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_NE(text.find("\"t" + std::to_string(t) + "-19\""), std::string::npos);
  EXPECT_TRUE(idempotency_lookup("t0-19"));
}

TEST_F(SessionApiFiles, QueueCreatesAPrivateFileAndRefusesWhenFull) {
  testing::FakeRoad road;
  auto ctx = road.context();
  auto r = enqueue_external(*ctx, "s", "hi");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, TurnStatus::Queued);
  ASSERT_TRUE(r.queue_item_id);
  EXPECT_EQ(r.queue_item_id->size(), 42u);
  EXPECT_EQ(mode_of(queue_file_path()), 0600u);
  EXPECT_EQ(road.event_names(), std::vector<std::string>{"session://send_queue"});

  road.visible = false;
  for (int i = 1; i < 200; ++i) ASSERT_TRUE(enqueue_external(*ctx, "s", "p").ok) << i;
  EXPECT_EQ(road.event_names().size(), 1u) << "a hidden window gets no announcement";
  auto full = enqueue_external(*ctx, "s", "one too many");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.status, TurnStatus::RetryLater);
  auto items = read_queue();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 200u);
  EXPECT_EQ(items->front().item_id, *r.queue_item_id) << "no acknowledged prompt is dropped";
}

TEST_F(SessionApiFiles, ATakenItemGoesBackWithItsIdInItsPlace) {
  testing::FakeRoad road;
  auto ctx = road.context();
  auto a1 = enqueue_external(*ctx, "a", "first");
  auto b1 = enqueue_external(*ctx, "b", "other");
  auto a2 = enqueue_external(*ctx, "a", "second");
  auto taken = take_first_of_session("b");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first.item_id, *b1.queue_item_id);
  ASSERT_TRUE(requeue_at(taken->first, taken->second));
  auto items = read_queue();
  ASSERT_TRUE(items);
  std::vector<std::string> ids;
  for (const auto& i : *items) ids.push_back(i.item_id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{*a1.queue_item_id, *b1.queue_item_id, *a2.queue_item_id}));
}

TEST_F(SessionApiFiles, ADamagedQueueReadsAsNothingAndIsSetAsideBeforeTheNextWrite) {
  write_file(queue_file_path(), R"({"items":[{"sessionId":"s","itemId":"q","prompt":"p"}]})");
  EXPECT_FALSE(read_queue());
  testing::FakeRoad road;
  EXPECT_TRUE(enqueue_external(*road.context(), "s", "p").ok);
  EXPECT_EQ(read_queue()->size(), 1u);
  bool aside = false;
  for (const auto& e : fs::directory_iterator(root()))
    aside |= e.path().filename().string().find("corrupt") != std::string::npos;
  EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace vorrel::session_api
